// Repository input from outside: a repository URL from the policy, a reply
// of any announced length streamed through the downloader, and a signed
// catalogue checked and read. Nothing may crash, hang or read out of bounds.
// Input: the URL line, a line feed, then the reply body. The first eight
// octets of the body (when there are eight) also give the length the reply
// announces, the ninth the chunk size.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>

#include "net/transport/http_client_error.h"
#include "repository/config.h"
#include "repository/download_storage.h"
#include "repository/downloader.h"
#include "repository/repository_agent.h"

namespace {

class NullLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;
  void Log(Repository::LogLevel, const char*, va_list) override {}
};

// Serves the body and announces whatever length it is told, as a peer may.
class ReplyHttp : public Repository::detail::DownloaderHttp {
 public:
  ReplyHttp(const std::string& body, uint64_t announced) : m_body(body), m_announced(announced) {}
  int Open(const Repository::Config&, const std::string&, const std::string&, void*, void** handle,
           unsigned* status) override {
    *handle = this;
    *status = 200;
    m_position = 0;
    return HTTP_CLIENT_SUCCESS;
  }
  int OutputSize(void*, uint64_t* size) override {
    *size = m_announced;
    return HTTP_CLIENT_SUCCESS;
  }
  int Read(void*, char* buffer, size_t size, size_t* got) override {
    *got = 0;
    if (m_position == m_body.size()) return HTTP_CLIENT_ERROR_END_OF_DATA;
    size_t n = std::min(size, m_body.size() - m_position);
    std::memcpy(buffer, m_body.data() + m_position, n);
    m_position += n;
    *got = n;
    return HTTP_CLIENT_SUCCESS;
  }
  void Close(void*) override {}

 private:
  const std::string& m_body;
  uint64_t m_announced;
  size_t m_position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string url = input.substr(0, cut);
  std::string body = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  NullLogger log;
  Repository::Config config;
  config.init(url);
  Repository::Config ported(url, 8080);

  uint64_t announced = ~uint64_t(0);
  if (body.size() >= 9) {
    std::memcpy(&announced, body.data(), 8);
    // Lengths past the body end the read early; keep them within reach.
    if (announced != ~uint64_t(0)) announced %= body.size() * 2;
    config.chunkSize = 1 + static_cast<uint8_t>(body[8]) * 37;
  }
  ReplyHttp http(body, announced);
  Repository::detail::DownloaderHttp* before = Repository::detail::SetDownloaderHttp(&http);
  {
    Repository::Downloader downloader(log, config);
    Repository::DownloaderSignedStorage signedStorage(log);
    if (downloader.download(Repository::RepositoryAgent::mainMeta, signedStorage, nullptr))
      Repository::ProductManager(signedStorage.getData(), &log).GetProducts();
    signedStorage.hasValidData();

    Repository::DownloaderMemoryStorage memory(log);
    Repository::DownloaderHashStorage hashed(memory, body.substr(0, 40));
    downloader.download("package", hashed, nullptr);
    hashed.getHash();
  }
  Repository::detail::SetDownloaderHttp(before);
  Repository::ProductManager(body, &log).GetProducts();
  return 0;
}
