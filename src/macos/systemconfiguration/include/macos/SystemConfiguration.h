// SystemConfiguration as far as this system uses it: the proxy dictionary of
// the network configuration and its keys.
//
// The configuration comes from a proxy-settings file: one "Key = value" per
// line (the dictionary keys below without their prefix, e.g.
// "HTTPSEnable = 1", "HTTPSProxy = proxy.example", "HTTPSPort = 3128",
// "HTTPSUser = alice"; '#' starts a comment line). Values of keys ending in
// "Enable" or "Port" that are whole decimal numbers become numbers, every
// other value a string. Without a file, the environment's https_proxy
// ("http://[user@]host[:port]") gives an enabled HTTPS proxy (no port stays
// absent). Passwords are never read from either: they live in the keychain.
#pragma once

#include <string>

#include "macos/CoreFoundation.h"

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

#define kSCPropNetProxiesHTTPSEnable CFSTR("HTTPSEnable")
#define kSCPropNetProxiesHTTPSProxy CFSTR("HTTPSProxy")
#define kSCPropNetProxiesHTTPSPort CFSTR("HTTPSPort")
#define kSCPropNetProxiesHTTPEnable CFSTR("HTTPEnable")
#define kSCPropNetProxiesHTTPProxy CFSTR("HTTPProxy")
#define kSCPropNetProxiesHTTPPort CFSTR("HTTPPort")
#define kSCPropNetProxiesProxyAutoConfigEnable CFSTR("ProxyAutoConfigEnable")
#define kSCPropNetProxiesProxyAutoConfigJavaScript CFSTR("ProxyAutoConfigJavaScript")
#define kSCPropNetProxiesProxyAutoConfigURLString CFSTR("ProxyAutoConfigURLString")
#define kSCPropNetProxiesProxyAutoDiscoveryEnable CFSTR("ProxyAutoDiscoveryEnable")

// A new dictionary of the proxy settings (release it), or null when nothing
// readable configures a proxy. The store is ignored (null is usual).
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

namespace macos {

// The proxy-settings file. Until set, the environment's
// MIVRA_PROXY_SETTINGS_FILE; an empty path names none (https_proxy serves).
// A file that is named but cannot be read configures no proxy.
void SetProxySettingsFile(const std::string& path);
void ResetProxySettingsFile();

}  // namespace macos
