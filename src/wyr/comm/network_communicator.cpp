// The management communicator and its connection map.
#include "wyr/comm/network_communicator.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "crypto/digest/md5.h"
#include "platform/contract_check.h"
#include "wyr/messages/response_message.h"

namespace wyr {
namespace {

// Process-wide counters of connection ids and automatic resource ids.
std::atomic<uint32_t> g_nextConnectionId{0};
std::atomic<uint32_t> g_nextAutomaticId{0};

// Returned when no connection could be made. The map finds no transport under it, so sendMessage
// ends with InvalidChannel.
constexpr uint32_t kNoConnection = 0xFFFFFFFFu;

// A reply's printed body is bounded as its bytes are.
static_assert(ResponseXmlMessage::kMaxBody == CWyrCommProtocol::kMaxReplyBody,
              "the body bound is the transport's reply bound");

// Assigns text up to its first NUL.
void AssignText(tstd::basic_string<char>* out, const std::string& text) {
  if (out != nullptr) out->assign(text.c_str());
}

// Turns an unset proxy text into null, which makes the transport drop its old value. The pointer
// is borrowed from s and ends with the next change to it.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// Returns string literals, so the result needs no release and stays valid for the whole run.
const char* StatusName(uint32_t status) {
  switch (status) {
    case Success: return "Success";
    case InvalidChannel: return "InvalidChannel";
    case InvalidResponse: return "InvalidResponse";
    case HttpError: return "HttpError";
    case HttpRetryAfter: return "HttpRetryAfter";
    case InvalidParams: return "InvalidParams";
    default: return "Unknown";
  }
}

// ---- NetworkCommMap

uint32_t NetworkCommMap::getNetworkCommId(const NetworkSettings& settings) {
  // Equal settings share one connection: asking twice for the same address, port and path gives
  // the same id and the same transport.
  for (const auto& c : m_connections)
    if (c.second.settings == settings) return c.first;
  try {
    auto transport = std::make_shared<CWyrCommProtocol>();
    transport->SetServerAddress(settings.serverAddress.c_str(), settings.port);
    transport->SetRequestPath(settings.requestPath.c_str());
    // A new transport picks up the directory set earlier; setPkiDirectory itself passes it to the
    // transports that already exist.
    if (!m_pkiDirectory.empty()) transport->SetPkiCacheDirectory(m_pkiDirectory.c_str());
    // The id is drawn after the transport has been built, from a counter shared by all maps in the
    // process, so two maps do not hand out the same number for different connections.
    const uint32_t id = g_nextConnectionId.fetch_add(1, std::memory_order_relaxed);
    m_connections[id] = NetworkComm{settings, std::move(transport)};
    return id;
  } catch (...) {
    return kNoConnection;
  }
}

// The returned pointer shares ownership, so the transport outlives its use by the caller. An
// unknown id, kNoConnection included, gives null.
std::shared_ptr<CWyrCommProtocol> NetworkCommMap::getNetworkComm(uint32_t id) const {
  auto it = m_connections.find(id);
  return it == m_connections.end() ? nullptr : it->second.transport;
}

// Creates the connection when these settings have none yet; null means that this creation failed.
std::shared_ptr<CWyrCommProtocol> NetworkCommMap::getNetworkComm(const NetworkSettings& settings) {
  return getNetworkComm(getNetworkCommId(settings));
}

// Finds the connection by the identity of the transport object, not by comparing addresses. A
// transport that is not in the map gives default settings.
NetworkSettings NetworkCommMap::getNetworkSettings(const std::shared_ptr<CWyrCommProtocol>& transport) const {
  for (const auto& c : m_connections)
    if (c.second.transport == transport) return c.second.settings;
  return NetworkSettings();
}

void NetworkCommMap::setPkiDirectory(const char* directory) {
  QIR_CONTRACT(directory != nullptr);
  // Stored before the transports are touched: if this assignment throws, none of them has been
  // switched to the new directory.
  m_pkiDirectory = directory;
  for (auto& c : m_connections) c.second.transport->SetPkiCacheDirectory(directory);
}

// ---- NetworkCommunicator

NetworkCommunicator::NetworkCommunicator() : m_storage("Todo") {}

NetworkCommunicator::~NetworkCommunicator() = default;

uint32_t NetworkCommunicator::getNetworkCommId(const char* address, unsigned port, const char* path) {
  QIR_CONTRACT(address != nullptr && path != nullptr);
  try {
    NetworkSettings settings;
    settings.serverAddress = address;
    settings.port = port;
    settings.requestPath = path;
    return m_map.getNetworkCommId(settings);
  } catch (...) {
    return kNoConnection;
  }
}

uint32_t NetworkCommunicator::getNetworkCommId(const char*) { return kNoConnection; }

void NetworkCommunicator::setProxyServer(const char* host, unsigned port) {
  // The send mutex guards the proxy fields too, since updateCommProxySettings reads them under it.
  // A null host is kept as an empty text and later reaches the transport as null.
  std::lock_guard<std::mutex> lock(m_sendMutex);
  try {
    m_proxyServer = host != nullptr ? host : "";
  } catch (...) {
    m_proxyServer.clear();
  }
  m_proxyPort = port;
}

void NetworkCommunicator::setProxyAuth(const char* user, const char* password) {
  std::lock_guard<std::mutex> lock(m_sendMutex);
  try {
    m_proxyUser = user != nullptr ? user : "";
    m_proxyPassword = password != nullptr ? password : "";
  } catch (...) {
    // Both are cleared together, so a new user name is never paired with an old password.
    m_proxyUser.clear();
    m_proxyPassword.clear();
  }
}

void NetworkCommunicator::setPkiCacheDirectory(const char* directory) {
  try {
    m_map.setPkiDirectory(directory);
  } catch (...) {
    // Memory ran out: the directory stays as it was for later connections.
  }
}

// Copies the current proxy settings into the transport before an exchange. The mutex is needed
// because the transport frees its old strings here, while a running exchange holds bare pointers
// to them. It is released on return, as sendWyrMessage locks the same non-recursive mutex again.
void NetworkCommunicator::updateCommProxySettings(CWyrCommProtocol& transport) {
  std::lock_guard<std::mutex> lock(m_sendMutex);
  transport.SetAuthProxy(OrNull(m_proxyUser), OrNull(m_proxyPassword));
  transport.SetProxyAddress(OrNull(m_proxyServer), m_proxyPort);
}

// Builds one record for each resource of the command. The name and data pointers are borrowed, so
// the caller's resources must stay alive until the exchange is over. A command without resources
// succeeds with an empty list; false means that memory ran out, and the list is empty then too.
bool NetworkCommunicator::prepareSendedResources(const RequestXmlWCommand& command,
                                                 std::vector<SendedResource>& out) {
  out.clear();
  if (command.resources == nullptr) return true;
  try {
    for (const RequestResource& r : *command.resources) {
      SendedResource s;
      s.id = r.id;
      s.name = r.name;
      s.kind = r.kind;
      s.data = r.data;
      s.size = r.size;
      // A resource without a name gets a number unique in this process to be referred to by; named
      // ones do not use up a number.
      if (r.name == nullptr)
        s.automaticId = std::to_string(g_nextAutomaticId.fetch_add(1, std::memory_order_relaxed));
      s.idText = std::to_string(r.id);
      if (r.data != nullptr && r.size != 0) {
        md5_ctx ctx;
        unsigned char digest[16];
        md5_init(&ctx);
        md5_update(&ctx, static_cast<const unsigned char*>(r.data), r.size);
        md5_final(&ctx, digest, sizeof digest);
        // Writes two upper-case digits and a terminator, and each round overwrites the terminator
        // of the one before: bytes 0x0A, 0xFF begin the text 0AFF. The whole takes 32 digits and a
        // final NUL. Resources without data skip this and keep their initial checksum.
        for (int i = 0; i < 16; ++i) snprintf(s.checksum + 2 * i, 3, "%02X", digest[i]);
      }
      out.push_back(std::move(s));
    }
    return true;
  } catch (...) {
    out.clear();
    return false;
  }
}

// Puts the XML first and then one binary part for each resource that has data. The parts only
// point into xml and resources, so neither may change or go away before the parts are sent.
std::vector<CWyrCommProtocol::WYR_MULTI_PART_REQ> NetworkCommunicator::createMultiPartRequests(
    const std::string& xml, std::vector<SendedResource>& resources) {
  std::vector<CWyrCommProtocol::WYR_MULTI_PART_REQ> parts;
  // The size counts the terminating NUL, so a text of 5 characters makes a part of 6 bytes;
  // SendXmlRequest is given the length without it.
  parts.push_back({sizeof(CWyrCommProtocol::WYR_MULTI_PART_REQ), CWyrCommProtocol::WYR_MP_XML, "wyr-message",
                   xml.c_str(), xml.size() + 1});
  for (SendedResource& r : resources) {
    if (r.data == nullptr) continue;
    // Kept in the resource record because the part stores just the pointer; a local string would
    // be gone by the time the part is written.
    r.partName = r.referenceText();
    parts.push_back({sizeof(CWyrCommProtocol::WYR_MULTI_PART_REQ), CWyrCommProtocol::WYR_MP_BINARY,
                     r.partName.c_str(), r.data, r.size});
  }
  return parts;
}

// Runs one exchange and logs both sides. It returns true when the transport succeeded, whatever
// the reply says, and leaves response alone in that case; on failure it fills in status and code,
// and may queue the message. A resources list that is not empty selects the multipart form.
bool NetworkCommunicator::sendWyrMessage(const std::shared_ptr<CWyrCommProtocol>& transport, const char* name,
                                         const std::string& text, std::vector<SendedResource>& resources,
                                         uint32_t flags, CBuffer& parts, ResponseW& response,
                                         const char* logName) {
  logRequest(name, text.c_str(), text.size(), logName);
  // Filled by the plain XML exchange only. The multipart call does not receive it, so its
  // retryAfter stays 0 and such a message fails with HttpError, not HttpRetryAfter.
  HTTP_RESPONSE_INFO info{};
  int code;
  {
    // One exchange at a time for all connections of this communicator. This also keeps the
    // transport's strings and its read buffer from being changed by another send midway.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (resources.empty()) {
      code = transport->SendXmlRequest(text.c_str(), text.size(), parts, kTimeoutSeconds, &info);
    } else {
      std::vector<CWyrCommProtocol::WYR_MULTI_PART_REQ> mp;
      try {
        mp = createMultiPartRequests(text, resources);
      } catch (...) {
        mp.clear();
      }
      // A successful build has at least the XML part, so an empty list can only mean that building
      // it failed.
      code = mp.empty() ? HTTP_CLIENT_ERROR_NO_MEMORY
                        : transport->SendMultiPartRequest(mp.data(), mp.size(), parts, kTimeoutSeconds);
    }
  }
  logResponse(name, parts, code, &info, logName);
  if (code == HTTP_CLIENT_SUCCESS) return true;

  response.status = HttpError;
  response.code = static_cast<uint32_t>(code);
  // The store keeps just the text and the connection settings, so a message with resources cannot
  // be queued. A message that takes this branch reports HttpError even if the server named a retry
  // time, since that is looked at only in the other branch.
  if ((flags & kStoreOnFailure) != 0 && resources.empty()) {
    // Stored after the send mutex is released: the store has its own lock.
    try {
      m_storage.storeMessage(text, m_map.getNetworkSettings(transport));
    } catch (...) {
      // Memory ran out: the message is not kept.
    }
  } else if (code == HTTP_CLIENT_ERROR_UNAVAILABLE && info.retryAfter != 0) {
    response.status = HttpRetryAfter;
    response.code = info.retryAfter;
  }
  return false;
}

// Looks up the transport, builds the XML, sends it and unpacks the reply. Each stage that fails
// sets its own status: InvalidChannel, InvalidParams, one of the two HTTP states, or
// InvalidResponse.
bool NetworkCommunicator::sendMessage(const RequestXmlW& request, ResponseW& response) {
  std::shared_ptr<CWyrCommProtocol> transport = m_map.getNetworkComm(request.connectionId);
  if (!transport) {
    response.status = InvalidChannel;
    return false;
  }
  updateCommProxySettings(*transport);

  std::vector<SendedResource> resources;
  std::string text;
  if (prepareSendedResources(request.command, resources))
    text = RequestMessage::buildXml(request.command, request.identification, resources);
  // Empty text stands for both failures above: resources that could not be prepared and a request
  // that could not be built.
  if (text.empty()) {
    response.status = InvalidParams;
    return false;
  }

  CBuffer parts;
  if (!sendWyrMessage(transport, request.command.name, text, resources, request.flags, parts, response,
                      request.logName))
    return false;

  ResponseXmlMessage reply(parts);
  if (!reply.isValid()) {
    response.status = InvalidResponse;
    return false;
  }
  // The server's result code is passed on unjudged. Success with a code other than 0 is a valid
  // reply that carries an error, so callers must look at both fields.
  response.code = reply.code;
  response.status = Success;
  try {
    AssignText(response.messageOut, reply.message);
    if (request.resourcesOut != nullptr) reply.getResponseResources(*request.resourcesOut, transport.get());
    AssignText(request.bodyOut, reply.body);
  } catch (...) {
    // Only the copies out were cut short.
  }
  return true;
}

// Converts the request to the internal form and calls the other overload. The internal request
// holds only pointers into the local strings below, which therefore have to live until that call
// returns. Optional texts that are null become empty ones, and no resources are sent.
bool NetworkCommunicator::sendMessage(const RequestXml& request, Response& response) {
  QIR_CONTRACT(request.name != nullptr && request.version != nullptr && request.domain != nullptr);
  ResponseW w;
  bool ok = false;
  try {
    const std::string name = request.name, version = request.version, domain = request.domain;
    const std::string data = request.data != nullptr ? request.data : "";
    const std::string value = request.value != nullptr ? request.value : "";
    const std::string user = request.user != nullptr ? request.user : "";
    const std::string password = request.password != nullptr ? request.password : "";

    RequestXmlW internal;
    internal.connectionId = request.connectionId;
    internal.flags = request.flags;
    internal.command = RequestXmlWCommand{name.c_str(), version.c_str(), domain.c_str(), data.c_str(),
                                          nullptr};
    switch (request.identificationType) {
      case kIdSeat:
      case kIdToken:
        internal.identification = IdentificationW{request.identificationType, value.c_str(), nullptr,
                                                  nullptr};
        break;
      case kIdCredentials:
        internal.identification = IdentificationW{kIdCredentials, value.c_str(), user.c_str(),
                                                  password.c_str()};
        break;
      // An unknown identification type is sent as anonymous, without passing on value, user or
      // password.
      default: internal.identification = IdentificationW{kIdAnonymous, nullptr, nullptr, nullptr}; break;
    }
    // The body goes straight to the caller's text (emptied only now: the
    // request's texts have been copied), empty unless a valid reply supplies
    // one.
    if (request.bodyOut != nullptr) request.bodyOut->clear();
    internal.bodyOut = request.bodyOut;
    ok = sendMessage(internal, w);
  } catch (...) {
    // A partly written body must not be taken for a reply, so it is emptied again.
    if (request.bodyOut != nullptr) request.bodyOut->clear();
    w.status = InvalidParams;
    ok = false;
  }
  response.status = w.status;
  response.code = w.code;
  return ok;
}

// Sends every queued message once and goes on after a failure. The loop runs over a copy of the
// queue, so removing an entry does not disturb it. Returns true when nothing is left to retry from
// that copy, which includes an empty queue.
bool NetworkCommunicator::retryStoredMessages() {
  bool all = true;
  for (const MessageFileStorage::StoredMessage& m : m_storage.getStoredMessages()) {
    std::shared_ptr<CWyrCommProtocol> transport;
    try {
      // Uses the settings saved with the message, and opens a connection for them if this
      // communicator has none.
      transport = m_map.getNetworkComm(m.settings);
    } catch (...) {
    }
    if (!transport) {
      all = false;
      continue;
    }
    std::vector<SendedResource> none;
    CBuffer parts;
    ResponseW response;
    // Flags are 0 so that a message failing again is not queued a second time; its old entry
    // simply stays. Success of the transport is enough to remove it, and the reply's content is
    // not examined.
    if (sendWyrMessage(transport, m.fileName.c_str(), m.message, none, 0, parts, response,
                       m_storage.folderName()))
      m_storage.removeStoredMessage(m);
    else
      all = false;
  }
  return all;
}

}  // namespace wyr
