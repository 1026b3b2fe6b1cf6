// System proxy detection: the HTTPS proxy of the system dictionary and its
// password from the keychain.

#include "wyr/proxy/proxy_detector.h"

#include <exception>

#include "macos/SystemConfiguration.h"
#include "platform/os/settings.h"
#include "wyr/proxy/cfstr2str.h"

namespace {

// Reads proxy settings out of a CoreFoundation dictionary as typed optional values and uses two of
// them to find a password in the keychain. Dict holds the dictionary and turns an absent or
// wrongly typed entry into an empty optional. Proxy builds its getters on that and takes the key
// names from virtual-style getters that HttpsProxy fills in. GetPasswd needs both user and address
// from the same dictionary before it searches. ApplySystemProxySettings stands apart from these
// classes and only hands two configured file paths to the macos layer.
std::optional<int> IntValue(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  int v = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &v)) return std::nullopt;
  return v;
}

// Releases a CoreFoundation reference on every path.
struct Releaser {
  CFTypeRef ref;
  ~Releaser() {
    // CFRelease must not be given a null reference, so an unset one is skipped.
    if (ref) CFRelease(ref);
  }
};

}  // namespace

Dict::Dict(CFDictionaryRef dict) : m_dict(dict) {
  // This retain is paired with the release in the destructor, which keeps the dictionary and the
  // values borrowed from it alive as long as this object.
  if (m_dict) CFRetain(m_dict);
}

Dict::~Dict() {
  if (m_dict) CFRelease(m_dict);
}

CFTypeRef Dict::Value(CFStringRef key) const {
  if (!m_dict || !key) return nullptr;
  // The result is borrowed under CoreFoundation's Get rule: callers must not release it, and it
  // lasts only while the dictionary holds it.
  return CFDictionaryGetValue(m_dict, key);
}

std::optional<bool> Dict::EnabledValue(CFStringRef key) const {
  std::optional<int> v = IntValue(Value(key));
  if (!v) return std::nullopt;
  // An entry that is absent or no number has already returned empty, so callers can tell "not set"
  // from "off". Zero and negative numbers both count as off.
  return *v > 0;
}

std::optional<std::string> Dict::TextValue(CFStringRef key) const {
  CFTypeRef v = Value(key);
  if (!is_cfstring(static_cast<CFStringRef>(v))) return std::nullopt;
  return cfstring_to_string(static_cast<CFStringRef>(v));
}

std::optional<bool> ProxyDetector::Proxy::IsEnabled() const { return EnabledValue(GetEnabledKey()); }

std::optional<uint16_t> ProxyDetector::Proxy::GetPort() const {
  std::optional<int> v = IntValue(Value(GetPortKey()));
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v & 0xFFFF);
}

// Hands out the dictionary's own string without a retain, so it must not outlive this object.
std::optional<CFStringRef> ProxyDetector::Proxy::GetAddressStr() const {
  auto v = static_cast<CFStringRef>(Value(GetAddressKey()));
  if (!is_cfstring(v)) return std::nullopt;
  return v;
}

std::optional<std::string> ProxyDetector::Proxy::GetAddress() const { return TextValue(GetAddressKey()); }

std::optional<CFStringRef> ProxyDetector::Proxy::GetUserStr() const {
  auto v = static_cast<CFStringRef>(Value(GetUserKey()));
  if (!is_cfstring(v)) return std::nullopt;
  return v;
}

std::optional<std::string> ProxyDetector::Proxy::GetUser() const { return TextValue(GetUserKey()); }

std::optional<std::string> ProxyDetector::Proxy::GetPasswd() const {
  try {
    std::optional<CFStringRef> user = GetUserStr();
    std::optional<CFStringRef> address = GetAddressStr();
    if (!user || !address) return std::nullopt;

    // The query asks for attributes but no secret data, so this pass only lists candidates; server
    // and account are compared in the loop below.
    const void* keys[] = {kSecClass, kSecMatchLimit, kSecReturnAttributes, kSecAttrProtocol};
    const void* values[] = {kSecClassInternetPassword, kSecMatchLimitAll, kCFBooleanTrue,
                            GetAttrProtocolKey()};
    CFDictionaryRef query = CFDictionaryCreate(nullptr, keys, values, 4, &kCFCopyStringDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    if (!query) return std::nullopt;
    Releaser releaseQuery{query};
    CFTypeRef found = nullptr;
    if (SecItemCopyMatching(query, &found) != errSecSuccess) return std::nullopt;
    // A successful copy call passes ownership to the caller, so the result needs its own release,
    // also on the early returns below.
    Releaser releaseFound{found};
    if (!found || CFGetTypeID(found) != CFArrayGetTypeID()) return std::nullopt;
    auto items = static_cast<CFArrayRef>(found);
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
      auto item = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i));
      if (!item || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
      auto server = static_cast<CFStringRef>(CFDictionaryGetValue(item, kSecAttrServer));
      auto account = static_cast<CFStringRef>(CFDictionaryGetValue(item, kSecAttrAccount));
      if (!is_cfstring(server) || !is_cfstring(account)) continue;
      // Option 0 compares literally, so a difference in letter case alone makes the item a
      // mismatch.
      if (CFStringCompare(server, *address, 0) != kCFCompareEqualTo ||
          CFStringCompare(account, *user, 0) != kCFCompareEqualTo)
        continue;
      std::optional<int> port = IntValue(CFDictionaryGetValue(item, kSecAttrPort));
      const std::string serverText = cfstring_to_string(server);
      const std::string accountText = cfstring_to_string(account);
      UInt32 length = 0;
      void* data = nullptr;
      // The second lookup fetches the secret of the matched item. Lengths are passed explicitly,
      // and port 0, used when the item holds no port number, leaves the port out of the search.
      OSStatus status = SecKeychainFindInternetPassword(
          nullptr, static_cast<UInt32>(serverText.size()), serverText.c_str(), 0, nullptr,
          static_cast<UInt32>(accountText.size()), accountText.c_str(), 0, nullptr,
          static_cast<uint16_t>(port ? (*port & 0xFFFF) : 0), GetProtocol(), 0, &length, &data, nullptr);
      if (status == errSecSuccess && data) {
        std::optional<std::string> password;
        try {
          // The buffer is not a terminated string, so its length is needed. A failed allocation is
          // caught right here, because otherwise the exception would skip the call that frees the
          // keychain's buffer; the result is then empty.
          password = std::string(static_cast<const char*>(data), length);
        } catch (const std::exception&) {
        }
        SecKeychainItemFreeContent(nullptr, data);
        return password;
      }
      SecKeychainItemFreeContent(nullptr, data);
      // An item that cannot be found ends the search, while another error lets the loop try the
      // next match.
      if (status == errSecItemNotFound) return std::nullopt;
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CFStringRef ProxyDetector::HttpsProxy::GetEnabledKey() const { return kSCPropNetProxiesHTTPSEnable; }
CFStringRef ProxyDetector::HttpsProxy::GetPortKey() const { return kSCPropNetProxiesHTTPSPort; }
CFStringRef ProxyDetector::HttpsProxy::GetAddressKey() const { return kSCPropNetProxiesHTTPSProxy; }
// A CFSTR constant lives as long as the program, so returning it unretained is fine.
CFStringRef ProxyDetector::HttpsProxy::GetUserKey() const { return CFSTR("HTTPSUser"); }
CFStringRef ProxyDetector::HttpsProxy::GetAttrProtocolKey() const { return kSecAttrProtocolHTTPSProxy; }
SecProtocolType ProxyDetector::HttpsProxy::GetProtocol() const { return kSecProtocolTypeHTTPSProxy; }

std::optional<bool> ProxyDetector::IsProxyAutoConfigEnable() const {
  return EnabledValue(kSCPropNetProxiesProxyAutoConfigEnable);
}
std::optional<std::string> ProxyDetector::GetProxyAutoConfigJavaScript() const {
  return TextValue(kSCPropNetProxiesProxyAutoConfigJavaScript);
}
std::optional<std::string> ProxyDetector::GetProxyAutoConfigUrl() const {
  return TextValue(kSCPropNetProxiesProxyAutoConfigURLString);
}
std::optional<bool> ProxyDetector::IsProxyAutoDiscoveryEnable() const {
  return EnabledValue(kSCPropNetProxiesProxyAutoDiscoveryEnable);
}

namespace wyr {

void ApplySystemProxySettings() {
  try {
    macos::SetProxySettingsFile(qir::settings::ProxySettingsFile());
    macos::SetKeychainFile(qir::settings::KeychainFile().c_str());
  } catch (const std::exception&) {
    // Out of memory: the stand-ins keep what they had.
  }
}

}  // namespace wyr
