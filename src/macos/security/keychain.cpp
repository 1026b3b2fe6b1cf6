// Keychain internet passwords from the store file of mode 0600.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "macos/security/Security.h"

namespace {

// Answers password queries from a tab-separated text file that is read afresh for each lookup.
// ReadStore asks StorePath for the file, checks it and parses its lines into a Store, which both
// lookups then scan in file order. One lookup returns attribute dictionaries; the other copies a
// single password into a block that has to go back through SecKeychainItemFreeContent. The mutex
// guards just the configured path, not the file reading.
std::mutex g_lock;
// Tells a path that was set, even an empty one, from none set; only in the latter case is the
// environment asked.
bool g_set = false;
std::string g_path;

constexpr size_t kMaxStoreSize = 1 << 20;

void Wipe(std::string& s) {
  // Writing through volatile keeps the compiler from dropping the zeroing as dead stores just
  // before the memory is given up.
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

struct Item {
  std::string server, account, password;
  uint16_t port = 0;
  uint32_t protocol = 0;
  // Declaring a destructor also removes the implicit move, so a growing vector copies its items
  // and this wipes the password in each old one.
  ~Item() { Wipe(password); }
};

struct Store {
  std::vector<Item> items;
};

std::string StorePath() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_set) return g_path;
  const char* env = getenv("MIVRA_KEYCHAIN_FILE");
  return env ? env : "";
}

// Reads the store; noErr with no items when none is configured.
OSStatus ReadStore(Store* store) {
  std::string path = StorePath();
  if (path.empty()) return noErr;
  // O_NOFOLLOW makes a symbolic link as the last path component fail here, so it is reported as a
  // missing keychain, not an invalid one.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errSecNoSuchKeychain;
  struct stat st;
  // Checks the open descriptor, not the path, so the file examined is the file read. The mask
  // 07777 includes the setuid, setgid and sticky bits: the mode must be exactly 0600, and even
  // 0400 is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_uid != geteuid() ||
      static_cast<size_t>(st.st_size) > kMaxStoreSize) {
    close(fd);
    return errSecInvalidKeychain;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      close(fd);
      memset(buf, 0, sizeof buf);
      Wipe(text);
      return errSecInvalidKeychain;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is applied again while reading.
    if (text.size() > kMaxStoreSize) break;
  }
  close(fd);
  memset(buf, 0, sizeof buf);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts; at then passes the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') {
      Wipe(line);
      continue;
    }
    std::vector<std::string> fields;
    size_t from = 0;
    // Cuts at the first four tabs only, so the password may hold tabs itself: after server,
    // account, 8080 and htsx, a rest of "a", tab, "b" is kept whole. Fewer tabs leave fewer than
    // four fields, and the line is skipped.
    for (int i = 0; i < 4; ++i) {
      size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (fields.size() == 4 && fields[3].size() == 4 && !fields[0].empty()) {
      char* endp = nullptr;
      unsigned long port = strtoul(fields[2].c_str(), &endp, 10);
      // An empty port field must be refused explicitly, as strtoul would give 0, which means any
      // port. The end check refuses "80x", and the upper bound keeps 70000 from wrapping to 4464
      // in the cast. A bad line is skipped without failing the store.
      if (!fields[2].empty() && *endp == '\0' && port <= 65535) {
        store->items.emplace_back();
        Item& item = store->items.back();
        item.server = fields[0];
        item.account = fields[1];
        item.port = static_cast<uint16_t>(port);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(fields[3].data());
        // First character in the highest byte: "htsx" becomes 0x68747378, equal to
        // kSecProtocolTypeHTTPSProxy. ProtocolText reverses this.
        item.protocol = static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        item.password = line.substr(from);
      }
    }
    Wipe(line);
  }
  Wipe(text);
  return noErr;
}

std::string Utf8(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "";
  return macos::StringToUTF8(static_cast<CFStringRef>(value));
}

CFStringRef NewString(const std::string& s) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// Returns a dictionary the caller must release, or null if a string cannot be made. The dictionary
// retains what is put in, so the local references are released afterwards.
CFDictionaryRef Attributes(const Item& item) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  if (!d) return nullptr;
  char code[5] = {static_cast<char>(item.protocol >> 24), static_cast<char>(item.protocol >> 16),
                  static_cast<char>(item.protocol >> 8), static_cast<char>(item.protocol), 0};
  CFStringRef server = NewString(item.server), account = NewString(item.account), protocol = NewString(code);
  if (server) CFDictionarySetValue(d, kSecAttrServer, server);
  if (account) CFDictionarySetValue(d, kSecAttrAccount, account);
  if (protocol) CFDictionarySetValue(d, kSecAttrProtocol, protocol);
  if (item.port != 0) {
    int port = item.port;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &port);
    if (n) {
      CFDictionarySetValue(d, kSecAttrPort, n);
      CFRelease(n);
    }
  }
  if (server) CFRelease(server);
  if (account) CFRelease(account);
  if (protocol) CFRelease(protocol);
  if (!server || !account || !protocol) {
    CFRelease(d);
    return nullptr;
  }
  return d;
}

std::string ProtocolText(uint32_t code) {
  return std::string{static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                     static_cast<char>(code >> 8), static_cast<char>(code)};
}

}  // namespace

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  if (result) *result = nullptr;
  if (!query || !result) return errSecParam;
  try {
    if (!CFEqual(CFDictionaryGetValue(query, kSecClass), kSecClassInternetPassword)) return errSecParam;
    CFTypeRef wantAttributes = CFDictionaryGetValue(query, kSecReturnAttributes);
    if (!wantAttributes || CFGetTypeID(wantAttributes) != CFBooleanGetTypeID() ||
        !CFBooleanGetValue(static_cast<CFBooleanRef>(wantAttributes)))
      return errSecParam;
    const bool all = CFEqual(CFDictionaryGetValue(query, kSecMatchLimit), kSecMatchLimitAll);
    CFTypeRef protocol = CFDictionaryGetValue(query, kSecAttrProtocol);
    CFTypeRef server = CFDictionaryGetValue(query, kSecAttrServer);
    CFTypeRef account = CFDictionaryGetValue(query, kSecAttrAccount);
    Store store;
    OSStatus status = ReadStore(&store);
    if (status != noErr) return status;
    std::vector<CFTypeRef> found;
    for (const Item& item : store.items) {
      if (protocol && Utf8(protocol) != ProtocolText(item.protocol)) continue;
      if (server && Utf8(server) != item.server) continue;
      if (account && Utf8(account) != item.account) continue;
      CFDictionaryRef d = Attributes(item);
      // An item without a dictionary is passed over; if no other matches, the query ends as not
      // found.
      if (!d) continue;
      found.push_back(d);
      if (!all) break;
    }
    if (found.empty()) return errSecItemNotFound;
    if (!all) {
      *result = found[0];
      // The dictionary's only reference passes to the caller.
      return noErr;
    }
    CFArrayRef array = CFArrayCreate(nullptr, found.data(), static_cast<CFIndex>(found.size()),
                                     &kCFTypeArrayCallBacks);
    // The array holds its own references, so ours go now, before the null check, which covers a
    // failed creation too.
    for (CFTypeRef d : found) CFRelease(d);
    if (!array) return errSecAllocate;
    *result = array;
    return noErr;
  } catch (const std::exception&) {
    // Keeps C++ exceptions, such as a failed allocation, from leaving a C-style interface.
    return errSecAllocate;
  }
}

OSStatus SecKeychainFindInternetPassword(CFTypeRef, UInt32 serverNameLength, const char* serverName, UInt32,
                                         const char*, UInt32 accountNameLength, const char* accountName,
                                         UInt32, const char*, uint16_t port, SecProtocolType protocol,
                                         SecAuthenticationType, UInt32* passwordLength, void** passwordData,
                                         SecKeychainItemRef* itemRef) {
  // Outputs are cleared first, so every error return leaves them null or zero.
  if (itemRef) *itemRef = nullptr;
  if (passwordData) *passwordData = nullptr;
  if (passwordLength) *passwordLength = 0;
  if (!serverName || serverNameLength == 0) return errSecParam;
  try {
    const std::string server(serverName, serverNameLength);
    Store store;
    OSStatus status = ReadStore(&store);
    if (status != noErr) return status;
    // The first match in the file wins, not the closest: a query for port 8080 takes a port 0 line
    // that stands before an 8080 line.
    for (const Item& item : store.items) {
      if (item.server != server) continue;
      // A null account name matches any account; a non-null one of length 0 matches only an empty
      // account.
      if (accountName && item.account != std::string(accountName, accountNameLength)) continue;
      if (port != 0 && item.port != 0 && item.port != port) continue;
      if (protocol != 0 && item.protocol != protocol) continue;
      // Without passwordData this only tests whether an item exists, and the length stays 0.
      if (!passwordData) return noErr;
      // The length travels in front of the bytes, so that the free can wipe them.
      size_t n = item.password.size();
      // Layout is length, password, zero byte. With an 8-byte size_t, "abc" takes 12 bytes and the
      // caller's pointer is at offset 8; the reported length, 3, leaves out the zero byte.
      auto* block = static_cast<unsigned char*>(malloc(sizeof(size_t) + n + 1));
      if (!block) return errSecAllocate;
      memcpy(block, &n, sizeof n);
      memcpy(block + sizeof n, item.password.data(), n);
      block[sizeof n + n] = 0;
      *passwordData = block + sizeof n;
      if (passwordLength) *passwordLength = static_cast<UInt32>(n);
      return noErr;
    }
    return errSecItemNotFound;
  } catch (const std::exception&) {
    return errSecAllocate;
  }
}

OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList*, void* data) {
  if (!data) return noErr;
  // Steps back to the start of the allocation, so data must be the exact pointer handed out, and
  // not yet freed.
  auto* block = static_cast<unsigned char*>(data) - sizeof(size_t);
  size_t n;
  // Copied out first, because the loop below zeroes the stored length as well.
  memcpy(&n, block, sizeof n);
  volatile unsigned char* p = block;
  for (size_t i = 0; i < sizeof n + n + 1; ++i) p[i] = 0;
  free(block);
  return noErr;
}

namespace macos {

// Takes effect at the next lookup; one already reading keeps the path it copied.
void SetKeychainFile(const char* path) {
  std::lock_guard<std::mutex> g(g_lock);
  g_set = true;
  g_path = path ? path : "";
}

void ResetKeychainFile() {
  std::lock_guard<std::mutex> g(g_lock);
  g_set = false;
  g_path.clear();
}

}  // namespace macos
