// HttpClient: address splitting and the GET of one file over plain HTTP.
#include "trustlist/download/download_client.h"

#include <cstdlib>
#include <cstring>

#include "crypto/scoped_malloc_ptr.h"
#include "net/http/http_client.h"
#include "net/http/http_uri.h"

namespace {

const long kReadPiece = 256;
const uint32_t kDefaultPort = 80;

// A NUL-terminated copy of [begin, end), or null when memory runs out.
char* CopyRange(const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) return nullptr;
  std::memcpy(out, begin, n);
  out[n] = '\0';
  return out;
}

// Splits "host[:port]" (an IPv6 literal in brackets) in place: the host
// loses its port and brackets. False for an empty host or a port the URL
// port rule refuses (http::ReadUrlPort).
bool SplitHostPort(char* host, uint32_t* port) {
  *port = kDefaultPort;
  char* colon = nullptr;
  if (host[0] == '[') {
    char* close = std::strchr(host, ']');
    if (!close || close == host + 1) return false;
    if (close[1] != '\0' && close[1] != ':') return false;
    if (close[1] == ':') colon = close + 1;
    *close = '\0';
    std::memmove(host, host + 1, std::strlen(host + 1) + 1);
    if (colon) colon -= 1;  // moved with the text
  } else {
    colon = std::strchr(host, ':');
    if (colon && std::strchr(colon + 1, ':')) return false;
  }
  if (colon) {
    unsigned int value = 0;
    if (!http::ReadUrlPort(colon + 1, std::strlen(colon + 1), &value)) return false;
    *port = value;
    *colon = '\0';
  }
  return host[0] != '\0';
}

// The plain copy of a valid secret, or null (the copy stays empty).
const char* Unprotected(const SecureString& secret, SecureString& copy) {
  if (!secret.IsValid() || !secret.GetUnprotected(copy)) return nullptr;
  return copy.Get();
}

}  // namespace

bool HttpClient::SetCredential(NetworkCredential* credential) {
  if (!credential) return false;
  m_credential = credential;
  return true;
}

bool HttpClient::SetProxy(HttpProxySettings* proxy) {
  if (!proxy) return false;
  m_proxy = proxy;
  return true;
}

void HttpClient::SplitUrl(const char* url, const char** schemeStart, const char** schemeEnd,
                          const char** hostStart, const char** pathStart) {
  const char* scheme = nullptr;
  const char* schemeStop = nullptr;
  const char* host = url;
  const char* mark = std::strpbrk(url, "/:");
  if (mark && std::strncmp(mark, "://", 3) == 0) {
    scheme = url;
    schemeStop = mark;
    host = mark + 3;
  }
  if (schemeStart) *schemeStart = scheme;
  if (schemeEnd) *schemeEnd = schemeStop;
  if (hostStart) *hostStart = host;
  if (pathStart) *pathStart = std::strchr(host, '/');
}

QirVerifyTrustResult HttpClient::DownloadData(ByteArray& out, const char* url, uint64_t urlLength,
                                              uint32_t timeoutSeconds, uint64_t maximum) {
  if (!url || urlLength == 0) return QIR_VT_MISSING_FUNCTION;
  // Only the given characters count, whether or not a NUL follows them.
  scoped_malloc_ptr<char> address(CopyRange(url, url + strnlen(url, urlLength)));
  if (!address) return QIR_VT_NO_MEMORY;

  const char *schemeStart, *schemeEnd, *hostStart, *pathStart;
  SplitUrl(address.get(), &schemeStart, &schemeEnd, &hostStart, &pathStart);
  if (!schemeStart || schemeEnd - schemeStart != 4 || std::strncmp(schemeStart, "http", 4) != 0)
    return QIR_VT_NOT_HTTP_ADDRESS;
  // Every address this system forms has a path; one without is refused.
  if (!pathStart) return QIR_VT_NOT_HTTP_ADDRESS;
  scoped_malloc_ptr<char> host(CopyRange(hostStart, pathStart));
  if (!host) return QIR_VT_NO_MEMORY;
  uint32_t port = kDefaultPort;
  if (!SplitHostPort(host.get(), &port)) return QIR_VT_NOT_HTTP_ADDRESS;

  _HTTP_TARGET_A target;
  std::memset(&target, 0, sizeof target);
  target.host = host.get();
  target.port = port;
  target.path = pathStart;
  if (m_proxy && m_proxy->GetAddress()) {
    target.proxyHost = m_proxy->GetAddress();
    target.proxyPort = m_proxy->GetPort();
  }
  target.protocol = 0;

  SecureString password, proxyPassword;
  _HTTP_AUTH_A auth;
  std::memset(&auth, 0, sizeof auth);
  if (m_credential) {
    if (m_credential->UserName().IsValid()) auth.user = m_credential->UserName().Get();
    auth.password = Unprotected(m_credential->SecurePassword(), password);
  }
  NetworkCredential* proxyCredential = m_proxy ? m_proxy->GetCredential() : nullptr;
  if (proxyCredential) {
    if (proxyCredential->UserName().IsValid()) auth.proxyUser = proxyCredential->UserName().Get();
    auth.proxyPassword = Unprotected(proxyCredential->SecurePassword(), proxyPassword);
  }

  _HTTP_INPUT_DATA_A input;
  std::memset(&input, 0, sizeof input);
  HTTP_HANDLE handle = nullptr;
  // The time-out bounds the whole exchange, not each step of it: the lists
  // are small, and the download runs while a caller waits (inside a TLS
  // handshake), so a peer that trickles its reply cannot hold it longer.
  const HTTP_CLIENT_ERROR opened = HTTPOpenRequestBoundedA(HTTP_METHOD_GET, &target, &auth, &input, &handle,
                                                           nullptr, timeoutSeconds, timeoutSeconds, nullptr,
                                                           nullptr, nullptr);
  // The plain secrets live only for the call.
  SecureString::SecureZeroMemory(&auth, sizeof auth);
  password.DestroySecret();
  proxyPassword.DestroySecret();
  if (opened != HTTP_CLIENT_SUCCESS) {
    if (handle) HTTPCloseHandle(handle);
    return opened == HTTP_CLIENT_ERROR_STATUS ? QIR_VT_NO_SUCH_FILE : QIR_VT_DOWNLOAD_FAILED;
  }

  QirVerifyTrustResult result = QIR_VT_DOWNLOAD_FAILED;
  uint64_t announced = 0;
  if (HTTPGetOutputDataSize(handle, &announced) != HTTP_CLIENT_SUCCESS) {
    result = QIR_VT_DOWNLOAD_FAILED;
  } else if (announced == UINT64_MAX || announced > maximum) {
    result = QIR_VT_NO_MEMORY;
  } else if (!out.SetSize(0)) {
    result = QIR_VT_NO_MEMORY;
  } else {
    // The announced length sizes the storage once: appends of small pieces
    // with the default growth step would copy the body over and over.
    const long growBy = announced > 0 ? static_cast<long>(announced) : 0;
    unsigned char piece[kReadPiece];
    uint64_t received = 0;
    for (;;) {
      size_t count = 0;
      const HTTP_CLIENT_ERROR rc = HTTPReadData(handle, piece, kReadPiece, &count, true, nullptr);
      if (rc != HTTP_CLIENT_SUCCESS) {
        result = rc == HTTP_CLIENT_ERROR_END_OF_DATA ? QIR_VT_OK : QIR_VT_DOWNLOAD_FAILED;
        break;
      }
      if (count == 0) continue;
      received += count;
      if (received > maximum || !out.AppendData(static_cast<long>(count), piece, growBy)) {
        result = QIR_VT_NO_MEMORY;
        break;
      }
    }
  }
  HTTPCloseHandle(handle);
  return result;
}
