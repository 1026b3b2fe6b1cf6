// Bundles found from an address in their code, the main bundle, their
// localizations and their localized strings.

#include "macos/NSBundle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "macos/CoreFoundation.h"

namespace {

// An Info.plist larger than this is not read (they are a few hundred bytes).
constexpr size_t kMaxPlistSize = 64 * 1024;

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives
// ".".
std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file that cannot be opened gives empty text, in which the plist searches then find no key.
std::string ReadSmallFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0 || out.size() + static_cast<size_t>(n) > kMaxPlistSize) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// Guards g_bundles, so that two threads asking for one folder at the same time get the same
// object.
std::mutex g_lock;
// Bundles are never freed: callers keep plain pointers to them.
std::map<std::string, NSBundle*>* g_bundles = new std::map<std::string, NSBundle*>;

}  // namespace

namespace macos {

namespace {

// Where the value after <key>key</key> begins (blanks skipped); npos when the key is missing.
size_t ValueAfterKey(const std::string& plist, const std::string& key) {
  // A plain text search for the first such tag; the XML is not parsed, so nesting is not
  // considered.
  std::string tag = "<key>" + key + "</key>";
  size_t at = plist.find(tag);
  if (at == std::string::npos) return std::string::npos;
  return plist.find_first_not_of(" \t\r\n", at + tag.size());
}

}  // namespace

// Writes *out only on success. The text between the tags is copied as it stands, with entities
// such as &amp; left undecoded.
bool PlistString(const std::string& plist, const std::string& key, std::string* out) {
  size_t begin = ValueAfterKey(plist, key);
  if (begin == std::string::npos || plist.compare(begin, 8, "<string>") != 0) return false;
  size_t end = plist.find("</string>", begin + 8);
  if (end == std::string::npos) return false;
  *out = plist.substr(begin + 8, end - begin - 8);
  return true;
}

// Appends to *out without clearing it. An array with no entries still returns true, which is
// different from a missing key.
bool PlistStringArray(const std::string& plist, const std::string& key, std::vector<std::string>* out) {
  size_t begin = ValueAfterKey(plist, key);
  if (begin == std::string::npos || plist.compare(begin, 7, "<array>") != 0) return false;
  size_t end = plist.find("</array>", begin);
  if (end == std::string::npos) return false;
  for (size_t pos = begin;;) {
    size_t s = plist.find("<string>", pos);
    // An entry beyond this array's end tag belongs to some later value and must not be picked up.
    if (s == std::string::npos || s > end) break;
    size_t e = plist.find("</string>", s);
    if (e == std::string::npos || e > end) break;
    out->push_back(plist.substr(s + 8, e - s - 8));
    // Steps over "</string>", which is 9 characters long, to look for the next entry.
    pos = e + 9;
  }
  return true;
}

}  // namespace macos

NSBundle::NSBundle(const std::string& path) : m_path(path) {
  std::string contents = path + "/Contents/Resources";
  m_resources = IsDirectory(contents) ? contents : path;
}

NSBundle* NSBundle::bundleWithPath(const std::string& path) {
  char real[PATH_MAX];
  // Resolving links and ".." first gives every spelling of a folder the same map key, and so the
  // same bundle.
  if (!realpath(path.c_str(), real) || !IsDirectory(real)) return nullptr;
  std::lock_guard<std::mutex> g(g_lock);
  // The look-up inserts a null entry for a new folder; the reference lets the next line fill it in
  // under the same lock.
  NSBundle*& b = (*g_bundles)[real];
  if (!b) b = new NSBundle(real);
  return b;
}

NSBundle* NSBundle::bundleForAddress(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return nullptr;
  char real[PATH_MAX];
  std::string file;
  if (realpath(info.dli_fname, real))
    file = real;
  else if (realpath("/proc/self/exe", real))  // the program, named as it was started
    file = real;
  else
    return nullptr;
  // For /x/P.bundle/Contents/MacOS/P the folder is /x/P.bundle/Contents/MacOS, and three steps up
  // from the file lead to /x/P.bundle. Only the names MacOS and Contents are compared, not the
  // .bundle ending.
  std::string folder = Parent(file);
  // <name>.bundle/Contents/MacOS/<program>
  if (BaseName(folder) == "MacOS" && BaseName(Parent(folder)) == "Contents")
    return bundleWithPath(Parent(Parent(folder)));
  return bundleWithPath(folder);
}

NSBundle* NSBundle::mainBundle() {
  CFURLRef url = CFBundleCopyBundleURL(CFBundleGetMainBundle());
  if (!url) return nullptr;
  UInt8 path[PATH_MAX];
  Boolean ok = CFURLGetFileSystemRepresentation(url, false, path, sizeof path);
  CFRelease(url);
  // Going through bundleWithPath makes this the same object that a look-up by path or address
  // gives for the folder.
  return ok ? bundleWithPath(reinterpret_cast<const char*>(path)) : nullptr;
}

std::vector<std::string> NSBundle::localizations() const {
  std::vector<std::string> declared;
  // A declared list wins even when it is empty; the .lproj folders count only when the key is
  // missing or malformed.
  if (macos::PlistStringArray(ReadSmallFile(m_path + "/Contents/Info.plist"), "CFBundleLocalizations",
                              &declared))
    return declared;
  return macos::LocalizationFolders(m_resources);
}

std::vector<std::string> NSBundle::preferredLocalizations() const {
  std::vector<std::string> available = localizations();
  std::string best = macos::BestLocalization(available, macos::PreferredLanguages());
  // Tried only when no preferred language matches, so a bundle without "en" may end up with no
  // localization.
  if (best.empty()) best = macos::BestLocalization(available, {"en"});
  if (best.empty()) return {};
  return {best};
}

namespace {

// A new string of UTF-8 text; null for text that is not UTF-8 (or no memory).
CFStringRef NewText(const std::string& text) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

}  // namespace

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  // Refers to one of the arguments, so it is valid only during this call; the returns copy it.
  const std::string& fallback = value.empty() ? key : value;
  if (key.empty()) return value;
  CFBundleRef tables;
  {
    // The lock covers only the creation. Once set, m_tables is neither replaced nor released, so
    // the copied pointer can be used after unlocking. A failed creation leaves it null, and the
    // next call tries again.
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_tables) {
      CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr,
                                                             reinterpret_cast<const UInt8*>(m_path.c_str()),
                                                             static_cast<CFIndex>(m_path.size()), true);
      if (url) {
        m_tables = CFBundleCreate(nullptr, url);
        CFRelease(url);
      }
    }
    tables = m_tables;
  }
  if (!tables) return fallback;
  CFStringRef k = NewText(key);
  CFStringRef t = table.empty() ? nullptr : NewText(table);
  // A null t is right for an empty table name, meaning the default table, but for a named table it
  // means the conversion failed.
  if (!k || (!table.empty() && !t)) {
    if (k) CFRelease(k);
    return fallback;
  }
  // Given the key object as its value, the look-up answers that very object
  // for a missing key.
  CFStringRef found = CFBundleCopyLocalizedString(tables, k, k, t);
  std::string text = fallback;
  // Compares pointers, not texts: getting k back means the key is missing, and then value, if not
  // empty, must win over the key.
  if (found && found != k) text = macos::StringToUTF8(found);
  // Released even when it is k, since the look-up's result carries a reference of its own besides
  // the one from NewText.
  if (found) CFRelease(found);
  CFRelease(k);
  if (t) CFRelease(t);
  return text;
}
