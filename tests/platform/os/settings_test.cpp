// Settings: built-in values, the settings file and the environment, in that order.
#include "platform/os/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <string>

#include "testsupport/testsupport.h"

TEST(Settings, BuiltinFileAndEnvironmentInThatOrderOfStrength) {
  testsupport::TempDir dir;
  std::string conf = dir.file("s.conf");
  ASSERT_TRUE(
      testsupport::WriteFile(conf, "# comment\n management.port = 8443 \nbogus line\nmanagement.path=/x\n"));
  setenv("MIVRA_SETTINGS_FILE", conf.c_str(), 1);
  qir::ReloadSettings();
  EXPECT_EQ(qir::Setting("management.host"), "127.0.0.1");  // built-in
  EXPECT_EQ(qir::settings::ManagementHost(), "127.0.0.1");
  EXPECT_EQ(qir::settings::ManagementPort(), 8443);  // file
  setenv("MIVRA_MANAGEMENT_PATH", "/env", 1);
  EXPECT_EQ(qir::Setting("management.path"), "/env");  // environment wins
  EXPECT_EQ(qir::settings::ManagementPath(), "/env");
  unsetenv("MIVRA_MANAGEMENT_PATH");
  EXPECT_EQ(qir::Setting("management.path"), "/x");
  EXPECT_EQ(qir::Setting("no.such.key"), "");
  unsetenv("MIVRA_SETTINGS_FILE");
  qir::ReloadSettings();
}

// An integer setting is read as a whole decimal number; anything else falls
// back to the table's default, which the text lookup spells the same way.
TEST(Settings, IntegerAccessorFallsBackToItsDefaultOnAMalformedValue) {
  EXPECT_EQ(qir::Setting("manifest.max_nesting"), "8");
  EXPECT_EQ(qir::settings::ManifestMaxNesting(), 8);
  for (const char* bad : {"", "12x", "0x10", "ten", "3 "}) {
    setenv("MIVRA_MANIFEST_MAX_NESTING", bad, 1);
    EXPECT_EQ(qir::settings::ManifestMaxNesting(), 8) << "'" << bad << "'";
  }
  setenv("MIVRA_MANIFEST_MAX_NESTING", "-3", 1);
  EXPECT_EQ(qir::settings::ManifestMaxNesting(), -3);
  unsetenv("MIVRA_MANIFEST_MAX_NESTING");
}

// The delivered passwords: the configuration password 16 letters and
// digits, the archive password 11 characters, lower-case letters and one
// underscore.
TEST(Settings, DeliveredPasswordsHaveTheirForms) {
  std::string config, archive;
  for (const qir::SettingInfo* s = qir::SettingsTable(); s->key != nullptr; ++s) {
    if (std::string(s->key) == "config.password") config = s->builtin;
    if (std::string(s->key) == "archive.password") archive = s->builtin;
  }
  EXPECT_TRUE(std::regex_match(config, std::regex("[A-Za-z0-9]{16}"))) << config;
  EXPECT_TRUE(std::regex_match(archive, std::regex("[a-z_]{11}"))) << archive;
  EXPECT_EQ(std::count(archive.begin(), archive.end(), '_'), 1) << archive;
}
