// Redirect targets (absolute http and https URIs) and query escaping.
#include <cstdlib>
#include <cstring>

#include "net/http/http_uri.h"

namespace {

// Splits an absolute http or https URI into protocol, host, port and path, and escapes text for a
// query. ParseURI works on a private copy and uses ReadUrlPort for an explicit port; host and path
// go out as separate malloc'ed texts, both or neither. EscapeChars stands apart and shares no
// state with it.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool BeginsFolded(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word)
    if (*text == '\0' || Fold(*text) != Fold(*word)) return false;
  return true;
}

// Takes a length because the host is cut from the middle of a longer text and has no NUL of its
// own.
char* CopyOf(const char* text, size_t n) {
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

}  // namespace

namespace http {

HTTP_CLIENT_ERROR ParseURI(const char* uri, PROTOCOL_TYPE* protocol, char** host, unsigned int* port,
                           char** path) {
  if (uri == nullptr || protocol == nullptr || host == nullptr || port == nullptr || path == nullptr)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  *host = nullptr;
  *path = nullptr;
  *port = 0;
  *protocol = PROTOCOL_UNKNOWN;
  char* copy = strdup(uri);
  if (copy == nullptr) return HTTP_CLIENT_ERROR_NO_MEMORY;
  for (char* p = copy; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';

  HTTP_CLIENT_ERROR result = HTTP_CLIENT_SUCCESS;
  const char* rest = nullptr;
  if (BeginsFolded(copy, "http://")) {
    *protocol = PROTOCOL_HTTP;
    rest = copy + 7;
  } else if (BeginsFolded(copy, "https://")) {
    *protocol = PROTOCOL_HTTPS;
    rest = copy + 8;
  } else {
    free(copy);
    return HTTP_CLIENT_ERROR_BAD_REDIRECT;
  }
  const char* slash = strchr(rest, '/');
  size_t hostLength = slash != nullptr ? static_cast<size_t>(slash - rest) : strlen(rest);
  // The search stops at the end of the host part, so a colon in the path is not taken for a port.
  const char* colon = static_cast<const char*>(memchr(rest, ':', hostLength));
  unsigned int thePort = *protocol == PROTOCOL_HTTPS ? 443 : 80;
  if (colon != nullptr) {
    const size_t portLength = hostLength - static_cast<size_t>(colon + 1 - rest);
    if (!ReadUrlPort(colon + 1, portLength, &thePort)) result = HTTP_CLIENT_ERROR_MALFORMED_REPLY;
    hostLength = static_cast<size_t>(colon - rest);
  }
  if (result == HTTP_CLIENT_SUCCESS && hostLength == 0) result = HTTP_CLIENT_ERROR_BAD_REDIRECT;
  if (result == HTTP_CLIENT_SUCCESS) {
    char* theHost = CopyOf(rest, hostLength);
    char* thePath = slash != nullptr ? strdup(slash) : strdup("/");
    if (theHost == nullptr || thePath == nullptr) {
      // One of the two may have succeeded; free accepts null, so both are released without a test.
      free(theHost);
      free(thePath);
      result = HTTP_CLIENT_ERROR_NO_MEMORY;
    } else {
      *host = theHost;
      *path = thePath;
      *port = thePort;
    }
  }
  free(copy);
  return result;
}

bool ReadUrlPort(const char* text, size_t length, unsigned int* port) {
  // Five digits reach at most 99999, so value cannot overflow. An empty port, as in "h:/", is
  // refused, and *port keeps its value on every failure.
  if (text == nullptr || port == nullptr || length == 0 || length > 5) return false;
  unsigned int value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned int>(text[i] - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = value;
  return true;
}

char* EscapeChars(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  // Counts the output first so that one allocation fits: "a b/c" needs 9 characters and the NUL.
  // This test must agree with the branches of the writing loop, or that loop would run past the
  // block.
  for (const char* p = text; *p != '\0'; ++p) n += (*p == '/' || *p == ' ') ? 3 : 1;
  char* out = static_cast<char*>(malloc(n + 1));
  if (out == nullptr) return nullptr;
  char* o = out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '/') {
      memcpy(o, "%2F", 3);
      o += 3;
    } else if (*p == ' ') {
      memcpy(o, "%20", 3);
      o += 3;
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  return out;
}

}  // namespace http
