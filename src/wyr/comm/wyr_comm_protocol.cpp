// CWyrCommProtocol: settings and the two exchanges (XML body, multipart
// body) with the reading of the reply into part records.

#include "wyr/comm/wyr_comm_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Default content type of a request; the multipart exchange replaces it with its own.
const char kXmlContentType[] = "text/xml";

// Frees a text that may hold a secret, wiping it first.
void FreeWiped(char* text) {
  // Wipes up to the first NUL, which covers the whole text because CopyString stores terminated
  // copies. The writes go through a volatile pointer, as the compiler could otherwise drop stores
  // to memory that is about to be freed.
  if (text == nullptr) return;
  volatile char* p = text;
  while (*p != '\0') *p++ = '\0';
  free(text);
}

}  // namespace

CWyrCommProtocol::CWyrCommProtocol() { memset(m_readBuffer, 0, sizeof m_readBuffer); }

CWyrCommProtocol::~CWyrCommProtocol() {
  free(m_user);
  FreeWiped(m_password);
  free(m_proxyUser);
  FreeWiped(m_proxyPassword);
  free(m_pkiCacheDirectory);
  free(m_serverAddress);
  free(m_requestPath);
  free(m_proxyAddress);
}

// Replaces a stored text with a private copy, or clears it when text is null. The old value is
// wiped and freed first, so text must not point into it, and after a failed allocation the field
// is null rather than the old value.
bool CWyrCommProtocol::CopyString(char** field, const char* text) {
  if (field == nullptr) return false;
  FreeWiped(*field);
  *field = nullptr;
  if (text == nullptr) return true;
  size_t n = strlen(text);
  char* copy = static_cast<char*>(calloc(n + 1, 1));
  if (copy == nullptr) return false;
  memcpy(copy, text, n);
  *field = copy;
  return true;
}

int CWyrCommProtocol::SetServerAddress(const char* host, unsigned int port) {
  // Refused before anything is stored, so a missing host or port 0 leaves the previous address in
  // force.
  if (host == nullptr || port == 0) return HTTP_CLIENT_ERROR_INVALID_ARG;
  if (!CopyString(&m_serverAddress, host)) return HTTP_CLIENT_ERROR_NO_MEMORY;
  m_serverPort = port;
  return HTTP_CLIENT_SUCCESS;
}

int CWyrCommProtocol::SetRequestPath(const char* path) {
  if (path == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
  return CopyString(&m_requestPath, path) ? HTTP_CLIENT_SUCCESS : HTTP_CLIENT_ERROR_NO_MEMORY;
}

// Unlike SetServerAddress this accepts a null host, which removes the proxy; the port is stored
// either way.
int CWyrCommProtocol::SetProxyAddress(const char* host, unsigned int port) {
  if (!CopyString(&m_proxyAddress, host)) return HTTP_CLIENT_ERROR_NO_MEMORY;
  m_proxyPort = port;
  return HTTP_CLIENT_SUCCESS;
}

int CWyrCommProtocol::SetAuthUser(const char* user, const char* password) {
  if (!CopyString(&m_user, user)) return HTTP_CLIENT_ERROR_NO_MEMORY;
  if (!CopyString(&m_password, password)) {
    // User and password are kept as a pair: without the new password the new user name is dropped
    // as well.
    CopyString(&m_user, nullptr);
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  return HTTP_CLIENT_SUCCESS;
}

// Follows the same rule as SetAuthUser. Two null arguments clear the proxy login.
int CWyrCommProtocol::SetAuthProxy(const char* user, const char* password) {
  if (!CopyString(&m_proxyUser, user)) return HTTP_CLIENT_ERROR_NO_MEMORY;
  if (!CopyString(&m_proxyPassword, password)) {
    CopyString(&m_proxyUser, nullptr);
    return HTTP_CLIENT_ERROR_NO_MEMORY;
  }
  return HTTP_CLIENT_SUCCESS;
}

int CWyrCommProtocol::SetPkiCacheDirectory(const char* directory) {
  return CopyString(&m_pkiCacheDirectory, directory) ? HTTP_CLIENT_SUCCESS : HTTP_CLIENT_ERROR_NO_MEMORY;
}

// The call names neither this object nor a request, so the choice is not limited to this
// transport.
int CWyrCommProtocol::SetProxyFallback(bool enabled) {
  HTTPSetDirectConnectionFallback(enabled);
  return HTTP_CLIENT_SUCCESS;
}

// Fills whichever structures are given with pointers to this object's own strings, not copies.
// They hold only until the next setter call, so no setting may change while a request uses them.
const char* CWyrCommProtocol::SetHttpStructures(_HTTP_AUTH_A* auth, _HTTP_TARGET_A* target,
                                                _HTTP_INPUT_DATA_A* input) const {
  if (auth != nullptr) {
    auth->user = m_user;
    auth->password = m_password;
    auth->proxyUser = m_proxyUser;
    auth->proxyPassword = m_proxyPassword;
  }
  if (target != nullptr) {
    target->host = m_serverAddress;
    target->port = m_serverPort;
    // Without a configured path the request goes to the root.
    target->path = m_requestPath != nullptr ? m_requestPath : "/";
    target->proxyHost = m_proxyAddress;
    target->proxyPort = m_proxyPort;
    target->protocol = 1;
    target->tryEveryAddress = 0;
  }
  if (input != nullptr) {
    input->query = nullptr;
    input->contentType = kXmlContentType;
  }
  return kXmlContentType;
}

_SERVER_VERIFICATION_CFG CWyrCommProtocol::GetServerVerificationCfg() const {
  _SERVER_VERIFICATION_CFG cfg{};
  cfg.callback = &CWyrCommProtocol::VerifyServerCertificate;
  // The callback gets this object back through context, so the object must outlive the request
  // made with the configuration.
  cfg.context = const_cast<CWyrCommProtocol*>(this);
  cfg.refuseInsecureRedirect = 1;
  return cfg;
}

// Collects the whole reply body, then splits it into part records. It takes over the handle and
// closes it whatever the outcome, so callers must not close it again. The read buffer belongs to
// the object, which allows one exchange at a time.
int CWyrCommProtocol::ReadReply(HTTP_HANDLE handle, CBuffer& parts, HTTP_RESPONSE_INFO* info) {
  CBuffer body;
  int e;
  for (;;) {
    size_t count = 0;
    e = HTTPReadData(handle, m_readBuffer, sizeof m_readBuffer, &count, true, info);
    if (e != HTTP_CLIENT_SUCCESS) break;
    // An empty read is not the end of the body; only the END_OF_DATA code is.
    if (count == 0) continue;
    // Compares with the room left instead of adding, so a large count cannot overflow. The
    // subtraction cannot wrap, as this test keeps the body within the limit: with 10 bytes of
    // room, a read of 10 passes and one of 11 ends the exchange.
    if (count > kMaxReplyBody - body.GetLength()) {
      e = HTTP_CLIENT_ERROR_BODY_TOO_LONG;
      break;
    }
    if (body.AddToBuffer(m_readBuffer, count) == static_cast<size_t>(-1)) {
      e = HTTP_CLIENT_ERROR_NO_MEMORY;
      break;
    }
  }
  // The normal end of the loop. On other codes the bytes read so far are discarded and the code is
  // returned. A reply whose content type cannot be read is still parsed, with null in its place.
  if (e == HTTP_CLIENT_ERROR_END_OF_DATA) {
    char* contentType = nullptr;
    if (HTTPGetContentTypeA(handle, &contentType) != HTTP_CLIENT_SUCCESS) contentType = nullptr;
    // The body is this read's own: the multipart parse takes its lines off
    // it instead of working on a copy.
    e = ParseReplyBody(body, contentType, parts, true);
    free(contentType);
  }
  HTTPCloseHandle(handle);
  return e;
}

// Passes the XML along with the open call, so nothing is written afterwards. The xml text has to
// stay valid for the call, and once it succeeds ReadReply owns the handle.
int CWyrCommProtocol::SendXmlRequest(const char* xml, unsigned long length, CBuffer& parts,
                                     unsigned int timeout, HTTP_RESPONSE_INFO* info) {
  _HTTP_AUTH_A auth{};
  _HTTP_TARGET_A target{};
  _HTTP_INPUT_DATA_A input{};
  SetHttpStructures(&auth, &target, &input);
  input.length = length;
  input.data = xml;
  _SERVER_VERIFICATION_CFG verification = GetServerVerificationCfg();
  HTTP_HANDLE handle = nullptr;
  int e = HTTPOpenRequestA(HTTP_METHOD_POST, &target, &auth, &input, &handle, nullptr, timeout, nullptr,
                           &verification, info);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  return ReadReply(handle, parts, info);
}

void CWyrCommProtocol::MakeBoundary(uint64_t now, char out[kBoundaryLength + 1]) {
  uint32_t low = static_cast<uint32_t>(now);
  // The fixed text is 32 characters and the number fills at least 8, padded with blanks, so the
  // length is always 40. That constant length goes into the body size computed before sending.
  snprintf(out, kBoundaryLength + 1, "------------------------3kMBisMe%8x", low);
}

int CWyrCommProtocol::SendMultiPartRequest(const WYR_MULTI_PART_REQ* parts, unsigned long count,
                                           CBuffer& replyParts, unsigned int timeout) {
  char boundary[kBoundaryLength + 1];
  MakeBoundary(static_cast<uint64_t>(time(nullptr)), boundary);
  char contentType[128];
  snprintf(contentType, sizeof contentType, "multipart/form-data; boundary=%s", boundary);

  _HTTP_AUTH_A auth{};
  _HTTP_TARGET_A target{};
  _HTTP_INPUT_DATA_A input{};
  SetHttpStructures(&auth, &target, &input);
  input.contentType = contentType;
  // The size is announced before the body is written, so GetSizeMp must count exactly the bytes
  // WriteDataMp sends. Any change to the layout has to be made in both.
  input.length = GetSizeMp(parts, count, strlen(boundary));
  input.data = nullptr;
  _SERVER_VERIFICATION_CFG verification = GetServerVerificationCfg();
  HTTP_HANDLE handle = nullptr;
  int e = HTTPOpenRequestA(HTTP_METHOD_POST, &target, &auth, &input, &handle, nullptr, timeout, nullptr,
                           &verification, nullptr);
  if (e != HTTP_CLIENT_SUCCESS) return e;
  e = WriteDataMp(handle, parts, count, boundary);
  // With no known length the body goes out in chunks, and an empty write marks its end.
  if (e == HTTP_CLIENT_SUCCESS && input.length == HTTP_LENGTH_CHUNKED) e = HTTPWriteData(handle, nullptr, 0);
  if (e != HTTP_CLIENT_SUCCESS) {
    HTTPCloseHandle(handle);
    return e;
  }
  return ReadReply(handle, replyParts, nullptr);
}

namespace {

// A record from a caller built with a shorter structure, or one without a name, is skipped. The
// size count and the writer both ask here, so they leave out the same parts.
bool IsUsedPart(const CWyrCommProtocol::WYR_MULTI_PART_REQ& part) {
  return part.recordSize >= sizeof(CWyrCommProtocol::WYR_MULTI_PART_REQ) && part.name != nullptr;
}

}  // namespace

uint64_t CWyrCommProtocol::GetSizeMp(const WYR_MULTI_PART_REQ* parts, unsigned long count,
                                     size_t boundaryLength) {
  if (parts == nullptr || count == 0) return HTTP_LENGTH_CHUNKED;
  uint64_t total = 0;
  for (unsigned long i = 0; i < count; ++i) {
    const WYR_MULTI_PART_REQ& part = parts[i];
    if (!IsUsedPart(part)) continue;
    uint64_t fixed;
    if (part.type == WYR_MP_XML) {
      // Everything in an XML part except boundary, name and data: 2 dashes, CR LF, 38 characters
      // of disposition, 3 to close the name, 26 of content type with its blank line, and a last CR
      // LF, together 73. The binary type line is 2 longer, hence 75.
      fixed = 73;
    } else if (part.type == WYR_MP_BINARY) {
      fixed = 75;
    } else {
      return HTTP_LENGTH_CHUNKED;
    }
    total += boundaryLength + strlen(part.name) + part.size + fixed;
  }
  // The closing line adds two dashes before the boundary and two dashes with CR LF after it. With
  // a boundary of 40, one XML part named wyr-message with 100 bytes takes 40 + 11 + 100 + 73 =
  // 224, and the total is 270.
  return total + boundaryLength + 6;
}

int CWyrCommProtocol::WriteDataMp(HTTP_HANDLE handle, const WYR_MULTI_PART_REQ* parts, unsigned long count,
                                  const char* boundary) {
  if (handle == nullptr || parts == nullptr || boundary == nullptr || count == 0)
    return HTTP_CLIENT_ERROR_INVALID_ARG;
  static const char kCrLf[] = "\r\n";
  static const char kDashes[] = "--";
  static const char kDisposition[] = "Content-Disposition: form-data; name=\"";
  const size_t boundaryLength = strlen(boundary);
  auto write = [handle](const void* data, size_t n) -> int {
    // Empty pieces are skipped because an empty write would end a chunked body early; a part of
    // size 0 is therefore sent as headers alone.
    if (n == 0) return HTTP_CLIENT_SUCCESS;
    return HTTPWriteData(handle, data, n);
  };
  int e;
  for (unsigned long i = 0; i < count; ++i) {
    const WYR_MULTI_PART_REQ& part = parts[i];
    if (!IsUsedPart(part)) continue;
    // The chain stops at the first write that fails and keeps its code in e; this depends on the
    // success code being 0.
    if ((e = write(kDashes, 2)) || (e = write(boundary, boundaryLength)) || (e = write(kCrLf, 2)) ||
        (e = write(kDisposition, sizeof kDisposition - 1)) || (e = write(part.name, strlen(part.name))) ||
        (e = write("\"\r\n", 3)))
      return e;
    const char* type;
    if (part.type == WYR_MP_XML) {
      type = "Content-Type: text/xml\r\n\r\n";
    } else if (part.type == WYR_MP_BINARY) {
      type = "Content-Type: image/jpeg\r\n\r\n";
    } else {
      // Some of the body may already be out when a part is refused here or below; the caller then
      // closes the handle, which abandons the request.
      return HTTP_CLIENT_ERROR_INVALID_ARG;
    }
    if ((e = write(type, strlen(type)))) return e;
    if (part.size != 0 && part.data == nullptr) return HTTP_CLIENT_ERROR_INVALID_ARG;
    if ((e = write(part.data, static_cast<size_t>(part.size))) || (e = write(kCrLf, 2))) return e;
  }
  if ((e = write(kDashes, 2)) || (e = write(boundary, boundaryLength)) || (e = write("--\r\n", 4))) return e;
  return HTTP_CLIENT_SUCCESS;
}
