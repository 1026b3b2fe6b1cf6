// The downloader's requests over the HTTP client's procedural interface.
#include "downloader_http.h"

#include <string>

#include "net/http/http_client.h"

namespace Repository {
namespace detail {

namespace {

class ClientRequests : public DownloaderHttp {
 public:
  int Open(const Config& config, const std::string& fullPath, const std::string& headerLines,
           void* verifyContext, void** handle, unsigned* status) override {
    // Proxy credentials go to a proxy only: without a proxy host the
    // configuration's proxy user and password are not handed on.
    const bool proxied = !config.proxy.host.empty();
    // The repository path has no leading slash; the request names the file
    // in origin form, from the server's root.
    std::string targetPath = fullPath.empty() || fullPath[0] != '/' ? "/" + fullPath : fullPath;
    _HTTP_TARGET_A target{config.server.host.c_str(),
                          config.server.port,
                          targetPath.c_str(),
                          config.proxy.host.c_str(),
                          proxied ? config.proxy.port : 0u,
                          static_cast<unsigned char>(config.ssl ? 1 : 0),
                          0};
    _HTTP_AUTH_A auth{config.server.user.c_str(), config.server.passwd.c_str(),
                      proxied ? config.proxy.user.c_str() : "", proxied ? config.proxy.passwd.c_str() : ""};
    _HTTP_INPUT_DATA_A input{0, nullptr, config.query.c_str(), Downloader::_defaultContentType};
    _SERVER_VERIFICATION_CFG verification{&Downloader::verifyCertificate, verifyContext};
    HTTP_RESPONSE_INFO info{};
    HTTP_HANDLE h = nullptr;
    int rc = HTTPOpenRequestA(HTTP_METHOD_GET, &target, &auth, &input, &h, headerLines.c_str(),
                              static_cast<unsigned int>(config.timeout), nullptr,
                              config.ssl ? &verification : nullptr, &info);
    *status = info.status;
    *handle = rc == HTTP_CLIENT_SUCCESS ? h : nullptr;
    return rc;
  }
  int OutputSize(void* handle, uint64_t* size) override { return HTTPGetOutputDataSize(handle, size); }
  int Read(void* handle, char* buffer, size_t size, size_t* got) override {
    return HTTPReadData(handle, buffer, size, got, true, nullptr);
  }
  void Close(void* handle) override { HTTPCloseHandle(handle); }
};

}  // namespace

DownloaderHttp& ClientHttp() {
  static ClientRequests http;
  return http;
}

}  // namespace detail
}  // namespace Repository
