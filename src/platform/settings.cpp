/*
 * Looks up a named setting in three places, in order: an environment variable, the settings file
 * and the built-in table. The file is read on the first lookup that gets past the environment and
 * is then kept in a map under a lock. ReloadSettings() only marks that map stale.
 */
#include "platform/settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace qir {
namespace {

const SettingInfo kTable[] = {
#define QIR_SETTING(k, d, doc) {k, d, doc},
#include "platform/settings_table.inc"
#undef QIR_SETTING
    {nullptr, nullptr, nullptr}};

std::mutex g_lock;
bool g_loaded = false;
std::map<std::string, std::string> g_file;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

void LoadFileLocked() {
  // Set before reading, so a missing file is not tried again until a reload. The caller must hold
  // g_lock.
  g_loaded = true;
  g_file.clear();
  const char* path = getenv("MIVRA_SETTINGS_FILE");
  std::ifstream f(path && *path ? path : "/etc/mivra-live-installer.conf");
  std::string line;
  while (f && std::getline(f, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so "a = b=c" stores "b=c" under "a". A repeated key keeps its last
    // value.
    g_file[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
}

// For example, "net.time-out" becomes MIVRA_NET_TIME_OUT.
std::string EnvName(const char* key) {
  std::string n = "MIVRA_";
  for (const char* p = key; *p; ++p) {
    char c = *p;
    n += (c == '.' || c == '-') ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return n;
}

}  // namespace

std::string Setting(const char* key) {
  if (!key) return std::string();
  // A variable that is set but empty still wins over the file and the table.
  if (const char* env = getenv(EnvName(key).c_str())) return env;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_loaded) LoadFileLocked();
    auto it = g_file.find(key);
    if (it != g_file.end()) return it->second;
  }
  for (const SettingInfo* s = kTable; s->key; ++s) {
    if (strcmp(s->key, key) == 0) return s->builtin;
  }
  return std::string();
}

long SettingNumber(const char* key, long fallback) {
  std::string v = Setting(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  // Trailing characters reject the whole value, so "12x" gives the fallback.
  if (!end || *end != '\0') return fallback;
  return n;
}

void ReloadSettings() {
  std::lock_guard<std::mutex> g(g_lock);
  g_loaded = false;
}

const SettingInfo* SettingsTable() { return kTable; }

}  // namespace qir
