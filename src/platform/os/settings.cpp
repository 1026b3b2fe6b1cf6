// The settings: the environment and the settings file read over the built-in
// defaults, and the typed accessors of the settings table.
#include "platform/os/settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace qir {
namespace {

// The built-in default as the table's text: a String default is already one,
// an Integer default is spelt as written.
#define QIR_SETTING_TEXT_String(builtin) builtin
#define QIR_SETTING_TEXT_Integer(builtin) #builtin

const SettingInfo kTable[] = {
#define QIR_SETTING(accessor, key, type, builtin, description) \
  {key, QIR_SETTING_TEXT_##type(builtin), description},
#include "platform/os/settings_table.inc"
#undef QIR_SETTING
    {nullptr, nullptr, nullptr}};

#undef QIR_SETTING_TEXT_String
#undef QIR_SETTING_TEXT_Integer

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
    g_file[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
}

std::string EnvName(const char* key) {
  std::string n = "MIVRA_";
  for (const char* p = key; *p; ++p) {
    char c = *p;
    n += (c == '.' || c == '-') ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return n;
}

// The value the environment or the settings file gives the key; false when
// neither names it.
bool Override(const char* key, std::string* value) {
  if (const char* env = getenv(EnvName(key).c_str())) {
    *value = env;
    return true;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_loaded) LoadFileLocked();
  auto it = g_file.find(key);
  if (it == g_file.end()) return false;
  *value = it->second;
  return true;
}

std::string ReadString(const char* key, const char* builtin) {
  std::string v;
  return Override(key, &v) ? v : std::string(builtin);
}

long ReadInteger(const char* key, long builtin) {
  std::string v;
  if (!Override(key, &v) || v.empty()) return builtin;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  if (!end || *end != '\0') return builtin;
  return n;
}

}  // namespace

std::string Setting(const char* key) {
  if (!key) return std::string();
  std::string v;
  if (Override(key, &v)) return v;
  for (const SettingInfo* s = kTable; s->key; ++s) {
    if (strcmp(s->key, key) == 0) return s->builtin;
  }
  return std::string();
}

void ReloadSettings() {
  std::lock_guard<std::mutex> g(g_lock);
  g_loaded = false;
}

const SettingInfo* SettingsTable() { return kTable; }

namespace settings {

#define QIR_SETTING(accessor, key, type, builtin, description) \
  type accessor() { return Read##type(key, builtin); }
#include "platform/os/settings_table.inc"
#undef QIR_SETTING

}  // namespace settings
}  // namespace qir
