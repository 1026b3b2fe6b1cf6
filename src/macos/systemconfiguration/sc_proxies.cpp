// The proxy dictionary of the network configuration, read from the
// proxy-settings file or the environment's https_proxy.

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "macos/SystemConfiguration.h"

namespace {

// Builds a new dictionary of proxy settings on each call, from one of two sources. ConfiguredPath
// picks the source: a non-empty path leads to FromFile, an empty one to FromEnvironment, and the
// environment does not step in for a file that fails. Both parsers collect their pairs in an
// Entries object, whose Make turns them into the dictionary that the caller must release. The
// mutex covers only the path override, so reading and parsing run without it.
std::mutex g_lock;
// Kept apart from g_path because an empty path is a setting too: it overrides
// MIVRA_PROXY_SETTINGS_FILE and selects https_proxy.
bool g_set = false;
std::string g_path;

constexpr size_t kMaxFileSize = 1 << 20;

std::string ConfiguredPath() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_set) return g_path;
  const char* env = getenv("MIVRA_PROXY_SETTINGS_FILE");
  return env ? env : "";
}

// The carriage return is in the set so that lines ending in CR LF parse like plain ones. For two
// spaces, "HTTPSPort" and "\r", b is 2 and e is 10, which keeps 9 characters.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool EndsWith(const std::string& s, const char* suffix) {
  std::string x(suffix);
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// A whole decimal number within 64 bits.
bool ParseInteger(const std::string& text, long long* out) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // strtoll leaves errno alone on success, so an old ERANGE has to be cleared first.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  *out = v;
  return true;
}

// Owns one reference to each value and releases it at scope end, early returns included. The
// dictionary retains the values itself and so outlives this object.
struct Entries {
  std::vector<std::pair<std::string, CFTypeRef>> values;
  ~Entries() {
    for (auto& v : values) CFRelease(v.second);
  }
  void AddString(const std::string& key, const std::string& value) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                            static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false);
    if (s) values.emplace_back(key, s);
  }
  void AddNumber(const std::string& key, long long v) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &v);
    if (n) values.emplace_back(key, n);
  }
  CFDictionaryRef Make() {
    if (values.empty()) return nullptr;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (!d) return nullptr;
    for (auto& v : values) {
      CFStringRef key = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(v.first.data()),
                                                static_cast<CFIndex>(v.first.size()), kCFStringEncodingUTF8,
                                                false);
      if (!key) continue;
      // Setting replaces, so when a file gives a key twice, the later line wins.
      CFDictionarySetValue(d, key, v.second);
      CFRelease(key);
    }
    return d;
  }
};

CFDictionaryRef FromFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::string text;
  char buf[4096];
  size_t n;
  bool tooBig = false;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    // Checked after the append: a file of exactly 1048576 bytes still passes.
    if (text.size() > kMaxFileSize) {
      tooBig = true;
      break;
    }
  }
  bool failed = ferror(f) != 0;
  fclose(f);
  if (tooBig || failed) return nullptr;
  Entries entries;
  size_t at = 0;
  // A last line without a newline is read as well: for "A=1", end becomes 3 and at 4, which ends
  // the loop.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so "Key = a=b" gives the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key.empty()) continue;
    long long number;
    if ((EndsWith(key, "Enable") || EndsWith(key, "Port")) && ParseInteger(value, &number))
      entries.AddNumber(key, number);
    else
      entries.AddString(key, value);
  }
  return entries.Make();
}

// https_proxy: [http://][user[:ignored]@]host[:port][/...]
CFDictionaryRef FromEnvironment() {
  const char* env = getenv("https_proxy");
  if (!env || !*env) return nullptr;
  std::string v = env;
  if (v.compare(0, 7, "http://") == 0) {
    v = v.substr(7);
  } else if (v.find("://") != std::string::npos) {
    return nullptr;
  }
  // The path goes first, so that an '@' or ':' in it cannot be mistaken for a separator.
  v = v.substr(0, v.find('/'));
  std::string user;
  size_t atSign = v.rfind('@');
  if (atSign != std::string::npos) {
    user = v.substr(0, atSign);
    user = user.substr(0, user.find(':'));  // a password here is never taken
    v = v.substr(atSign + 1);
  }
  std::string host, port;
  // Brackets shield the colons of an IPv6 address: "[::1]:3128" gives host "::1" and port "3128".
  if (!v.empty() && v[0] == '[') {
    size_t close = v.find(']');
    if (close == std::string::npos) return nullptr;
    host = v.substr(1, close - 1);
    std::string rest = v.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return nullptr;
      port = rest.substr(1);
    }
  } else {
    size_t colon = v.find(':');
    host = v.substr(0, colon);
    if (colon != std::string::npos) port = v.substr(colon + 1);
  }
  if (host.empty()) return nullptr;
  Entries entries;
  entries.AddNumber("HTTPSEnable", 1);
  entries.AddString("HTTPSProxy", host);
  if (!port.empty()) {
    long long p;
    // A bad port voids the whole setting instead of leaving only the port out; "host:" with
    // nothing after the colon counts as no port.
    if (!ParseInteger(port, &p) || p < 1 || p > 65535) return nullptr;
    entries.AddNumber("HTTPSPort", p);
  }
  if (!user.empty()) entries.AddString("HTTPSUser", user);
  return entries.Make();
}

}  // namespace

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef) {
  try {
    std::string path = ConfiguredPath();
    return path.empty() ? FromEnvironment() : FromFile(path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace macos {

void SetProxySettingsFile(const std::string& path) {
  std::lock_guard<std::mutex> g(g_lock);
  g_set = true;
  g_path = path;
}

void ResetProxySettingsFile() {
  std::lock_guard<std::mutex> g(g_lock);
  g_set = false;
  g_path.clear();
}

}  // namespace macos
