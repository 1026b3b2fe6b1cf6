// NetworkCommunicator: the client of the management protocol. It keeps the
// connections (server address, port, request path, each with its transport),
// the PKI cache directory of their certificate checks, the proxy applied
// before every exchange and a queue of messages to send again. One
// sendMessage is one complete exchange on the caller's thread: the request
// message is built, POSTed (XML, or multipart when it has resources) with a
// 60-second time-out, the reply parsed, and a status and the protocol code
// reported. The protocol code is reported, not judged.
//
// No request or reply is ever written to a log: they may carry a token or
// credentials.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/containers/cbuffer.h"
#include "platform/containers/tstd.h"
#include "wyr/comm/message_storage.h"
#include "wyr/comm/network_settings.h"
#include "wyr/comm/wyr_comm_protocol.h"
#include "wyr/messages/request_message.h"

namespace wyr {

// One connection.
struct NetworkComm {
  NetworkSettings settings;
  std::shared_ptr<CWyrCommProtocol> transport;
};

// The connections of one communicator. Ids come from one process-wide
// counter and are never reused.
class NetworkCommMap {
 public:
  // The id of the connection with these settings, created on first use;
  // 0xFFFFFFFF when memory runs out.
  uint32_t getNetworkCommId(const NetworkSettings& settings);
  std::shared_ptr<CWyrCommProtocol> getNetworkComm(uint32_t id) const;
  std::shared_ptr<CWyrCommProtocol> getNetworkComm(const NetworkSettings& settings);
  // The settings of the first connection holding transport, or empty ones.
  NetworkSettings getNetworkSettings(const std::shared_ptr<CWyrCommProtocol>& transport) const;
  void setPkiDirectory(const char* directory);
  const std::string& pkiDirectory() const { return m_pkiDirectory; }

 private:
  std::map<uint32_t, NetworkComm> m_connections;
  std::string m_pkiDirectory;
};

// Statuses of an exchange, and of the token command's answer.
enum : uint32_t {
  Success = 0,
  InvalidChannel = 1,
  InvalidResponse = 2,
  HttpError = 3,
  HttpRetryAfter = 4,
  InvalidParams = 5,
};

// The name of a status value, as logs give it ("Success", ..., "InvalidParams";
// "Unknown" for any other number).
const char* StatusName(uint32_t status);

// Request flag: keep the message for a resend when the exchange fails
// (requests without resources only).
constexpr uint32_t kStoreOnFailure = 0x10;

// A request as an outside caller gives it; the caller owns everything.
struct RequestXml {
  uint32_t connectionId = 0;
  uint32_t flags = 0;
  const char* name = nullptr;
  const char* version = nullptr;
  const char* domain = nullptr;
  const char* data = nullptr;       // null: empty
  uint32_t identificationType = 0;  // 1 seat id, 2 token, 3 credentials, else anonymous
  const char* value = nullptr;
  const char* user = nullptr;
  const char* password = nullptr;
  tstd::basic_string<char>* bodyOut = nullptr;
};

struct Response {
  uint32_t status = 0;
  uint32_t code = 0;
};

// The internal form of a request.
struct RequestXmlW {
  uint32_t connectionId = 0;
  uint32_t flags = 0;
  RequestXmlWCommand command{};
  IdentificationW identification{};
  tstd::basic_string<char>* bodyOut = nullptr;
  const char* logName = nullptr;
  tstd::vector<unsigned char>* resourcesOut = nullptr;
};

struct ResponseW {
  uint32_t status = 0;
  uint32_t code = 0;
  tstd::basic_string<char>* messageOut = nullptr;
};

class NetworkCommunicator {
 public:
  // Seconds an exchange may take.
  static constexpr unsigned kTimeoutSeconds = 60;

  NetworkCommunicator();
  ~NetworkCommunicator();
  NetworkCommunicator(const NetworkCommunicator&) = delete;
  NetworkCommunicator& operator=(const NetworkCommunicator&) = delete;

  uint32_t getNetworkCommId(const char* address, unsigned port, const char* path);
  // Always 0xFFFFFFFF (no connection).
  uint32_t getNetworkCommId(const char* url);

  bool sendMessage(const RequestXml& request, Response& response);
  bool sendMessage(const RequestXmlW& request, ResponseW& response);

  void setProxyServer(const char* host, unsigned port);
  void setProxyAuth(const char* user, const char* password);
  void setPkiCacheDirectory(const char* directory);

  bool retryStoredMessages();

  NetworkCommMap& connections() { return m_map; }
  MessageFileStorage& storage() { return m_storage; }

 private:
  void updateCommProxySettings(CWyrCommProtocol& transport);
  bool prepareSendedResources(const RequestXmlWCommand& command, std::vector<SendedResource>& out);
  bool sendWyrMessage(const std::shared_ptr<CWyrCommProtocol>& transport, const char* name,
                      const std::string& text, std::vector<SendedResource>& resources, uint32_t flags,
                      CBuffer& parts, ResponseW& response, const char* logName);
  static std::vector<CWyrCommProtocol::WYR_MULTI_PART_REQ> createMultiPartRequests(
      const std::string& xml, std::vector<SendedResource>& resources);

  // Logging hooks: off; no request or reply is logged.
  static bool logsEnabled() { return false; }
  void logRequest(const char*, const char*, size_t, const char*) {}
  void logResponse(const char*, const CBuffer&, int, const HTTP_RESPONSE_INFO*, const char*) {}

  NetworkCommMap m_map;
  MessageFileStorage m_storage;
  std::string m_proxyServer;
  uint32_t m_proxyPort = 0;
  std::string m_proxyUser;
  std::string m_proxyPassword;
  std::mutex m_sendMutex;
};

}  // namespace wyr
