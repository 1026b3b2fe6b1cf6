// Keychain internet passwords of the Security stand-in: the store file's
// mode and kind, the attribute query, the password lookup by server,
// account, port and protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "macos/security/Security.h"
#include "testsupport/testsupport.h"

namespace {

// Runs the keychain calls against a store file written for the case at hand. Store writes the
// text, sets the mode and names the file as the keychain; Find then looks up one password, while
// Query builds the dictionary for an attribute search. A store line holds server, account, port,
// protocol and password, separated by tabs. The keychain path is shared by the process, so
// teardown resets it.
class KeychainTest : public ::testing::Test {
 protected:
  void TearDown() override { macos::ResetKeychainFile(); }
  // chmod sets the exact mode, whatever the umask left on the new file. A failed ASSERT ends this
  // helper but not the test that called it.
  void Store(const std::string& text, mode_t mode = 0600) {
    ASSERT_TRUE(testsupport::WriteFile(path, text));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
    macos::SetKeychainFile(path.c_str());
  }
  // Server and account are passed with their lengths; security domain and path are left out with
  // length 0. On failure the caller's password keeps its former value.
  static OSStatus Find(const char* server, const char* account, uint16_t port, SecProtocolType protocol,
                       std::string* password) {
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus s = SecKeychainFindInternetPassword(nullptr, static_cast<UInt32>(strlen(server)), server, 0,
                                                 nullptr, static_cast<UInt32>(strlen(account)), account, 0,
                                                 nullptr, port, protocol, 0, &length, &data, nullptr);
    // The data is counted and not ended by a null byte, so the length decides how much is copied.
    // The copy must be made before the content is freed.
    if (s == noErr) password->assign(static_cast<char*>(data), length);
    SecKeychainItemFreeContent(nullptr, data);
    return s;
  }
  // Only the limit varies. The protocol is fixed to the HTTPS proxy, which leaves web items out of
  // the results. The caller releases the dictionary.
  static CFDictionaryRef Query(CFStringRef limit) {
    const void* keys[] = {kSecClass, kSecMatchLimit, kSecReturnAttributes, kSecAttrProtocol};
    const void* values[] = {kSecClassInternetPassword, limit, kCFBooleanTrue, kSecAttrProtocolHTTPSProxy};
    return CFDictionaryCreate(nullptr, keys, values, 4, &kCFCopyStringDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
  }

  // Must stay above path, which is initialized from it; members are initialized in the order of
  // their declaration.
  testsupport::FixtureDir dir{"keychain"};
  std::string path = dir.file("store");
};

TEST_F(KeychainTest, FindByServerAccountPortAndProtocol) {
  // The first line is a remark and gives no item. Two items differ only in port and password, so
  // the password shows which one was chosen.
  Store("# items\nh\ta\t3128\thtsx\tp-3128\nh\ta\t0\thtsx\tp-any\nh\tb\t0\thtps\tp-web\n");
  struct Case {
    const char *server, *account;
    uint16_t port;
    SecProtocolType protocol;
    OSStatus status;
    const char* password;
  } cases[] = {
      {"h", "a", 3128, kSecProtocolTypeHTTPSProxy, noErr, "p-3128"},
      {"h", "a", 9999, kSecProtocolTypeHTTPSProxy, noErr, "p-any"},  // the item of port 0
      {"h", "a", 0, kSecProtocolTypeHTTPSProxy, noErr, "p-3128"},    // port 0 asks for any
      {"h", "b", 0, kSecProtocolTypeHTTPSProxy, errSecItemNotFound, nullptr},
      {"h", "b", 0, 0, noErr, "p-web"},
      {"H", "a", 0, 0, errSecItemNotFound, nullptr},
  };
  // Port 9999 has no item of its own and gets the one stored with port 0, while asking for port 0
  // takes the first match in the file, "p-3128". Protocol 0 likewise accepts any protocol, so "b"
  // is found without one but not as a proxy. Server names are compared with case: "H" is not "h".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + "/" + c.account + ":" + std::to_string(c.port));
    std::string password;
    EXPECT_EQ(c.status, Find(c.server, c.account, c.port, c.protocol, &password));
    // A null password marks a lookup that should fail, with nothing to compare.
    if (c.password) EXPECT_EQ(c.password, password);
  }
}

TEST_F(KeychainTest, AttributesWithoutPasswords) {
  // Three items, of which the last has another protocol; the query therefore finds two, in file
  // order.
  Store("h\ta\t3128\thtsx\tsecret\nh\tb\t0\thtsx\tsecret2\nw\tc\t0\thtps\tx\n");
  CFDictionaryRef all = Query(kSecMatchLimitAll);
  CFTypeRef result = nullptr;
  ASSERT_EQ(noErr, SecItemCopyMatching(all, &result));
  ASSERT_EQ(CFArrayGetTypeID(), CFGetTypeID(result));
  auto items = static_cast<CFArrayRef>(result);
  ASSERT_EQ(2, CFArrayGetCount(items));
  auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, 0));
  EXPECT_TRUE(CFEqual(CFSTR("h"), CFDictionaryGetValue(first, kSecAttrServer)));
  EXPECT_TRUE(CFEqual(CFSTR("a"), CFDictionaryGetValue(first, kSecAttrAccount)));
  int port = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(first, kSecAttrPort)),
                               kCFNumberIntType, &port));
  EXPECT_EQ(3128, port);
  EXPECT_EQ(4, CFDictionaryGetCount(first));  // server, account, protocol, port: no password
  auto second = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, 1));
  // A stored port of 0 means that the attribute is absent, not that it is a number 0.
  EXPECT_EQ(nullptr, CFDictionaryGetValue(second, kSecAttrPort));
  // The result belongs to the caller. The items read from it are borrowed and must not be used
  // after this.
  CFRelease(result);

  CFDictionaryRef one = Query(kSecMatchLimitOne);
  ASSERT_EQ(noErr, SecItemCopyMatching(one, &result));
  // With a limit of one the result is the dictionary itself, not an array holding it.
  EXPECT_EQ(CFDictionaryGetTypeID(), CFGetTypeID(result));
  CFRelease(result);
  CFRelease(one);

  const void* keys[] = {kSecClass};
  const void* values[] = {CFSTR("genp")};
  CFDictionaryRef generic = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  // A class other than internet passwords is an error in the query, not an empty result; so is a
  // missing query.
  EXPECT_EQ(errSecParam, SecItemCopyMatching(generic, &result));
  EXPECT_EQ(errSecParam, SecItemCopyMatching(nullptr, &result));
  CFRelease(generic);

  macos::SetKeychainFile("");
  EXPECT_EQ(errSecItemNotFound, SecItemCopyMatching(all, &result));
  CFRelease(all);
}

TEST_F(KeychainTest, StoreThatOthersCanReadOrThatIsNoFileIsRefused) {
  std::string password;
  // 0700 and 0400 give others no access and are refused all the same. Of the modes tried in this
  // test only 0600 is accepted.
  for (mode_t mode : {0644, 0640, 0606, 0700, 0400}) {
    SCOPED_TRACE(mode);
    Store("h\ta\t0\thtsx\tp\n", mode);
    EXPECT_EQ(errSecInvalidKeychain, Find("h", "a", 0, 0, &password));
  }
  Store("h\ta\t0\thtsx\tp\n");
  // The same text now succeeds, which shows that the mode alone caused the refusals above.
  EXPECT_EQ(noErr, Find("h", "a", 0, 0, &password));
  std::string link = dir.file("link");
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  // The link leads to the very file just accepted, so it is refused for being a link.
  macos::SetKeychainFile(link.c_str());
  EXPECT_EQ(errSecNoSuchKeychain, Find("h", "a", 0, 0, &password));
  macos::SetKeychainFile(dir.path().c_str());
  // Any error will do for a folder; which one it is stays open.
  EXPECT_NE(noErr, Find("h", "a", 0, 0, &password));
  macos::SetKeychainFile(dir.file("missing").c_str());
  EXPECT_EQ(errSecNoSuchKeychain, Find("h", "a", 0, 0, &password));
}

}  // namespace
