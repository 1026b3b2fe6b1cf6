// The system's proxy settings as the token task reads them for its retry
// through a proxy: ProxyDetector::HttpsProxy over the dictionary of
// SCDynamicStoreCopyProxies, with the proxy password from the user's
// keychain (internet-password items of the HTTPS-proxy protocol). Every
// getter reads anew and reports absent for a missing key, a value of the
// wrong type or a keychain failure. Nothing is logged; the password is held
// only in the returned value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "macos/CoreFoundation.h"
#include "macos/security/Security.h"

// Holds one retained dictionary (null allowed: every getter then reports
// absent) and releases it when destroyed.
class Dict {
 public:
  explicit Dict(CFDictionaryRef dict);
  ~Dict();
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;

 protected:
  // The value of key, or null.
  CFTypeRef Value(CFStringRef key) const;
  std::optional<bool> EnabledValue(CFStringRef key) const;
  std::optional<std::string> TextValue(CFStringRef key) const;

  CFDictionaryRef m_dict;
};

class ProxyDetector : public Dict {
 public:
  class Proxy : public Dict {
   public:
    explicit Proxy(CFDictionaryRef dict) : Dict(dict) {}
    virtual ~Proxy() = default;

    virtual CFStringRef GetEnabledKey() const = 0;
    virtual CFStringRef GetPortKey() const = 0;
    virtual CFStringRef GetAddressKey() const = 0;
    virtual CFStringRef GetUserKey() const = 0;
    virtual CFStringRef GetAttrProtocolKey() const = 0;
    virtual SecProtocolType GetProtocol() const = 0;

    std::optional<bool> IsEnabled() const;
    std::optional<uint16_t> GetPort() const;
    std::optional<CFStringRef> GetAddressStr() const;
    std::optional<std::string> GetAddress() const;
    std::optional<CFStringRef> GetUserStr() const;
    std::optional<std::string> GetUser() const;
    std::optional<std::string> GetPasswd() const;
  };

  class HttpsProxy : public Proxy {
   public:
    explicit HttpsProxy(CFDictionaryRef dict) : Proxy(dict) {}
    ~HttpsProxy() override = default;

    CFStringRef GetEnabledKey() const override;
    CFStringRef GetPortKey() const override;
    CFStringRef GetAddressKey() const override;
    CFStringRef GetUserKey() const override;  // "HTTPSUser"
    CFStringRef GetAttrProtocolKey() const override;
    SecProtocolType GetProtocol() const override;  // 'htsx'
  };

  explicit ProxyDetector(CFDictionaryRef dict) : Dict(dict) {}

  std::optional<bool> IsProxyAutoConfigEnable() const;
  std::optional<std::string> GetProxyAutoConfigJavaScript() const;
  std::optional<std::string> GetProxyAutoConfigUrl() const;
  std::optional<bool> IsProxyAutoDiscoveryEnable() const;
};

namespace wyr {

// Points the system-configuration and keychain stand-ins at the files that
// the settings proxy.settings_file and keychain.file name (read through the
// settings, so that a settings file applies too). The plug-in calls it once
// before it reads the system proxy.
void ApplySystemProxySettings();

}  // namespace wyr
