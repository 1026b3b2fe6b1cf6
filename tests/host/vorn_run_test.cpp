// The host program with the plug-in's own bundle, run as the Installer runs
// it: a run that fails before the repository ends on the error pane with its
// fixed texts, the cause in the log, Continue ends the Installer and the work
// directory is removed at exit.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunHost(const testsupport::FixtureDir& dir, const std::string& args) {
  Result r;
  std::string err = dir.file("stderr.txt");
  r.status = testsupport::Run(std::string(MIVRA_HOST) + " --home " + ShellQuote(dir.path()) + " " + args +
                                  " " + ShellQuote(VORN_BUNDLE) + " 2>" + ShellQuote(err),
                              &r.out);
  r.err = testsupport::ReadFileOrEmpty(err);
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VornRunTest, FailuresEndOnTheErrorPaneAndContinueEndsTheInstaller) {
  struct Case {
    const char* name;
    bool token;
    const char* cause;
  };
  for (const Case& c :
       {Case{"no management server", true, "Error getting token-related data: Invalid channel"},
        Case{"no token", false, "Token not found"}}) {
    SCOPED_TRACE(c.name);
    testsupport::FixtureDir dir(c.token ? "with_token" : "without_token");
    std::string package = dir.file("Setup.pkg");
    // "secret7" as the token, made by the block's own writer.
    std::string segments = "[{\"junk\": 8192, \"seed\": 9}" +
                           std::string(c.token ? ", {\"block\": \"73656372657437\"}" : "") + "]";
    testsupport::WriteFile(dir.file("spec.json"),
                           "[{\"path\": \"" + package + "\", \"segments\": " + segments + "}]");
    testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/pkg_token.py") + " make " +
                           ShellQuote(dir.file("spec.json")));
    Result r = RunHost(dir, "--renderer transcript --auto --package " + ShellQuote(package) +
                                " --languages en-US --path-delay 100 --watchdog 30");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "The download failed.")) << r.out;
    EXPECT_TRUE(Has(r.out, "Some downloads have failed. Please contact your administrator for help."))
        << r.out;
    EXPECT_TRUE(Has(r.err, c.cause)) << r.err;
    EXPECT_FALSE(Has(r.err + r.out, "secret7"));
    // The exit handlers ran: the work directory is gone.
    struct stat st;
    EXPECT_NE(lstat("/tmp/mivra_install", &st), 0);
  }
}

}  // namespace
