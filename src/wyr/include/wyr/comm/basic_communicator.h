// BasicCommunicator: the one management command the installer sends,
// "get-token-related-data": the typed items the management server keeps for
// an installer token. It owns a communicator with one connection to the
// management server (host, port and path from the settings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/containers/tstd.h"
#include "wyr/comm/network_communicator.h"

namespace wyr {

class BasicCommunicator {
 public:
  // The answer of one command: the record the installer plug-in keeps and
  // reads, as it comes from here.
  struct TokenRelatedData {
    struct TokenData {
      std::string type;
      std::string data;   // content of a CDATA section, or empty
      std::string token;  // or empty
    };
    uint32_t status = 0;  // a status of the exchange (Success ... InvalidParams, network_communicator.h)
    // The protocol code (Success), the HTTP client error (HttpError) or the
    // Retry-After seconds (HttpRetryAfter); else 0.
    uint32_t code = 0;
    tstd::basic_string<char>* message = nullptr;  // always null
    std::vector<TokenData> tokens;
  };

  BasicCommunicator();
  BasicCommunicator(const BasicCommunicator&) = delete;
  BasicCommunicator& operator=(const BasicCommunicator&) = delete;

  NetworkCommunicator& getCommunicator() { return m_communicator; }
  uint32_t connectionId() const { return m_connectionId; }
  void setProxyServer(const char* host, unsigned port) { m_communicator.setProxyServer(host, port); }
  void setProxyAuth(const char* user, const char* password) { m_communicator.setProxyAuth(user, password); }
  // Handed unchanged to every transport as the cache directory of the
  // fallback certificate check; not null.
  void setPkiCacheDirectory(const char* directory) { m_communicator.setPkiCacheDirectory(directory); }

  // One exchange; returns when it has finished or failed.
  TokenRelatedData getTokenRelatedData(const std::string& token);

  // The items of a reply body: every top-level "response" element with a
  // "type" and a "token" or a CDATA "data". Not well-formed: none.
  static std::vector<TokenRelatedData::TokenData> parseTokenBody(const std::string& body);
  // The same, parsed in body itself (length bytes and a NUL after them),
  // which the parse changes: for a body not needed afterwards, without a
  // copy of it.
  static std::vector<TokenRelatedData::TokenData> parseTokenBodyInPlace(char* body, size_t length);

 private:
  NetworkCommunicator m_communicator;
  uint32_t m_connectionId;
};

}  // namespace wyr
