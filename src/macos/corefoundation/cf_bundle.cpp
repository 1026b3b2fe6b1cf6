// Bundles, their localized string tables, and the preferred languages.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <sstream>

#include "cf_object.h"
#include "macos/syslog.h"

namespace {

// A table file larger than this is refused (string tables are small).
constexpr off_t kMaxTableSize = 16 << 20;

// Turns a folder into a bundle object and looks up its translated texts. A lookup goes from
// CFBundleCopyLocalizedString to LoadTable, which on first use matches the preferred languages
// against the .lproj folders, then reads one .strings file and keeps the result in the bundle. The
// language choice and the tables are guarded by the bundle's own lock, the main bundle and its
// path by g_main_lock, the language list by g_lang_lock. Preferred languages set after a bundle
// has chosen its localization no longer affect that bundle.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// "de_DE" and "de-de" alike.
std::string Normalize(const std::string& s) {
  std::string r = Lower(s);
  std::replace(r.begin(), r.end(), '_', '-');
  return r;
}

// The language part: "de" of "de-DE", "sr" of "sr@latin".
std::string LanguageOf(const std::string& normalized) {
  size_t end = normalized.find_first_of("-@");
  return normalized.substr(0, end);
}

// Folder names of old bundles.
std::string LegacyName(const std::string& name) {
  // The names are matched with their capitals, so callers pass a folder name here before Normalize
  // lowers it.
  static const char* const names[][2] = {{"English", "en"},  {"German", "de"},  {"French", "fr"},
                                         {"Japanese", "ja"}, {"Spanish", "es"}, {"Italian", "it"},
                                         {"Dutch", "nl"}};
  for (const auto& n : names)
    if (name == n[0]) return n[1];
  return name;
}

std::vector<std::string> Localizations(const std::string& resources) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(resources.c_str()), closedir);  // closed on every way out
  DIR* d = dir.get();
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    const std::string suffix = ".lproj";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::string lang = name.substr(0, name.size() - suffix.size());
      if (IsDirectory(resources + "/" + name)) out.push_back(lang);
    }
  }
  // readdir gives no fixed order. Sorting makes Match pick the same folder on each run, and
  // capitals sort first, so "English" is taken before "en" when both exist.
  std::sort(out.begin(), out.end());
  return out;
}

// The localization that best serves one language: the same tag, then the tag
// with its trailing parts dropped ("zh-Hans-CN", "zh-Hans", "zh"), then any
// region of the same language. "" when none does.
std::string Match(const std::string& wanted, const std::vector<std::string>& available) {
  std::string w = Normalize(wanted);
  if (w.empty()) return "";
  // For "pt_BR" the tags tried are "pt-br" and "pt". If only "pt-PT" exists neither fits, and the
  // language comparison below then accepts it. The folder's own spelling is returned, since it
  // becomes part of a path.
  for (std::string tag = w;;) {
    for (const std::string& a : available)
      if (Normalize(LegacyName(a)) == tag) return a;
    size_t cut = tag.find_last_of('-');
    if (cut == std::string::npos) break;
    tag.erase(cut);
  }
  std::string lang = LanguageOf(w);
  for (const std::string& a : available)
    if (LanguageOf(Normalize(LegacyName(a))) == lang) return a;
  return "";
}

void ChooseLocalization(__CFBundle* b) {
  // The caller must hold b->lock, as LoadTable does. Once made, the choice lasts for the life of
  // the bundle, even if the preferred languages change.
  if (b->localization_chosen) return;
  std::vector<std::string> available = Localizations(b->resources);
  std::string chosen;
  for (const std::string& p : macos::PreferredLanguages()) {
    chosen = Match(p, available);
    if (!chosen.empty()) break;
  }
  if (chosen.empty()) chosen = Match("en", available);  // the development region
  b->localization = chosen;
  b->localization_chosen = true;  // only once the choice is complete
}

// Reads a regular file whole. Streams would hide running out of memory as an
// unreadable file; plain reads let it surface as an exception.
bool ReadFileLimited(const std::string& path, std::string* data, bool* too_large) {
  *too_large = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Checking the open descriptor rather than the path makes sure the file tested is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // A file of exactly 16777216 bytes still passes. A larger one returns true with data untouched,
  // so the caller stops at this file instead of trying the next candidate.
  if (st.st_size > kMaxTableSize) {
    close(fd);
    *too_large = true;
    return true;
  }
  std::string out;
  try {
    out.resize(static_cast<size_t>(st.st_size));
  } catch (...) {
    close(fd);
    throw;
  }
  size_t got = 0;
  while (got < out.size()) {
    ssize_t r = read(fd, &out[got], out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  // A file that shrank after fstat ends the loop early; this drops the unfilled zero bytes.
  out.resize(got);
  *data = std::move(out);
  return true;
}

std::shared_ptr<macos::StringsTable> LoadTable(__CFBundle* b, const std::string& table) {
  // Held through the file read too, so two threads asking for the same table load it once.
  // PreferredLanguages takes g_lang_lock under this lock, so code holding g_lang_lock must not
  // come here.
  std::lock_guard<std::mutex> g(b->lock);
  auto it = b->tables.find(table);
  if (it != b->tables.end()) return it->second;
  ChooseLocalization(b);
  auto result = std::make_shared<macos::StringsTable>();
  std::vector<std::string> candidates;
  // For "de" and table "Localizable" this tries de.lproj/Localizable.strings, then
  // Localizable.strings directly in the resources folder.
  if (!b->localization.empty())
    candidates.push_back(b->resources + "/" + b->localization + ".lproj/" + table + ".strings");
  candidates.push_back(b->resources + "/" + table + ".strings");
  for (const std::string& path : candidates) {
    std::string data;
    bool too_large;
    // A file that is absent or not a regular one moves the search on; one that is too large or
    // malformed ends it.
    if (!ReadFileLimited(path, &data, &too_large)) continue;
    std::string error;
    if (too_large) {
      macos::syslog(LOG_USER | LOG_ERR, "String table %s is too large; its texts are not used", path.c_str());
    } else if (!macos::ParseStringsFile(data, result.get(), &error)) {
      if (error == macos::kStringsOutOfMemory)
        throw std::bad_alloc();  // not kept: the next lookup reads it again
      macos::syslog(LOG_USER | LOG_ERR, "String table %s is malformed (%s); its texts are not used",
                    path.c_str(), error.c_str());
    }
    break;  // the first table found is the one used
  }
  // An empty table is kept as well when no file was found, so a missing table costs one search and
  // not one per lookup.
  b->tables[table] = result;
  return result;
}

}  // namespace

namespace macos {

std::vector<std::string> LocalizationFolders(const std::string& resources) {
  return Localizations(resources);
}

std::string BestLocalization(const std::vector<std::string>& available,
                             const std::vector<std::string>& preferred) {
  for (const std::string& p : preferred) {
    std::string chosen = Match(p, available);
    if (!chosen.empty()) return chosen;
  }
  return "";
}

}  // namespace macos

namespace {

std::mutex g_main_lock;
std::string* g_main_path = nullptr;
__CFBundle* g_main_bundle = nullptr;

std::mutex g_lang_lock;
// Kept apart from the list so that an empty list set on purpose differs from no list set.
bool g_lang_set = false;
std::vector<std::string> g_languages;

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.find_last_of('/');
  // "/opt/app/run" gives "/opt/app", and "/run" gives "/" rather than an empty path.
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

__CFBundle* MakeBundle(const std::string& path) {
  if (!IsDirectory(path)) return nullptr;
  auto* b = new __CFBundle;
  b->root = path;
  std::string contents = path + "/Contents/Resources";
  b->resources = IsDirectory(contents) ? contents : path;
  return b;
}

// "de_DE.UTF-8@euro" -> "de-DE"; "" for C and POSIX.
std::string LanguageFromLocaleName(std::string name) {
  // The cut comes first so that "C.UTF-8" is seen as "C" and gives no language.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "";
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::vector<std::string> LanguagesFromEnvironment() {
  std::vector<std::string> out;
  const char* language = getenv("LANGUAGE");
  if (language && *language) {
    std::stringstream s(language);
    std::string item;
    while (std::getline(s, item, ':')) {
      std::string l = LanguageFromLocaleName(item);
      if (!l.empty()) out.push_back(l);
    }
    if (!out.empty()) return out;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (v && *v) {
      std::string l = LanguageFromLocaleName(v);
      if (!l.empty()) out.push_back(l);
      // The first variable with a value decides even when it names no language: LC_ALL=C with
      // LANG=de_DE gives an empty list.
      break;
    }
  }
  return out;
}

}  // namespace

namespace macos {

void SetMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> g(g_main_lock);
  if (path.empty()) {
    delete g_main_path;
    g_main_path = nullptr;
  } else {
    if (!g_main_path) g_main_path = new std::string;
    *g_main_path = path;
  }
  if (g_main_bundle) CFRelease(g_main_bundle);  // holders of a reference keep theirs
  g_main_bundle = nullptr;
}

void SetPreferredLanguages(const std::vector<std::string>& languages) {
  std::lock_guard<std::mutex> g(g_lang_lock);
  g_lang_set = true;
  g_languages = languages;
}

void ResetPreferredLanguages() {
  std::lock_guard<std::mutex> g(g_lang_lock);
  g_lang_set = false;
  g_languages.clear();
}

std::vector<std::string> PreferredLanguages() {
  std::lock_guard<std::mutex> g(g_lang_lock);
  // The environment is read anew on each call until a list is set; the copy is made under the
  // lock.
  return g_lang_set ? g_languages : LanguagesFromEnvironment();
}

}  // namespace macos

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef url) {
  return macos::NoThrow<CFBundleRef>(nullptr, [&]() -> CFBundleRef {
    if (!url) return nullptr;
    return MakeBundle(url->path);
  });
}

CFBundleRef CFBundleGetMainBundle(void) {
  return macos::NoThrow<CFBundleRef>(nullptr, [&]() -> CFBundleRef {
    std::lock_guard<std::mutex> g(g_main_lock);
    // A folder that cannot be found leaves the pointer null, so the next call tries again.
    if (!g_main_bundle) g_main_bundle = MakeBundle(g_main_path ? *g_main_path : ProgramFolder());
    // Returned without a retain: the caller does not own it and must retain it to keep it past a
    // change of path.
    return g_main_bundle;
  });
}

CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef table) {
  return macos::NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    CFStringRef fallback = value ? value : key;
    // The fallback is retained because the caller must release the result whichever way it came
    // about.
    if (!bundle || !key) return fallback ? static_cast<CFStringRef>(CFRetain(fallback)) : nullptr;
    std::string name = table ? macos::StringToUTF8(table) : "Localizable";
    // The table name becomes part of a file path, so one that could lead out of the folder is
    // answered with the fallback.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
      return fallback ? static_cast<CFStringRef>(CFRetain(fallback)) : nullptr;
    std::shared_ptr<macos::StringsTable> t = LoadTable(bundle, name);
    auto it = t->find(key->units);
    if (it == t->end()) return fallback ? static_cast<CFStringRef>(CFRetain(fallback)) : nullptr;
    return macos::NewString(it->second);
  });
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  return macos::NoThrow<CFURLRef>(nullptr, [&]() -> CFURLRef {
    if (!bundle) return nullptr;
    auto* u = new __CFURL;
    u->path = bundle->root;
    return u;
  });
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  return macos::NoThrow<CFURLRef>(nullptr, [&]() -> CFURLRef {
    if (!bundle) return nullptr;
    auto* u = new __CFURL;
    u->path = bundle->resources;
    return u;
  });
}

CFArrayRef CFLocaleCopyPreferredLanguages(void) {
  return macos::NoThrow<CFArrayRef>(nullptr, [&]() -> CFArrayRef {
    std::vector<std::string> langs = macos::PreferredLanguages();
    auto* a = new __CFArray;
    for (const std::string& l : langs) {
      CFStringRef s = CFStringCreateWithCString(nullptr, l.c_str(), kCFStringEncodingUTF8);
      // The array takes over the reference from creation, so there is no release here. A name that
      // is not valid UTF-8 gives null and is left out.
      if (s) a->values.push_back(s);
    }
    return a;
  });
}
