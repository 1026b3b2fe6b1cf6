// The downloader's requests over the HTTP client's procedural interface.
#include "downloader_http.h"

namespace Repository {
namespace detail {

namespace {

// Until the HTTP client is linked in, no request gets through.
class NoHttp : public DownloaderHttp {
 public:
  int Open(const Config&, const std::string&, const std::string&, void*, void** handle, unsigned*) override {
    *handle = nullptr;
    return 20003;
  }
  int OutputSize(void*, uint64_t*) override { return 20018; }
  int Read(void*, char*, size_t, size_t*) override { return 20018; }
  void Close(void*) override {}
};

}  // namespace

DownloaderHttp& ClientHttp() {
  static NoHttp http;
  return http;
}

}  // namespace detail
}  // namespace Repository
