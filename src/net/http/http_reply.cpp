// The reply record, the parser of reply header lines with its table of known
// names, and the status map.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/http/http_message.h"

namespace {

// Takes a reply header apart line by line: ParseReplyLine finds the line's name in hf_array
// through GetIndex, and the index picks the reader whose result goes into the SHttpReply. The
// reply gathers state across lines, so Reset has to come between two replies, or challenges, flags
// and the fields that keep their first value carry over. The status map and the connection tests
// then work on the gathered numbers and change nothing.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether text begins with word, ASCII case folded.
bool BeginsFolded(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word)
    if (*text == '\0' || Fold(*text) != Fold(*word)) return false;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Past the white space the C library's conversions skip.
const char* SkipSpace(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  return s;
}

// A signed decimal as the C library's %d reads one (leading white space, a
// sign, digits); false without a digit or when the value leaves int.
bool ReadInt(const char** p, int* out) {
  const char* s = SkipSpace(*p);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (!IsDigit(*s)) return false;
  long long value = 0;
  for (; IsDigit(*s); ++s) {
    value = value * 10 + (*s - '0');
    // One above INT_MAX is let through because the sign is applied later: 2147483648 is valid
    // after a minus. Stopping here also keeps value far from the limit of long long, however many
    // digits follow.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int>(value);
  *p = s;
  return true;
}

// The status line after "HTTP/": major "." minor, white space, status.
bool ReadStatusLine(const char* value, SHttpReply* reply) {
  // For "1.1 200 OK" the reads give 1, 1 and 200; ReadInt skips the blank before the status
  // itself, and the reason text is not looked at. Fields are stored as they are read, so a line
  // that fails late leaves the earlier ones set.
  const char* p = value;
  int major = 0, minor = 0, status = 0;
  if (!ReadInt(&p, &major)) return false;
  reply->major = major;
  if (*p != '.') return false;
  ++p;
  if (!ReadInt(&p, &minor)) return false;
  reply->minor = minor;
  if (!ReadInt(&p, &status)) return false;
  reply->status = status;
  return true;
}

// Content-Length as the C library's %lu reads it: leading white space, a
// sign, decimal digits; a minus negates in unsigned arithmetic, so -1 is all
// bits set (no length: the body runs to the close). A value without a digit
// is 0; one past 64 bits is malformed.
bool ReadContentLength(const char* value, uint64_t* out) {
  const char* p = SkipSpace(value);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t n = 0;
  if (IsDigit(*p)) {
    for (; IsDigit(*p); ++p) {
      unsigned d = static_cast<unsigned>(*p - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. With n at
      // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes; a 6 lowers the
      // limit to 1844674407370955160 and is refused.
      if (n > (UINT64_MAX - d) / 10) return false;
      n = n * 10 + d;
    }
    if (negative) n = 0 - n;
  }
  *out = n;
  return true;
}

// A value without a leading number, such as an HTTP date, gives 0. The clamps matter where long is
// wider than int: 99999999999 becomes INT_MAX instead of a truncated number.
int ReadRetryAfter(const char* value) {
  errno = 0;
  long n = strtol(value, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

// Compares the start of the value, so "close, TE" gives 1. The -1 for other values equals the
// unset state, which leaves the field open for a later line.
int ConnectionValue(const char* value) {
  if (BeginsFolded(value, "Keep-Alive")) return 0;
  if (BeginsFolded(value, "Close")) return 1;
  return -1;
}

// The old text is dropped first, so with repeated lines the last one stands.
bool ReplaceText(CBuffer* buffer, const char* value) {
  buffer->Empty();
  return buffer->AppendStringToBuffer(value) != static_cast<size_t>(-1);
}

// Appends a challenge value as a new last element of the list.
bool AddChallenge(CArray<http::CHTTPBuffer, const http::CHTTPBuffer&>* list, const char* value) {
  // The text is complete before the list grows, so running out of memory here leaves the list as
  // it was.
  http::CHTTPBuffer text;
  if (text.AppendStringToBuffer(value) == static_cast<size_t>(-1)) return false;
  // The interface promises that nothing throws, so an allocation failure while the list grows or
  // the element is copied becomes false.
  try {
    int64_t n = list->GetSize();
    if (!list->SetSize(n + 1)) return false;
    list->ElementAt(n) = text;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

SHttpReply::SHttpReply() { Reset(); }

void SHttpReply::Reset() {
  status = major = minor = 0;
  contentType.Empty();
  location.Empty();
  // ParseReplyLine fills these three while they are -1; any other start value would make it ignore
  // the peer's lines.
  transferEncoding = connection = proxyConnection = -1;
  // Zero is a valid length, so a missing Content-Length needs this separate value.
  contentLength = http::kNoLength;
  proxyChallenges.SetSize(0);
  serverChallenges.SetSize(0);
  headerComplete = bypassCache = false;
  retryAfter = 0;
  lineCount = 0;
}

const char* SHttpReply::ContentType() const {
  return contentType.IsEmpty() ? nullptr : contentType.GetBuffer();
}

const char* SHttpReply::Location() const { return location.IsEmpty() ? nullptr : location.GetBuffer(); }

namespace http {

// The position of an entry is the case number in ParseReplyLine, so inserting or reordering
// entries means renumbering the cases. Each length must equal that of its name, as GetIndex
// compares that many characters and the value is taken from there. X-Bypass-Cache has no colon:
// its presence counts, whatever follows.
const HeaderName hf_array[26] = {
    {"HTTP/", 5},
    {"HOST:", 5},
    {"Content-Length:", 15},
    {"Content-Range:", 14},
    {"Connection:", 11},
    {"Content-Encoding:", 17},
    {"Transfer-Encoding:", 18},
    {"Accept-Encoding:", 16},
    {"Location:", 9},
    {"Content-Location:", 17},
    {"ETag:", 5},
    {"If-Match:", 9},
    {"If-None-Match:", 14},
    {"If-Range:", 9},
    {"X-QIRVO-Mode:", 13},
    {"User-Agent:", 11},
    {"Range:", 6},
    {"Content-Type:", 13},
    {"DataLen:", 8},
    {"Referer:", 8},
    {"Proxy-Connection:", 17},
    {"Proxy-Authenticate:", 19},
    {"WWW-Authenticate:", 17},
    {"\r\n", 2},
    {"X-Bypass-Cache", 14},
    {"Retry-After:", 12},
};

int GetIndex(const char* line, const HeaderName* table, size_t entries) {
  if (line == nullptr || table == nullptr) return -1;
  for (size_t i = 0; i < entries; ++i) {
    // k counts the matching characters; the entry fits when k reaches its full length.
    // "content-length: 5" matches 15 characters and gives 2, while a blank before the colon
    // prevents the match.
    size_t k = 0;
    while (k < table[i].length && line[k] != '\0' && Fold(line[k]) == Fold(table[i].name[k])) ++k;
    if (k == table[i].length) return static_cast<int>(i);
  }
  return -1;
}

void TrimCRLF(char* text) {
  if (text == nullptr) return;
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
}

HTTP_CLIENT_ERROR ParseReplyLine(char* line, SHttpReply* reply) {
  if (line == nullptr || reply == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  int index = GetIndex(line, hf_array, sizeof hf_array / sizeof hf_array[0]);
  // Unknown header lines are ignored and count as success.
  if (index < 0) return HTTP_CLIENT_SUCCESS;
  char* value = line + hf_array[index].length;
  while (*value == ' ' || *value == '\t') ++value;
  // The line end is cut after the lookup, because the blank line that ends the header is itself
  // recognised by its CR LF.
  TrimCRLF(value);
  switch (index) {
    case 0:
      if (!ReadStatusLine(value, reply)) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
      break;
    case 2: {
      uint64_t length = 0;
      if (!ReadContentLength(value, &length)) return HTTP_CLIENT_ERROR_MALFORMED_REPLY;
      reply->contentLength = length;
      break;
    }
    case 4:
      // The first recognised value wins; later Connection lines no longer change it.
      if (reply->connection == -1) reply->connection = ConnectionValue(value);
      break;
    case 6:
      if (reply->transferEncoding == -1) {
        if (BeginsFolded(value, "identity"))
          reply->transferEncoding = 0;
        else if (BeginsFolded(value, "chunked"))
          reply->transferEncoding = 1;
      }
      break;
    case 8:
      if (!ReplaceText(&reply->location, value)) return HTTP_CLIENT_ERROR_NO_MEMORY;
      break;
    case 17:
      if (!ReplaceText(&reply->contentType, value)) return HTTP_CLIENT_ERROR_NO_MEMORY;
      break;
    case 20:
      if (reply->proxyConnection == -1) reply->proxyConnection = ConnectionValue(value);
      break;
    case 21:
      // Challenges add up instead of replacing one another, since a peer may offer several schemes
      // on separate lines.
      if (!AddChallenge(&reply->proxyChallenges, value)) return HTTP_CLIENT_ERROR_NO_MEMORY;
      break;
    case 22:
      if (!AddChallenge(&reply->serverChallenges, value)) return HTTP_CLIENT_ERROR_NO_MEMORY;
      break;
    case 23: reply->headerComplete = true; break;
    case 24: reply->bypassCache = true; break;
    case 25: reply->retryAfter = ReadRetryAfter(value); break;
    default: break;
  }
  return HTTP_CLIENT_SUCCESS;
}

HTTP_CLIENT_ERROR MapStatusCodeToErrorCode(int code) {
  // A negative code becomes a huge unsigned number, so -1 passes all the range tests and ends as
  // HTTP_CLIENT_ERROR_SERVER.
  unsigned status = static_cast<unsigned>(code);
  if (status < 200) return HTTP_CLIENT_ERROR_STATUS;
  if (status < 300) {
    switch (status) {
      case 200:
      case 203:
      case 204:
      case 205:
      case 206: return HTTP_CLIENT_SUCCESS;
      // 201 is grouped with the redirects, although it lies in the success range.
      case 201: return HTTP_CLIENT_ERROR_REDIRECT;
      default: return HTTP_CLIENT_ERROR_STATUS_OTHER;
    }
  }
  if (status < 400) {
    switch (status) {
      case 301:
      case 302:
      case 307: return HTTP_CLIENT_ERROR_REDIRECT;
      case 305: return HTTP_CLIENT_ERROR_USE_PROXY;
      default: return HTTP_CLIENT_ERROR_STATUS;
    }
  }
  if (status < 500) {
    switch (status) {
      case 401: return HTTP_CLIENT_ERROR_AUTH;
      case 403: return HTTP_CLIENT_ERROR_FORBIDDEN;
      case 404: return HTTP_CLIENT_ERROR_STATUS;
      case 405: return HTTP_CLIENT_ERROR_METHOD_NOT_ALLOWED;
      case 407: return HTTP_CLIENT_ERROR_PROXY_AUTH;
      default: return HTTP_CLIENT_ERROR_STATUS_OTHER;
    }
  }
  if (status == 502) return HTTP_CLIENT_ERROR_BAD_GATEWAY;
  if (status == 503) return HTTP_CLIENT_ERROR_UNAVAILABLE;
  return HTTP_CLIENT_ERROR_SERVER;
}

bool IsConnectionCloseReq(const SHttpReply* reply) {
  if (reply == nullptr) return false;
  // A reply before HTTP/1.1 closes even when it says Keep-Alive. A reply just reset has major 0
  // and so gives true as well.
  if (reply->major <= 0) return true;
  if (reply->major == 1 && reply->minor <= 0) return true;
  return reply->connection == 1 || reply->proxyConnection == 1;
}

bool IsHTTPVersionLower(int major1, int minor1, int major2, int minor2) {
  // The minor numbers count when the majors are equal: 1.0 is lower than 1.1, but 2.0 is not.
  return major1 < major2 || (major1 == major2 && minor1 < minor2);
}

bool IsReplyNoBody(int status) { return status == 204 || status == 304 || (status >= 100 && status <= 199); }

// The two highest size_t values are error marks, -1 for a failed send and -2 for a refused
// certificate; one comparison excludes both.
bool IsSentSizeOk(size_t sent) { return sent < static_cast<size_t>(-2); }
bool IsInvalidCert(size_t sent) { return sent == static_cast<size_t>(-2); }

}  // namespace http
