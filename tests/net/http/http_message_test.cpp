// HTTP messages without a peer: the exact request header text, reply lines,
// the status map, Basic authentication, redirect targets, the URL port rule
// and escaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/http/http_client.h"
#include "net/http/http_message.h"
#include "net/http/http_uri.h"
#include "testsupport/testsupport.h"

namespace {

// Copies the text CreateHeader returned and frees it, since the caller owns that heap block. A
// refused request becomes "<null>", so it shows up as a readable mismatch where building a
// std::string from a null pointer would be undefined.
std::string Header(const SHttpRequest& r) {
  char* text = http::CreateHeader(&r);
  std::string s = text != nullptr ? text : "<null>";
  free(text);
  return s;
}

// Request fields are heap strings because SHttpRequest::Free releases them. Null stays null, so a
// nullptr in a row means the field is unset, and strdup is not called on it.
char* D(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// One row holds the inputs of a request and the complete text expected from them. A null string or
// http::kNoLength means that the matching header line must be absent.
struct RequestRow {
  const char* name;
  const char* method;
  int protocol;
  const char* absoluteHost;
  unsigned port;
  const char* path;
  const char* query;
  const char* host;
  const char* contentType;
  // http::kNoLength suppresses the Content-Length line; a real value such as 5 is written as
  // "Content-Length: 5".
  uint64_t length;
  const char* transferEncoding;
  const char* proxyConnection;
  // Written only when a blank separates scheme and data: "Basic dTpw" appears, while "Basic" alone
  // yields no line. The proxy value below follows the same rule, as the row with "x" shows.
  const char* authorization;
  const char* proxyAuthorization;
  // Inserted as it stands after the generated lines, so it must bring its own CRLF; the empty line
  // that ends the header follows directly.
  const char* extra;
  const char* expected;
};

// Comparing the whole text also pins the order of the lines: Host first, then the body headers,
// Connection, and the authorization lines after that. A reordering in CreateHeader fails here even
// if no header is lost.
TEST(RequestHeader, ExactText) {
  const uint64_t none = http::kNoLength;
  const RequestRow rows[] = {
      {"direct GET: port always in Host", "GET", 0, nullptr, 80, "/p", nullptr, "h", nullptr, none, nullptr,
       nullptr, nullptr, nullptr, "X-One: 1\r\n",
       "GET /p HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\nX-One: 1\r\n\r\n"},
      {"absolute form through a plain proxy", "GET", 0, "h", 80, "/p", "a=b", "h", nullptr, none, nullptr,
       "Keep-Alive", nullptr, "Basic cDpx", nullptr,
       "GET http://h:80/p?a=b HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n"
       "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic cDpx\r\n\r\n"},
      {"https absolute form", "GET", 1, "h", 443, "/", nullptr, "h", nullptr, none, nullptr, nullptr, nullptr,
       nullptr, nullptr, "GET https://h:443/ HTTP/1.1\r\nHost: h:443\r\nConnection: Keep-Alive\r\n\r\n"},
      {"POST with type, length and authorization", "POST", 0, nullptr, 8080, "/m", nullptr, "h", "text/xml",
       5, nullptr, nullptr, "Basic dTpw", nullptr, nullptr,
       "POST /m HTTP/1.1\r\nHost: h:8080\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n"
       "Connection: Keep-Alive\r\nAuthorization: Basic dTpw\r\n\r\n"},
      {"chunked POST", "POST", 0, nullptr, 80, "/m", nullptr, "h", nullptr, none, "chunked", nullptr, nullptr,
       nullptr, nullptr,
       "POST /m HTTP/1.1\r\nHost: h:80\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"},
      {"authorization without a blank is left out", "GET", 0, nullptr, 80, "/", nullptr, "h", nullptr, none,
       nullptr, nullptr, "Basic", "x", nullptr,
       "GET / HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n\r\n"},
      {"other protocol writes no scheme", "GET", 7, "h", 80, "/", nullptr, "h", nullptr, none, nullptr,
       nullptr, nullptr, nullptr, nullptr,
       "GET h:80/ HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n\r\n"},
  };
  for (const RequestRow& row : rows) {
    SHttpRequest r;
    r.method = D(row.method);
    r.protocol = row.protocol;
    r.absoluteHost = D(row.absoluteHost);
    r.port = row.port;
    r.path = D(row.path);
    r.query = D(row.query);
    r.host = D(row.host);
    r.contentType = D(row.contentType);
    r.contentLength = row.length;
    r.transferEncoding = D(row.transferEncoding);
    // The same in each row, which is why all the expected texts carry a "Connection: Keep-Alive"
    // line.
    r.connection = D("Keep-Alive");
    r.proxyConnection = D(row.proxyConnection);
    r.authorization = D(row.authorization);
    r.proxyAuthorization = D(row.proxyAuthorization);
    r.extraHeaders = D(row.extra);
    EXPECT_EQ(Header(r), row.expected) << row.name;
    // Releases the strdup copies made above; the next row starts from a newly constructed request.
    r.Free();
  }
}

// CONNECT names its target as host:port and needs no path, whereas the GET further down is refused
// without one. A refusal is a null return from CreateHeader.
TEST(RequestHeader, ConnectAndInvalidRequests) {
  SHttpRequest c;
  c.method = D("CONNECT");
  // Neither 0 (http) nor 1 (https), so no scheme is put before "h:443".
  c.protocol = -1;
  c.absoluteHost = D("h");
  c.host = c.absoluteHost;  // the same text; Free frees it once
  c.port = 443;
  // Zero is a real length and produces "Content-Length: 0"; leaving the line out takes
  // http::kNoLength.
  c.contentLength = 0;
  c.proxyConnection = D("Keep-Alive");
  c.proxyAuthorization = D("Basic cDpx");
  EXPECT_EQ(Header(c),
            "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic cDpx\r\n\r\n");
  c.Free();
  // Free also restores the defaults: the shared pointer is cleared in both fields, and the length
  // goes back to http::kNoLength, not to 0.
  EXPECT_EQ(c.host, nullptr);
  EXPECT_EQ(c.contentLength, http::kNoLength);

  SHttpRequest r;
  EXPECT_EQ(http::CreateHeader(&r), nullptr);  // no method
  // The request is completed one field at a time, so each null result is caused by the one item
  // still absent.
  r.method = D("GET");
  r.path = D("/");
  EXPECT_EQ(http::CreateHeader(&r), nullptr);  // no Host
  r.host = D("h");
  // The old path has to be released by hand, because r.Free() will see just the pointer stored
  // last.
  free(r.path);
  // An empty string is a non-null pointer, so this shows that an empty path is refused as well as
  // a null one.
  r.path = D("");
  EXPECT_EQ(http::CreateHeader(&r), nullptr);  // GET without a path
  r.Free();
}

// Feeds lines to a fresh reply.
void Parse(SHttpReply* reply, std::initializer_list<const char*> lines, int* last = nullptr) {
  for (const char* l : lines) {
    // Each literal is copied into a buffer the parser may write to. The copy dies at the end of
    // the iteration, so whatever the tests read from the reply later cannot lean on it.
    std::string line = l;
    HTTP_CLIENT_ERROR e = http::ParseReplyLine(&line[0], reply);
    // Overwritten for each line, so the caller learns the result of the last line only. The tests
    // that check the result pass a single line.
    if (last != nullptr) *last = e;
  }
}

TEST(ReplyLines, StatusLineAndKnownNames) {
  SHttpReply r;
  // One reply collects all the lines, which shows how repeats and spelling are handled: "hTTp" and
  // "Chunked" match regardless of case, and blanks or a tab after the colon are skipped.
  Parse(&r, {"hTTp/1.1 200 OK\r\n", "Content-Type:   text/html; charset=x\r\n", "Content-Length: 42\r\n",
             "Connection: keep-alive, Upgrade\r\n", "Connection: close\r\n", "Transfer-Encoding: Chunked\r\n",
             "Location: http://x/y\r\n", "Location:\thttp://z/\r\n", "Retry-After: 120\r\n",
             "X-QIRVO-Mode: on\r\n", "Server: s\r\n", "Proxy-Connection: close\r\n",
             "WWW-Authenticate: Negotiate\r\n", "WWW-Authenticate: basic realm=\"r\"\r\n",
             "Proxy-Authenticate: Basic realm=p\r\n", "X-Bypass-Cache: 1\r\n", "\r\n"});
  EXPECT_EQ(r.major, 1);
  EXPECT_EQ(r.minor, 1);
  EXPECT_EQ(r.status, 200);
  EXPECT_STREQ(r.ContentType(), "text/html; charset=x");
  EXPECT_EQ(r.contentLength, 42u);
  EXPECT_EQ(r.connection, 0);
  EXPECT_EQ(r.transferEncoding, 1);
  // Two Location lines were fed; the later one replaces the earlier.
  EXPECT_STREQ(r.Location(), "http://z/");
  EXPECT_EQ(r.retryAfter, 120);
  EXPECT_EQ(r.proxyConnection, 1);
  EXPECT_TRUE(r.bypassCache);
  EXPECT_TRUE(r.headerComplete);
  const char* params = nullptr;
  // Negotiate was offered first, yet Basic is chosen, and the lower-case "basic" is recognised.
  // params then points at what follows the scheme name.
  EXPECT_EQ(http::GetMaxAuthType(r.serverChallenges, &params), AUTH_TYPE_BASIC);
  EXPECT_STREQ(params, "realm=\"r\"");
  EXPECT_STREQ(http::GetAuthData(r.proxyChallenges, AUTH_TYPE_BASIC), "realm=p");
  // The version is 1.1, so the wish to close comes from the header lines; in the next test an
  // HTTP/1.0 reply gets the same answer without such a line.
  EXPECT_TRUE(http::IsConnectionCloseReq(&r));

  // Reset makes the object usable for another reply: the challenge list is emptied and the length
  // returns to "none", so nothing from the first reply leaks into the checks below.
  r.Reset();
  EXPECT_EQ(r.serverChallenges.GetSize(), 0);
  EXPECT_EQ(r.ContentType(), nullptr);
  EXPECT_EQ(r.contentLength, http::kNoLength);
  EXPECT_FALSE(r.headerComplete);
  Parse(&r, {"WWW-Authenticate: Negotiate abc\r\n"});
  // Negotiate alone counts as no usable scheme. params must be set to null here, because it still
  // holds the pointer obtained before Reset.
  EXPECT_EQ(http::GetMaxAuthType(r.serverChallenges, &params), AUTH_TYPE_NONE);
  EXPECT_EQ(params, nullptr);
}

TEST(ReplyLines, NumbersAndMalformedLines) {
  // The two numeric headers treat overflow differently. A Content-Length of 2^64 is malformed and
  // leaves the length unset, while an oversized Retry-After is clamped to 2147483647 without an
  // error. A Retry-After holding a date reads as 0.
  struct Row {
    const char* line;
    int result;
    uint64_t length;
    int retryAfter;
  } rows[] = {
      {"Content-Length: abc\r\n", 0, 0, 0},
      {"Content-Length: 18446744073709551615\r\n", 0, UINT64_MAX, 0},
      {"Content-Length: 18446744073709551616\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, http::kNoLength, 0},
      {"Content-Length: 99999999999999999999999\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, http::kNoLength, 0},
      {"Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n", 0, http::kNoLength, 0},
      {"Retry-After: 99999999999999999999\r\n", 0, http::kNoLength, 2147483647},
      {"HTTP/1.1 OK\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, http::kNoLength, 0},
      {"HTTP/1.1\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, http::kNoLength, 0},
      {"HTTP/x\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, http::kNoLength, 0},
      {"HTTP/1.1 99999999999999 OK\r\n", HTTP_CLIENT_ERROR_MALFORMED_REPLY, http::kNoLength, 0},
  };
  for (const Row& row : rows) {
    // A fresh reply per row means that http::kNoLength and 0 in the table stand for "not set by
    // this line".
    SHttpReply r;
    // Success is 0, so starting at -1 keeps an unset result from passing as success.
    int e = -1;
    Parse(&r, {row.line}, &e);
    EXPECT_EQ(e, row.result) << row.line;
    EXPECT_EQ(r.contentLength, row.length) << row.line;
    EXPECT_EQ(r.retryAfter, row.retryAfter) << row.line;
  }
  // A bare LF is no empty line.
  SHttpReply r;
  // The status line is accepted with a bare LF, but only CRLF alone ends the header. HTTP/1.0
  // without a Connection line implies closing.
  Parse(&r, {"HTTP/1.0 204 No Content\n", "\n"});
  EXPECT_EQ(r.status, 204);
  EXPECT_FALSE(r.headerComplete);
  EXPECT_TRUE(http::IsConnectionCloseReq(&r));
}

TEST(ReplyLines, ContentLengthReadsAsTheCLibrarysUnsignedConversion) {
  // Signs, white space and stray text as sscanf's %lu takes them: -1 is all
  // bits set (no length), +5 is 5, no digit leaves 0.
  const char* values[] = {"+5",  "-1", " \t-1", "-5", "+", "- 5", "-",   "--1", "+-1",
                          "007", "5x", "\v12",  "0",  "",  "-0",  "1 2", "x5",  "-18446744073709551615"};
  for (const char* value : values) {
    // Starts at 0 because sscanf stores nothing when it finds no digits, as with "x5" or an empty
    // value. The C library supplies the other results: "007" is 7, "-5" wraps to 2^64 - 5, and
    // "-18446744073709551615" wraps to 1 where unsigned long has 64 bits.
    unsigned long expected = 0;
    sscanf(value, "%lu", &expected);
    SHttpReply r;
    int e = -1;
    const std::string line = std::string("Content-Length: ") + value + "\r\n";
    Parse(&r, {line.c_str()}, &e);
    EXPECT_EQ(e, 0) << value;
    EXPECT_EQ(r.contentLength, static_cast<uint64_t>(expected)) << "'" << value << "'";
  }
  // Past 64 bits, either way, is malformed.
  SHttpReply r;
  int e = -1;
  Parse(&r, {"Content-Length: -18446744073709551616\r\n"}, &e);
  EXPECT_EQ(e, HTTP_CLIENT_ERROR_MALFORMED_REPLY);
}

TEST(StatusMap, EveryRange) {
  // Rows sit on both sides of each change of result. Unlisted codes fall back by class: 1xx and
  // 3xx to STATUS, 2xx and 4xx to STATUS_OTHER, 500 and above to SERVER. 201 counts as a redirect,
  // whereas 303 and 308 do not.
  const std::pair<int, int> rows[] = {
      {100, HTTP_CLIENT_ERROR_STATUS},
      {199, HTTP_CLIENT_ERROR_STATUS},
      {200, HTTP_CLIENT_SUCCESS},
      {201, HTTP_CLIENT_ERROR_REDIRECT},
      {202, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {203, HTTP_CLIENT_SUCCESS},
      {204, HTTP_CLIENT_SUCCESS},
      {205, HTTP_CLIENT_SUCCESS},
      {206, HTTP_CLIENT_SUCCESS},
      {207, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {299, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {300, HTTP_CLIENT_ERROR_STATUS},
      {301, HTTP_CLIENT_ERROR_REDIRECT},
      {302, HTTP_CLIENT_ERROR_REDIRECT},
      {303, HTTP_CLIENT_ERROR_STATUS},
      {304, HTTP_CLIENT_ERROR_STATUS},
      {305, HTTP_CLIENT_ERROR_USE_PROXY},
      {306, HTTP_CLIENT_ERROR_STATUS},
      {307, HTTP_CLIENT_ERROR_REDIRECT},
      {308, HTTP_CLIENT_ERROR_STATUS},
      {399, HTTP_CLIENT_ERROR_STATUS},
      {400, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {401, HTTP_CLIENT_ERROR_AUTH},
      {402, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {403, HTTP_CLIENT_ERROR_FORBIDDEN},
      {404, HTTP_CLIENT_ERROR_STATUS},
      {405, HTTP_CLIENT_ERROR_METHOD_NOT_ALLOWED},
      {406, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {407, HTTP_CLIENT_ERROR_PROXY_AUTH},
      {408, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {418, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {499, HTTP_CLIENT_ERROR_STATUS_OTHER},
      {500, HTTP_CLIENT_ERROR_SERVER},
      {501, HTTP_CLIENT_ERROR_SERVER},
      {502, HTTP_CLIENT_ERROR_BAD_GATEWAY},
      {503, HTTP_CLIENT_ERROR_UNAVAILABLE},
      {504, HTTP_CLIENT_ERROR_SERVER},
      {999, HTTP_CLIENT_ERROR_SERVER},
      {-1, HTTP_CLIENT_ERROR_SERVER},
      {0, HTTP_CLIENT_ERROR_STATUS},
  };
  for (const auto& row : rows) EXPECT_EQ(http::MapStatusCodeToErrorCode(row.first), row.second) << row.first;
}

TEST(BasicAuth, MatchesTheBase64Tool) {
  // Null user and password count as empty; a long password needs more than
  // the first 1024-byte encoding buffer.
  const std::string longPassword(2000, 'x');
  const std::pair<const char*, const char*> rows[] = {{"user", "pass"},
                                                      {nullptr, nullptr},
                                                      {"\xc3\xbc-ser", "p:ss w\xc3\xb6rd"},
                                                      {"u", longPassword.c_str()}};
  for (auto row : rows) {
    // The flag selects which field of the request receives the value; the other one must remain
    // null.
    for (bool proxy : {false, true}) {
      SHttpRequest r;
      ASSERT_EQ(http::AuthBasic(nullptr, row.first, row.second, proxy, &r), 0);
      std::string plain = std::string(row.first ? row.first : "") + ":" + (row.second ? row.second : "");
      // The expected text comes from an independent encoder. printf %s adds no newline that would
      // be encoded too, and -w0 stops base64 from wrapping the long row. For the null pair the
      // input is ":", giving "Og==".
      std::string b64 = testsupport::RunOrFail("printf %s " + testsupport::ShellQuote(plain) +
                                               " | base64 -w0");
      const char* value = proxy ? r.proxyAuthorization : r.authorization;
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(std::string(value), "Basic " + b64);
      EXPECT_EQ(proxy ? r.authorization : r.proxyAuthorization, nullptr);
      r.Free();
    }
  }
}

TEST(RedirectTarget, ParseURI) {
  // On success the path keeps its query, backslashes become slashes, a missing path becomes "/"
  // and a missing port follows the scheme. On failure the protocol is still written: -1 if the
  // scheme was not recognised, 0 if "http" had already been read. 4294967377 is 2^32 + 81, which
  // would pass for port 81 if it were cut to 32 bits.
  struct Row {
    const char* uri;
    int result;
    PROTOCOL_TYPE protocol;
    const char* host;
    unsigned port;
    const char* path;
  } rows[] = {
      {"https://h/a/b?c=d", 0, 1, "h", 443, "/a/b?c=d"},
      {"http://h:8080", 0, 0, "h", 8080, "/"},
      {"HTTP://h\\x\\y", 0, 0, "h", 80, "/x/y"},
      {"/relative", HTTP_CLIENT_ERROR_BAD_REDIRECT, -1, nullptr, 0, nullptr},
      {"ftp://h/", HTTP_CLIENT_ERROR_BAD_REDIRECT, -1, nullptr, 0, nullptr},
      {"http:///p", HTTP_CLIENT_ERROR_BAD_REDIRECT, 0, nullptr, 0, nullptr},
      {"http://h:x/", HTTP_CLIENT_ERROR_MALFORMED_REPLY, 0, nullptr, 0, nullptr},
      {"http://h:/", HTTP_CLIENT_ERROR_MALFORMED_REPLY, 0, nullptr, 0, nullptr},
      {"http://h:4294967377/", HTTP_CLIENT_ERROR_MALFORMED_REPLY, 0, nullptr, 0, nullptr},
      {"http://:80/", HTTP_CLIENT_ERROR_BAD_REDIRECT, 0, nullptr, 0, nullptr},
  };
  for (const Row& row : rows) {
    // Starts at a value no row expects, so a match proves that ParseURI wrote it.
    PROTOCOL_TYPE protocol = 9;
    char* host = nullptr;
    char* path = nullptr;
    unsigned port = 1;
    EXPECT_EQ(http::ParseURI(row.uri, &protocol, &host, &port, &path), row.result) << row.uri;
    EXPECT_EQ(protocol, row.protocol) << row.uri;
    EXPECT_STREQ(host, row.host) << row.uri;
    EXPECT_STREQ(path, row.path) << row.uri;
    // After a failure the port is left unchecked, so callers should not rely on it.
    if (row.result == 0) {
      EXPECT_EQ(port, row.port) << row.uri;
    }
    // Both strings belong to the caller. They are null after a failure, and free accepts that.
    free(host);
    free(path);
  }
  PROTOCOL_TYPE protocol;
  char *host, *path;
  unsigned port;
  // The outputs are uninitialised here, so they are neither read nor freed after the refusal.
  EXPECT_EQ(http::ParseURI(nullptr, &protocol, &host, &port, &path), HTTP_CLIENT_ERROR_INVALID_ARG);
}

TEST(UrlPort, OneRuleForEveryReader) {
  // The port texts as the readers of the net layer meet them after "http://h:":
  // the rule itself, a Location (ParseURI) and a resource URI
  // (FillHttpTargetFromUriA) agree on each.
  struct Row {
    // At most five digits and nothing else, with a value from 1 to 65535. "08080" is accepted as
    // 8080, but "000080" is refused for its sixth digit although its value would fit.
    const char* text;
    unsigned port;  // 0: refused
  } rows[] = {
      {"1", 1},      {"80", 80}, {"08080", 8080}, {"65535", 65535},  {"65536", 0}, {"99999", 0},
      {"000080", 0}, {"0", 0},   {"", 0},         {"80x", 0},        {"x80", 0},   {"+80", 0},
      {" 80", 0},    {"80 ", 0}, {"-1", 0},       {"4294967377", 0}, {"8:80", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("port text '") + row.text + "'");
    unsigned port = 7;
    EXPECT_EQ(http::ReadUrlPort(row.text, strlen(row.text), &port), row.port != 0);
    // A refused text leaves the output as it was, hence the 7.
    EXPECT_EQ(port, row.port != 0 ? row.port : 7u);

    const std::string uri = std::string("http://h:") + row.text + "/p";
    PROTOCOL_TYPE protocol;
    char* host = nullptr;
    char* path = nullptr;
    port = 7;
    EXPECT_EQ(http::ParseURI(uri.c_str(), &protocol, &host, &port, &path),
              row.port != 0 ? HTTP_CLIENT_SUCCESS : HTTP_CLIENT_ERROR_MALFORMED_REPLY);
    if (row.port != 0) {
      EXPECT_EQ(port, row.port);
      EXPECT_STREQ(host, "h");
    }
    free(host);
    free(path);

    // One free releases the target; its host and path are not freed separately.
    _HTTP_TARGET_A* target = FillHttpTargetFromUriA(uri.c_str(), nullptr, 0, 0);
    EXPECT_EQ(target != nullptr, row.port != 0);
    if (target != nullptr) {
      EXPECT_EQ(target->port, row.port);
      EXPECT_STREQ(target->host, "h");
    }
    free(target);
    // The same after a bracketed host, which the resource URI recognises.
    target = FillHttpTargetFromUriA((std::string("http://[::1]:") + row.text + "/p").c_str(), nullptr, 0, 0);
    EXPECT_EQ(target != nullptr, row.port != 0);
    if (target != nullptr) EXPECT_EQ(target->port, row.port);
    free(target);
  }
  unsigned port = 7;
  EXPECT_FALSE(http::ReadUrlPort(nullptr, 2, &port));
  EXPECT_FALSE(http::ReadUrlPort("80", 2, nullptr));
  // Only the given characters count.
  EXPECT_TRUE(http::ReadUrlPort("8080/path", 4, &port));
  EXPECT_EQ(port, 8080u);
}

TEST(QueryEscaping, SlashAndBlank) {
  // Just the blank and the slash change. "?", "=" and "%" pass through, so a percent sign already
  // in the text is not escaped a second time. The result is a heap string that the caller frees.
  char* e = http::EscapeChars("a b/c?d=%");
  EXPECT_STREQ(e, "a%20b%2Fc?d=%");
  free(e);
  // Empty input still yields an allocated empty string; only null input yields null.
  e = http::EscapeChars("");
  EXPECT_STREQ(e, "");
  free(e);
  EXPECT_EQ(http::EscapeChars(nullptr), nullptr);
}

}  // namespace
