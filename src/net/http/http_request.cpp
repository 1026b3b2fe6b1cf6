// The request record and the exact text of a request header.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/http/http_message.h"
#include "platform/containers/cbuffer.h"

namespace {

// Builds the request header as one malloc'ed text: CreateHeader checks the required fields, then
// appends the request line, the header lines and the closing blank line to a HeaderText. Failed
// growth is remembered there and reported once, by Take, so the steps between need no checks.
// SHttpRequest::Free releases the texts the header was built from.
bool IsSet(const char* text) { return text != nullptr && *text != '\0'; }

bool EqualsFolded(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  // Equal when both texts ended together; "GET" against "GETX" stops at NUL and "X" and is false.
  return *a == *b;
}

// Appends texts to a growing header; remembers a failed growth.
class HeaderText {
 public:
  void Add(const char* text) { Add(text, strlen(text)); }
  void Add(const char* text, size_t n) {
    if (n != 0 && m_buffer.AddToBuffer(text, n) == static_cast<size_t>(-1)) m_failed = true;
  }
  void AddNumber(uint64_t value) {
    // The largest 64-bit value has 20 digits, so digits and NUL fit.
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%" PRIu64, value);
    Add(digits, static_cast<size_t>(n));
  }
  void Line(const char* name, const char* value) {
    Add(name);
    Add(value);
    Add("\r\n", 2);
  }
  // The text with its NUL, handed to the caller; null on failure.
  char* Take() {
    // The length of 1 takes in the NUL of the empty literal, which terminates the header.
    Add("", 1);
    if (m_failed) return nullptr;
    return m_buffer.Detach(nullptr);
  }

 private:
  CBuffer m_buffer;
  bool m_failed = false;
};

}  // namespace

void SHttpRequest::Free() {
  // host may share its pointer with absoluteHost, which the loop below frees; freeing it here too
  // would be a double free.
  if (host != absoluteHost) free(host);
  char** texts[] = {&method,        &absoluteHost,       &path,        &query,
                    &contentType,   &transferEncoding,   &connection,  &proxyConnection,
                    &authorization, &proxyAuthorization, &extraHeaders};
  for (char** t : texts) {
    free(*t);
    *t = nullptr;
  }
  host = nullptr;
  contentLength = http::kNoLength;
  port = 0;
}

namespace http {

char* CreateHeader(const SHttpRequest* request) {
  if (request == nullptr || !IsSet(request->method) || !IsSet(request->host)) return nullptr;
  // CONNECT names a host and port instead of a path, so it may go without one.
  if (!EqualsFolded(request->method, "CONNECT") && !IsSet(request->path)) return nullptr;
  HeaderText h;
  h.Add(request->method);
  h.Add(" ", 1);
  if (IsSet(request->absoluteHost)) {
    if (request->protocol == 0)
      h.Add("http://");
    else if (request->protocol == 1)
      h.Add("https://");
    h.Add(request->absoluteHost);
    h.Add(":", 1);
    h.AddNumber(request->port);
  }
  if (IsSet(request->path)) h.Add(request->path);
  if (IsSet(request->query)) {
    h.Add("?", 1);
    h.Add(request->query);
  }
  h.Add(" HTTP/1.1\r\n");
  h.Add("Host: ");
  h.Add(request->host);
  h.Add(":", 1);
  h.AddNumber(request->port);
  h.Add("\r\n", 2);
  if (IsSet(request->contentType)) h.Line("Content-Type: ", request->contentType);
  // A length of 0 still writes its line, telling the peer that the body is empty.
  if (request->contentLength != kNoLength) {
    h.Add("Content-Length: ");
    h.AddNumber(request->contentLength);
    h.Add("\r\n", 2);
  }
  if (IsSet(request->transferEncoding)) h.Line("Transfer-Encoding: ", request->transferEncoding);
  if (IsSet(request->connection)) h.Line("Connection: ", request->connection);
  if (IsSet(request->proxyConnection)) h.Line("Proxy-Connection: ", request->proxyConnection);
  // A usable value has a scheme, a blank and credentials; one without a blank is left out.
  if (request->authorization != nullptr && strchr(request->authorization, ' ') != nullptr)
    h.Line("Authorization: ", request->authorization);
  if (request->proxyAuthorization != nullptr && strchr(request->proxyAuthorization, ' ') != nullptr)
    h.Line("Proxy-Authorization: ", request->proxyAuthorization);
  // The last extra line must bring its own CR LF. Otherwise the one added below would merely end
  // that line, and the header would lack its blank line.
  if (IsSet(request->extraHeaders)) h.Add(request->extraHeaders);
  h.Add("\r\n", 2);
  return h.Take();
}

}  // namespace http
