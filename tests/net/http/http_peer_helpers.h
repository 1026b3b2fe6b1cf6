// Helpers of the HTTP client tests: targets, fetching a whole body through
// the procedural interface, and the request bytes a scripted peer recorded.
#pragma once

#include <string>
#include <vector>

#include "net/http/http_client.h"

namespace httptest {

struct Target {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string path = "/";
  std::string proxyHost;
  unsigned proxyPort = 0;
  bool https = false;
  bool tryEveryAddress = false;
  _HTTP_TARGET_A Get() const {
    return {host.c_str(),
            port,
            path.c_str(),
            proxyHost.c_str(),
            proxyPort,
            static_cast<unsigned char>(https),
            static_cast<unsigned char>(tryEveryAddress)};
  }
};

struct Fetched {
  int open = -1;  // result of HTTPOpenRequestA
  int last = -1;  // result of the last HTTPReadData
  std::string body;
  uint64_t size = 0;  // HTTPGetOutputDataSize
  std::string contentType;
  HTTP_RESPONSE_INFO info = {0, 0};
};

// A GET read to its end in reads of readSize bytes.
Fetched Get(const Target& target, const _HTTP_AUTH_A* auth = nullptr, const char* extra = nullptr,
            size_t readSize = 4096, const char* query = nullptr,
            const _SERVER_VERIFICATION_CFG* verification = nullptr);

// A file's bytes as curl fetches them (curl's own exit status must be 0).
std::string CurlGet(const std::string& url, const std::string& options = "");

}  // namespace httptest
