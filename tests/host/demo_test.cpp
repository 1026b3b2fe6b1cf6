// scripts/demo as a user runs it: the online installation in the host
// against the python3 management server over HTTPS and a repository whose
// metadata are signed at run time; the work directory's packages carry the
// fixtures' SHA-1s and the summary shows the deployment's texts. The archive
// that Store wrote makes the second run offline, with the same packages. A
// package changed after its hash was signed ends on the error pane.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
// ctest-property: TIMEOUT 180
#include <gtest/gtest.h>

#include <regex>

#include "testsupport/testsupport.h"

namespace {

std::string Sha(const std::string& out, const std::string& name) {
  std::smatch m;
  std::regex line("([0-9a-f]{40})  " + name + "\\b");
  return std::regex_search(out, m, line) ? m[1].str() : "";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DemoTest, OnlineInstallationLeavesThePackagesOfTheFixtures) {
  std::string out;
  int status = testsupport::Run(testsupport::SourceDir() + "/scripts/demo 2>&1", &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(Sha(out, "korv_agent").empty()) << out;
  EXPECT_EQ(Sha(out, "korv_agent"), Sha(out, "korv-agent-7.2.pkg")) << out;
  EXPECT_FALSE(Sha(out, "wibm").empty()) << out;
  EXPECT_EQ(Sha(out, "wibm"), Sha(out, "wib-security-9.1.pkg")) << out;
  for (const char* name : {"postflight.plist", "tavrins_config.mdm", "step2_config.mdm"})
    EXPECT_FALSE(Sha(out, name).empty()) << name << "\n" << out;
  for (const char* line : {"All packages have been downloaded, please continue with the installation.",
                           "infoAgentVersionValue: \"7.2.0\"", "infoWib6mTitle: \"Tavrin Wib Security 9.1\"",
                           "infoVornCompanyValue: \"Example Ltd.\"", "exit 0: the section finished"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  EXPECT_FALSE(Has(out, "demo-deployment-token"));
}

TEST(DemoTest, StoredArchiveMakesTheSecondRunOffline) {
  std::string out;
  int status = testsupport::Run(testsupport::SourceDir() + "/scripts/demo 2>&1", &out);
  EXPECT_EQ(status, 0) << out;
  size_t offline = out.find("== offline run: work directory");
  ASSERT_NE(offline, std::string::npos) << out;
  std::string second = out.substr(offline);
  EXPECT_EQ(Sha(second, "korv_agent"), Sha(out, "korv-agent-7.2.pkg")) << out;
  EXPECT_EQ(Sha(second, "wibm"), Sha(out, "wib-security-9.1.pkg")) << out;
  for (const char* line :
       {"The pre-downloaded components have been found for this installation.", "/vorn_data.zip'",
        "pane 2 \"Installation Summary\" entered", "== offline run: host exit status 0"})
    EXPECT_TRUE(Has(second, line)) << line << "\n" << out;
}

TEST(DemoTest, ChangedPackageEndsOnTheErrorPane) {
  std::string out;
  int status = testsupport::Run(
      "MIVRA_DEMO_CORRUPT_WIBM=1 " + testsupport::SourceDir() + "/scripts/demo 2>&1", &out);
  EXPECT_NE(status, 0) << out;
  EXPECT_TRUE(Has(out, "GetProduct: Download of package failed")) << out;
  EXPECT_TRUE(Has(out, "The download failed.")) << out;
  EXPECT_TRUE(Has(out, "exit 3: the plug-in ended the Installer")) << out;
}

}  // namespace
