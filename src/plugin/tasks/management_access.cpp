// The token request's way to the management server: the management
// protocol's communicator and the system's HTTPS proxy settings.
#include <memory>
#include <new>

#include "macos/SystemConfiguration.h"
#include "plugin/tasks/tasks.h"
#include "wyr/comm/basic_communicator.h"
#include "wyr/proxy/proxy_detector.h"

namespace {

// Puts the management communicator and the system's proxy settings behind the interfaces the token
// task works with. SettingsManagementAccess is the source of both: each client it makes has a
// communicator of its own, and each proxy object shows the settings as they were when it was asked
// for. A client keeps its cache folder and proxy between requests, so they are set before the
// request they are meant for.
class WyrClient : public ManagementClient {
 public:
  void setPkiCacheDirectory(const char* folder) override { m_communicator.setPkiCacheDirectory(folder); }
  wyr::BasicCommunicator::TokenRelatedData getTokenRelatedData(const std::string& token) override {
    return m_communicator.getTokenRelatedData(token);
  }
  void setProxyServer(const char* host, unsigned port) override {
    m_communicator.getCommunicator().setProxyServer(host, port);
  }
  void setProxyAuth(const char* user, const char* password) override {
    m_communicator.getCommunicator().setProxyAuth(user, password);
  }

 private:
  wyr::BasicCommunicator m_communicator;
};

class SystemHttpsProxy : public HttpsProxySettings {
 public:
  explicit SystemHttpsProxy(CFDictionaryRef dict) : m_proxy(dict) {}
  std::optional<bool> IsEnabled() const override { return m_proxy.IsEnabled(); }
  std::optional<uint16_t> GetPort() const override { return m_proxy.GetPort(); }
  std::optional<std::string> GetAddress() const override { return m_proxy.GetAddress(); }
  std::optional<std::string> GetUser() const override { return m_proxy.GetUser(); }
  std::optional<std::string> GetPasswd() const override { return m_proxy.GetPasswd(); }

 private:
  ProxyDetector::HttpsProxy m_proxy;
};

class SettingsManagementAccess : public ManagementAccess {
 public:
  std::unique_ptr<ManagementClient> makeClient() override {
    // Null when there is no memory for the client; the token task then fails without sending a
    // request.
    return std::unique_ptr<ManagementClient>(new (std::nothrow) WyrClient());
  }
  std::unique_ptr<HttpsProxySettings> systemHttpsProxy() override {
    // A Copy function hands its caller a reference to release. The release below is reached even
    // if the allocation gives null, so the dictionary does not leak.
    CFDictionaryRef dict = SCDynamicStoreCopyProxies(nullptr);
    if (dict == nullptr) return nullptr;
    std::unique_ptr<HttpsProxySettings> proxy(new (std::nothrow) SystemHttpsProxy(dict));
    CFRelease(dict);  // the view keeps its own reference
    return proxy;
  }
};

}  // namespace

std::shared_ptr<ManagementAccess> SystemManagementAccess() {
  return std::make_shared<SettingsManagementAccess>();
}
