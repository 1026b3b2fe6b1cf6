// The host's screenshot mode with the plug-in's own bundle, driven through
// its named pipes by a python3 program: every screen's reply and snapshot,
// the tooltip box, unknown screens, two messages in one write, and reply
// paths that are no pipe of the user's refused with the files untouched.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;

TEST(ScreenshotsTest, DriverGetsEveryScreenAndUnsafePipesAreRefused) {
  testsupport::FixtureDir dir("screenshots");
  std::string out;
  int status = testsupport::Run(testsupport::PythonTool("host/tools/screenshot_driver.py") + " " +
                                    ShellQuote(MIVRA_HOST) + " " + ShellQuote(VORN_BUNDLE) + " " +
                                    ShellQuote(dir.path()) + " 2>&1",
                                &out);
  EXPECT_EQ(status, 0) << out << testsupport::ReadFileOrEmpty(dir.file("host.err"));
  EXPECT_NE(out.find("0 failed"), std::string::npos) << out;
}

}  // namespace
