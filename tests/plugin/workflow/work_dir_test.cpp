// The work directory /tmp/mivra_install: the seven results of its
// preparation for the entries a run may find, the removal at exit marked
// only for a usable directory, and the scan of the descriptors for another
// holder of the lock file.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include "plugin/workflow/work_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "macos/NSFileManager.h"
#include "macos/syslog.h"
#include "plugin/log/log_object.h"
#include "testsupport/testsupport.h"

namespace {

const uid_t kOtherUser = 65534;

class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    resetWorkDirForTesting();
    macos::ClearCapturedLog();
  }
  void TearDown() override {
    resetWorkDirForTesting();
    Clean();
  }
  static void Clean() {
    // The entry itself, whatever it is (a link is not followed).
    NSFileManager::defaultManager()->removeItemAtPath(kWorkDirectory);
  }
  static bool Exists() {
    struct stat st;
    return lstat(kWorkDirectory, &st) == 0;
  }
  LogObject m_log{1};
};

TEST_F(WorkDirTest, ResultsForWhatIsFound) {
  testsupport::TempDir elsewhere;
  const std::string target = elsewhere.path();
  struct Case {
    const char* name;
    std::function<void()> make;  // what lies at the path before the run
    bool needsRoot;
    int code;
    int error;  // the system error handed back
  };
  const std::vector<Case> cases = {
      {"nothing yet", [] {}, false, kWorkDirReady, 0},
      {"own directory", [] { mkdir(kWorkDirectory, 0700); }, false, kWorkDirReady, 0},
      {"own directory with a free lock file",
       [] {
         mkdir(kWorkDirectory, 0700);
         testsupport::WriteFile(kWorkLockFile, "");
       },
       false, kWorkDirReady, 0},
      {"own link to a directory", [&] { symlink(target.c_str(), kWorkDirectory); }, false, kWorkDirUnusable,
       ENOTDIR},
      {"own file", [] { testsupport::WriteFile(kWorkDirectory, "x"); }, false, kWorkDirUnusable, ENOTDIR},
      {"own directory, mode 0777",
       [] {
         mkdir(kWorkDirectory, 0700);
         chmod(kWorkDirectory, 0777);
       },
       false, kWorkDirUnusable, EPERM},
      {"own directory, group-writable",
       [] {
         mkdir(kWorkDirectory, 0700);
         chmod(kWorkDirectory, 0720);
       },
       false, kWorkDirUnusable, EPERM},
      {"another user's directory",
       [] {
         mkdir(kWorkDirectory, 0700);
         chown(kWorkDirectory, kOtherUser, kOtherUser);
       },
       true, kWorkDirOtherOwner, 0},
      {"another user's link to our directory",
       [&] {
         symlink(target.c_str(), kWorkDirectory);
         lchown(kWorkDirectory, kOtherUser, kOtherUser);
       },
       true, kWorkDirOtherOwner, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    Clean();
    resetWorkDirForTesting();
    c.make();
    int error = -1;
    EXPECT_EQ(prepareWorkDir(&m_log, &error), c.code);
    EXPECT_EQ(error, c.error);
    // Only a usable directory is removed at exit; anything else stays.
    EXPECT_EQ(workDirRemovalRegistered(), c.code == kWorkDirReady);
    clearWorkDirectory();
    EXPECT_EQ(Exists(), c.code != kWorkDirReady);
  }
}

TEST_F(WorkDirTest, FreshDirectoryIsPrivateAndHoldsNoLockFile) {
  ASSERT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirReady);
  struct stat st;
  ASSERT_EQ(lstat(kWorkDirectory, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(lstat(kWorkLockFile, &st), 0);
  EXPECT_EQ(workDirLockDescriptor(), -1);
}

TEST_F(WorkDirTest, LockFileHeldElsewhereInTheProcess) {
  ASSERT_EQ(mkdir(kWorkDirectory, 0700), 0);
  int holder = open(kWorkLockFile, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirAlreadyRunning);
  EXPECT_FALSE(workDirRemovalRegistered());
  EXPECT_GE(workDirLockDescriptor(), 0);
  // Every descriptor with a path was logged, the holder among them.
  bool seen = false;
  for (const auto& r : macos::CapturedLog())
    if (r.text.find(std::to_string(holder) + " /tmp/mivra_install/lock") != std::string::npos) seen = true;
  EXPECT_TRUE(seen);
  clearWorkDirectory();
  EXPECT_TRUE(Exists());
  EXPECT_EQ(workDirLockDescriptor(), -1);
  close(holder);

  // Let go of, the same lock file is ours.
  EXPECT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirReady);
  EXPECT_TRUE(workDirRemovalRegistered());
}

TEST_F(WorkDirTest, LockStepsThatFail) {
  // A lock file that is a dangling link: no canonical path.
  ASSERT_EQ(mkdir(kWorkDirectory, 0700), 0);
  ASSERT_EQ(symlink("/nonexistent/lock", kWorkLockFile), 0);
  int error = 0;
  EXPECT_EQ(prepareWorkDir(&m_log, &error), kWorkDirCannotCanonize);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(workDirRemovalRegistered());

  // A link to a real file: canonical, but it is not opened through the link.
  unlink(kWorkLockFile);
  testsupport::TempDir other;
  testsupport::WriteFile(other.file("real"), "");
  ASSERT_EQ(symlink(other.file("real").c_str(), kWorkLockFile), 0);
  EXPECT_EQ(prepareWorkDir(&m_log, &error), kWorkDirCannotOpenLock);
  EXPECT_EQ(error, ELOOP);
  EXPECT_FALSE(workDirRemovalRegistered());
}

}  // namespace
