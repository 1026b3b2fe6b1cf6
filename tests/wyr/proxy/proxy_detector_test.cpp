// System proxy detection over the system-configuration and keychain
// stand-ins: the HTTPS proxy's keys, the password lookup of the keychain,
// strings that must be converted, and the retry data end to end: settings
// and keychain files naming tinyproxy with Basic authentication carry a
// management request through it.
#include "wyr/proxy/proxy_detector.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "macos/SystemConfiguration.h"
#include "macos/syslog.h"
#include "mgmt_fixtures.h"
#include "testsupport/http_peers.h"
#include "wyr/comm/wyr_comm_protocol.h"
#include "wyr/proxy/cfstr2str.h"

namespace {

// Each test starts without proxy settings from the environment or from files. Configure writes
// both files and applies them, then Read takes the result through the same dictionary and
// HttpsProxy calls that the detector's users need. The files live in the fixture's own folder.
class ProxyTest : public ::testing::Test {
 protected:
  // The variables and the files already applied are separate state: unsetting the variables alone
  // would leave an earlier Configure in force, so both are cleared.
  void SetUp() override {
    unsetenv("https_proxy");
    unsetenv("MIVRA_PROXY_SETTINGS_FILE");
    unsetenv("MIVRA_KEYCHAIN_FILE");
    macos::ResetProxySettingsFile();
    macos::ResetKeychainFile();
  }
  // Clearing again afterwards keeps the last test's proxy away from other tests in the same
  // process.
  void TearDown() override { SetUp(); }

  // Writes the settings (and the keychain, mode 0600 unless given) and
  // applies them through the settings.
  void Configure(const std::string& settings, const std::string& keychain = "", mode_t mode = 0600) {
    std::string s = dir.file("proxies.conf"), k = dir.file("keychain");
    ASSERT_TRUE(testsupport::WriteFile(s, settings));
    ASSERT_TRUE(testsupport::WriteFile(k, keychain));
    // The mode is set explicitly because the one a new file gets depends on the umask, and the
    // keychain cases depend on the exact permission bits.
    ASSERT_EQ(0, chmod(k.c_str(), mode));
    // The variables must be set before ApplySystemProxySettings, which takes the file names from
    // them.
    setenv("MIVRA_PROXY_SETTINGS_FILE", s.c_str(), 1);
    setenv("MIVRA_KEYCHAIN_FILE", k.c_str(), 1);
    wyr::ApplySystemProxySettings();
  }

  // Optionals keep an absent key apart from a present one with a zero, false or empty value.
  struct Seen {
    std::optional<bool> enabled;
    std::optional<uint16_t> port;
    std::optional<std::string> address, user, password;
  };
  // Takes a fresh dictionary on each call, so it shows the settings applied last. The caller owns
  // the copied dictionary and releases it before the getters run, which works only while the proxy
  // keeps its own reference. CFRelease must not be given null, hence the check.
  static Seen Read() {
    CFDictionaryRef dict = SCDynamicStoreCopyProxies(nullptr);
    ProxyDetector::HttpsProxy proxy(dict);
    if (dict) CFRelease(dict);  // the proxy holds its own reference
    return {proxy.IsEnabled(), proxy.GetPort(), proxy.GetAddress(), proxy.GetUser(), proxy.GetPasswd()};
  }

  testsupport::FixtureDir dir{"proxy"};
};

TEST_F(ProxyTest, SettingsKeys) {
  struct Case {
    const char* what;
    std::string settings;
    std::optional<bool> enabled;
    std::optional<uint16_t> port;
    std::optional<std::string> address, user;
  } cases[] = {
      {"enabled with host and port", "HTTPSEnable = 1\nHTTPSProxy = proxy.example\nHTTPSPort = 8080\n", true,
       8080, "proxy.example", std::nullopt},
      {"enable 0, user set", "HTTPSEnable=0\nHTTPSProxy=p\nHTTPSUser=alice\n# comment\n", false, std::nullopt,
       "p", "alice"},
      {"no enable key, no port", "HTTPSProxy = p\n", std::nullopt, std::nullopt, "p", std::nullopt},
      {"wrong types", "HTTPSEnable = yes\nHTTPSPort = 80x\n", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"number beyond int, port's low 16 bits", "HTTPSEnable = 4294967296\nHTTPSPort = 65537\n", std::nullopt,
       1, std::nullopt, std::nullopt},
      {"negative enable", "HTTPSEnable = -1\n", false, std::nullopt, std::nullopt, std::nullopt},
      {"other kinds only", "HTTPEnable = 1\nHTTPProxy = plain\n", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  // In the numeric cases, 4294967296 is 2^32 and does not fit an int, so the enable value is
  // absent, not false. Port 65537 is 65536 + 1, and its low 16 bits give 1. An enable of -1 fits
  // but reads as false. Values of the wrong type count as absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(c.settings);
    Seen s = Read();
    EXPECT_EQ(c.enabled, s.enabled);
    EXPECT_EQ(c.port, s.port);
    EXPECT_EQ(c.address, s.address);
    EXPECT_EQ(c.user, s.user);
  }
}

// With no settings file named, https_proxy supplies the dictionary. A URL that is refused gives no
// dictionary at all: port 99999 is above 65535, and the host is dropped with it. A URL without a
// port still gives a proxy, only with the port absent. The brackets of an IPv6 address are not
// part of the address.
TEST_F(ProxyTest, EnvironmentWhenNoFileIsNamedAndNothingReadable) {
  struct Case {
    const char* value;
    bool present;
    std::optional<uint16_t> port;
    std::optional<std::string> address, user;
  } cases[] = {
      {"http://alice@proxy.example:3128", true, 3128, "proxy.example", "alice"},
      {"http://proxy.example", true, std::nullopt, "proxy.example", std::nullopt},
      {"proxy.example:81/", true, 81, "proxy.example", std::nullopt},
      {"http://bob:secret@[::1]:8080", true, 8080, "::1", "bob"},
      {"socks5://proxy.example:1080", false, std::nullopt, std::nullopt, std::nullopt},
      {"http://proxy.example:99999", false, std::nullopt, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("https_proxy", c.value, 1);
    CFDictionaryRef dict = SCDynamicStoreCopyProxies(nullptr);
    EXPECT_EQ(c.present, dict != nullptr);
    ProxyDetector::HttpsProxy proxy(dict);
    if (dict) CFRelease(dict);
    // The variable has no enable flag of its own, so a dictionary built from it reads as enabled.
    EXPECT_EQ(c.present ? std::optional<bool>(true) : std::nullopt, proxy.IsEnabled());
    EXPECT_EQ(c.port, proxy.GetPort());
    EXPECT_EQ(c.address, proxy.GetAddress());
    EXPECT_EQ(c.user, proxy.GetUser());
  }
  // A named file that cannot be read configures nothing, https_proxy or not.
  setenv("https_proxy", "http://proxy.example:3128", 1);
  // https_proxy holds a usable value here, so a null dictionary shows that the named file takes
  // precedence even when it is missing.
  macos::SetProxySettingsFile(dir.file("missing"));
  EXPECT_EQ(nullptr, SCDynamicStoreCopyProxies(nullptr));
}

// Keychain lines hold server, account, port, protocol and password, separated by tabs. The
// password is the rest of the line, so a tab inside it survives. The settings stay the same
// throughout, and only the item and the file mode vary.
TEST_F(ProxyTest, KeychainPassword) {
  const std::string settings =
      "HTTPSEnable = 1\nHTTPSProxy = proxy.example\nHTTPSPort = 3128\nHTTPSUser = alice\n";
  struct Case {
    const char* what;
    std::string keychain;
    mode_t mode;
    std::optional<std::string> password;
  } cases[] = {
      {"matching account among others",
       "proxy.example\tbob\t3128\thtsx\tnot-this\nproxy.example\talice\t3128\thtsx\tpw\twith tab\n", 0600,
       "pw\twith tab"},
      {"port 0 matches any", "proxy.example\talice\t0\thtsx\tany-port\n", 0600, "any-port"},
      // The item's own port is asked for: the proxy's port is not compared.
      {"item of another port", "proxy.example\talice\t8080\thtsx\tother\n", 0600, "other"},
      {"server differing in case does not count", "Proxy.Example\talice\t3128\thtsx\tcase\n", 0600,
       std::nullopt},
      {"another protocol", "proxy.example\talice\t3128\thtps\tweb\n", 0600, std::nullopt},
      {"no item", "", 0600, std::nullopt},
      {"store readable by others is refused", "proxy.example\talice\t3128\thtsx\tpw\n", 0644, std::nullopt},
      {"malformed lines skipped",
       "garbage\nproxy.example\talice\tx\thtsx\tbad\nproxy.example\talice\t3128\thtsx\tok\n", 0600, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configure(settings, c.keychain, c.mode);
    EXPECT_EQ(c.password, Read().password);
  }
  // No user in the settings: no password, whatever the keychain holds.
  Configure("HTTPSEnable = 1\nHTTPSProxy = proxy.example\n", "proxy.example\t\t0\thtsx\tpw\n");
  // The item has an empty account and port 0, so it is the missing user that stops the lookup, not
  // the lack of an item.
  EXPECT_EQ(std::nullopt, Read().password);
  // No dictionary at all.
  ProxyDetector::HttpsProxy none(nullptr);
  // The getters accept a proxy built on null and report absent values.
  EXPECT_EQ(std::nullopt, none.IsEnabled());
  EXPECT_EQ(std::nullopt, none.GetPasswd());
}

TEST_F(ProxyTest, StringsWithoutDirectStorageComeOutComplete) {
  // The two non-ASCII characters take 2 and 3 bytes in UTF-8 but one UTF-16 unit each, so the byte
  // length exceeds the string length.
  const std::string host = "pr\xc3\xb8xy-\xe2\x82\xac-" + std::string(300, 'h') + ".example";
  Configure("HTTPSProxy = " + host + "\n");
  CFDictionaryRef dict = SCDynamicStoreCopyProxies(nullptr);
  ASSERT_NE(nullptr, dict);
  ProxyDetector::HttpsProxy proxy(dict);
  CFRelease(dict);
  // The dictionary is already released, so the string stays valid through the proxy's reference
  // and must be used while the proxy lives.
  std::optional<CFStringRef> str = proxy.GetAddressStr();
  ASSERT_TRUE(str.has_value());
  EXPECT_EQ(nullptr, CFStringGetCStringPtr(*str, kCFStringEncodingUTF8));
  // CFStringGetLength counts UTF-16 units: 8 + 300 + 8 = 316, so the buffer has 317 bytes. The
  // UTF-8 form needs 319 and a terminator, 320 in all, so the conversion fails. A buffer sized
  // from the length alone is too short for such names.
  std::vector<char> small(static_cast<size_t>(CFStringGetLength(*str)) + 1);
  EXPECT_FALSE(
      CFStringGetCString(*str, small.data(), static_cast<CFIndex>(small.size()), kCFStringEncodingUTF8));
  EXPECT_EQ(host, proxy.GetAddress());
  EXPECT_EQ(host, cfstring_to_string(*str));
  // A constant string hands out its own storage.
  EXPECT_NE(nullptr, CFStringGetCStringPtr(CFSTR("HTTPSUser"), kCFStringEncodingUTF8));
  EXPECT_EQ("HTTPSUser", cfstring_to_string(CFSTR("HTTPSUser")));
  EXPECT_FALSE(is_cfstring(nullptr));
  // A boolean is a live CF object of another type, so this exercises the type check and not just
  // the null check; the conversion then yields an empty string.
  EXPECT_FALSE(is_cfstring(reinterpret_cast<CFStringRef>(kCFBooleanTrue)));
  EXPECT_EQ("", cfstring_to_string(reinterpret_cast<CFStringRef>(kCFBooleanTrue)));
}

// Carries the detected values by hand into CWyrCommProtocol, so detection, keychain lookup, proxy
// authentication and the TLS tunnel are checked together.
TEST_F(ProxyTest, RetryThroughTinyproxyWithTheDetectedCredentials) {
  const std::string password = "s3cr3t-proxy-pw";
  testsupport::TinyproxyPeer tinyproxy;
  ASSERT_TRUE(tinyproxy.Start(dir.file("tinyproxy"), "carol", password));
  wyrtest::MgmtServer server;
  ASSERT_TRUE(server.StartTls(wyrtest::Certs().server));
  // The proxy's port is known only after Start, so the settings are written afterwards. The
  // keychain item uses port 0, which matches it whatever it is.
  Configure("HTTPSEnable = 1\nHTTPSProxy = 127.0.0.1\nHTTPSPort = " + std::to_string(tinyproxy.port()) +
                "\nHTTPSUser = carol\n",
            "127.0.0.1\tcarol\t0\thtsx\t" + password + "\n");
  Seen s = Read();
  ASSERT_EQ(std::optional<bool>(true), s.enabled);
  // These must be fatal checks, because the optionals are dereferenced below.
  ASSERT_TRUE(s.address && s.port && s.user && s.password);
  EXPECT_EQ("127.0.0.1", *s.address);
  EXPECT_EQ(tinyproxy.port(), *s.port);
  EXPECT_EQ("carol", *s.user);
  EXPECT_EQ(password, *s.password);

  CWyrCommProtocol comm;
  ASSERT_EQ(0, comm.SetServerAddress("127.0.0.1", static_cast<unsigned>(server.port())));
  ASSERT_EQ(0, comm.SetRequestPath("/tzk"));
  ASSERT_EQ(0, comm.SetProxyAddress(s.address->c_str(), *s.port));
  ASSERT_EQ(0, comm.SetAuthProxy(s.user->c_str(), s.password->c_str()));
  CBuffer parts;
  const char request[] = "<m/>";
  ASSERT_EQ(0, comm.SendXmlRequest(request, strlen(request), parts, 60, nullptr));
  EXPECT_EQ(1u, server.Requests().size());
  // One tunnel (the CONNECT without credentials that got the 407 opened none).
  std::string log = tinyproxy.Log();
  EXPECT_NE(std::string::npos, log.find("CONNECT 127.0.0.1:" + std::to_string(server.port())));
  size_t tunnels = 0;
  // Each search resumes one character past the last hit, so a tunnel is counted once and the loop
  // ends at npos.
  for (size_t at = log.find("Established connection"); at != std::string::npos;
       at = log.find("Established connection", at + 1))
    ++tunnels;
  EXPECT_EQ(1u, tunnels) << log;
  // The password passed through detection and the request, and must not show up in a captured log
  // record.
  for (const macos::LogRecord& r : macos::CapturedLog()) EXPECT_EQ(std::string::npos, r.text.find(password));
}

}  // namespace
