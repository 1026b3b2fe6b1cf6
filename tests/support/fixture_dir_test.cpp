// The fixture folders of the test support: a second process running the
// same test (a second test run of one build tree) gets a folder of its own
// and leaves the first one's material alone; a folder whose holder has ended
// is emptied when it is used again.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;

// Set in the copy of this test that the test starts: the file where that
// copy writes the path of its fixture folder.
const char* const kChildReport = "QIR_FIXTURE_DIR_CHILD_REPORT";

std::string ThisProgram() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Runs this test once more in a process of its own; the path of its folder.
std::string RunSecondProcess(const std::string& report) {
  const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(me->test_suite_name()) + "." + me->name();
  testsupport::RunOrFail(std::string(kChildReport) + "=" + ShellQuote(report) + " " +
                         ShellQuote(ThisProgram()) + " --gtest_filter=" + ShellQuote(filter) + " >/dev/null");
  return testsupport::ReadFileOrEmpty(report);
}

TEST(FixtureDirTest, SecondProcessOfTheSameTestGetsAFolderOfItsOwn) {
  testsupport::FixtureDir dir("material");
  if (const char* report = getenv(kChildReport)) {
    ASSERT_TRUE(testsupport::WriteFile(dir.file("second"), "second process"));
    ASSERT_TRUE(testsupport::WriteFile(report, dir.path()));
    return;
  }
  ASSERT_TRUE(testsupport::WriteFile(dir.file("first"), "first process"));
  testsupport::TempDir scratch;
  const std::string second = RunSecondProcess(scratch.file("report"));
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, dir.path());
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("first")), "first process");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(second + "/second"), "second process");

  // That process has ended: the next one may take its folder again (it
  // does unless a test run beside this one took it first), emptied.
  ASSERT_TRUE(testsupport::WriteFile(second + "/stale", "left by the second process"));
  const std::string third = RunSecondProcess(scratch.file("report"));
  EXPECT_NE(third, dir.path());
  if (third == second) EXPECT_EQ(access((third + "/stale").c_str(), F_OK), -1);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("first")), "first process");
}

}  // namespace
