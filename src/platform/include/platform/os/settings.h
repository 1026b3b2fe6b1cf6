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

// The current value of a setting as text; an unknown key gives the empty text.
// Code reads a known setting through its typed accessor below instead.
std::string Setting(const char* key);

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

// One typed accessor per row of settings_table.inc, e.g. ManagementHost().
// A String setting gives its text as found. An Integer setting whose value is
// empty or not a whole decimal number gives its built-in default.
namespace settings {

using String = std::string;
using Integer = long;

#define QIR_SETTING(accessor, key, type, builtin, description) type accessor();
#include "platform/os/settings_table.inc"
#undef QIR_SETTING

}  // namespace settings
}  // namespace qir
