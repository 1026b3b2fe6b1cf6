// The key of a management connection: server address, port and request path.
#pragma once

#include <cstdint>
#include <string>

namespace wyr {

struct NetworkSettings {
  std::string serverAddress;
  uint32_t port = 0;
  std::string requestPath;

  // Port, then address, then path, byte for byte.
  bool operator==(const NetworkSettings& o) const {
    return port == o.port && serverAddress == o.serverAddress && requestPath == o.requestPath;
  }
  bool operator!=(const NetworkSettings& o) const { return !(*this == o); }
};

}  // namespace wyr
