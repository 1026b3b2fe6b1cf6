// Settings: built-in values, the settings file and the environment, in that order.
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testsupport/testsupport.h"

TEST(Settings, BuiltinFileAndEnvironmentInThatOrderOfStrength) {
  testsupport::TempDir dir;
  std::string conf = dir.file("s.conf");
  ASSERT_TRUE(testsupport::WriteFile(conf, "# comment\n management.port = 8443 \nbogus line\nmanagement.path=/x\n"));
  setenv("MIVRA_SETTINGS_FILE", conf.c_str(), 1);
  qir::ReloadSettings();
  EXPECT_EQ(qir::Setting("management.host"), "127.0.0.1");  // built-in
  EXPECT_EQ(qir::SettingNumber("management.port", 0), 8443);  // file
  setenv("MIVRA_MANAGEMENT_PATH", "/env", 1);
  EXPECT_EQ(qir::Setting("management.path"), "/env");  // environment wins
  unsetenv("MIVRA_MANAGEMENT_PATH");
  EXPECT_EQ(qir::Setting("management.path"), "/x");
  EXPECT_EQ(qir::Setting("no.such.key"), "");
  EXPECT_EQ(qir::SettingNumber("management.host", -7), -7);  // not a number
  unsetenv("MIVRA_SETTINGS_FILE");
  qir::ReloadSettings();
}
