// Settings of the installer: every value that a deployment or a test may need
// to change (server addresses, passwords, trust anchors) lives here with its
// built-in default. A value is taken from, in this order:
//   1. the environment variable MIVRA_<KEY>, KEY upper-cased with '.' -> '_'
//      (meant for tests);
//   2. the settings file named by MIVRA_SETTINGS_FILE, else
//      /etc/mivra-live-installer.conf: "key = value" lines, '#' comments;
//   3. the built-in default of settings_table.inc.
#pragma once

#include <string>

namespace qir {

// The current value of a setting; an unknown key gives the empty text.
std::string Setting(const char* key);

// The value as a number; `fallback` when it is missing or not a number.
long SettingNumber(const char* key, long fallback);

// Forgets the cached settings file so that the next lookup reads it again.
void ReloadSettings();

// Key, built-in default and description of every known setting, for the README
// and for diagnostics. Ends with an entry whose key is null.
struct SettingInfo {
  const char* key;
  const char* builtin;
  const char* description;
};
const SettingInfo* SettingsTable();

}  // namespace qir
