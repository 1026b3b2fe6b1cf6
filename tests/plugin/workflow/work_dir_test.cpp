// The work directory /tmp/mivra_install: the seven results of its
// preparation for the entries a run may find, the removal at exit marked
// only for a usable directory, the lock held from the start against another
// run in a process of its own (and taken over from a killed one), and the
// look at the process's own descriptors for another holder of the lock
// file, which asks only for the descriptors that are open.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include "plugin/workflow/work_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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
  LogObject m_log{LogObject::kDebug};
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

// Whether some open file description other than ours holds the lock.
bool LockedByUs() {
  int other = open(kWorkLockFile, O_RDWR | O_CLOEXEC);
  if (other < 0) return false;
  bool held = flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(other);
  return held;
}

TEST_F(WorkDirTest, TheDirectoryIsPrivateAndItsLockHeldAtOnce) {
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "made" : "found without a lock file");
    Clean();
    resetWorkDirForTesting();
    if (!fresh) {
      ASSERT_EQ(mkdir(kWorkDirectory, 0700), 0);
    }
    ASSERT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirReady);
    struct stat st;
    ASSERT_EQ(lstat(kWorkDirectory, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(kWorkLockFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(workDirLockDescriptor(), 0);
    EXPECT_TRUE(LockedByUs());
    clearWorkDirectory();
    EXPECT_FALSE(Exists());
    EXPECT_EQ(workDirLockDescriptor(), -1);
  }
}

// Another run in a process of its own: it prepares the directory, reports
// through a pipe and then waits until told to end, removing the directory
// at its end unless it was killed.
class OtherRun {
 public:
  explicit OtherRun(bool killed) : m_killed(killed) {
    if (pipe(m_ready) != 0 || pipe(m_end) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      resetWorkDirForTesting();
      char code = static_cast<char>(prepareWorkDir(nullptr, nullptr));
      if (write(m_ready[1], &code, 1) != 1) _exit(1);
      char c;
      if (read(m_end[0], &c, 1) != 1) _exit(1);
      if (c == 'e') clearWorkDirectory();
      _exit(0);
    }
    char code = -1;
    if (m_pid > 0 && read(m_ready[0], &code, 1) == 1) m_code = code;
  }
  ~OtherRun() { End(); }
  // The other run's result of prepareWorkDir (-1: it did not run).
  int code() const { return m_code; }
  void End() {
    if (m_pid <= 0) return;
    char c = m_killed ? 'k' : 'e';
    if (write(m_end[1], &c, 1) != 1) kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    for (int fd : {m_ready[0], m_ready[1], m_end[0], m_end[1]}) close(fd);
  }

 private:
  bool m_killed;
  pid_t m_pid = -1;
  int m_ready[2] = {-1, -1};
  int m_end[2] = {-1, -1};
  int m_code = -1;
};

TEST_F(WorkDirTest, AnotherRunsDirectoryIsLeftAlone) {
  {
    OtherRun other(false);
    ASSERT_EQ(other.code(), kWorkDirReady);
    testsupport::WriteFile(std::string(kWorkDirectory) + "/korv_agent", "the other run's package");
    // Found while the other run holds the lock: already running, nothing
    // marked for removal, nothing removed at our exit.
    EXPECT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirAlreadyRunning);
    EXPECT_FALSE(workDirRemovalRegistered());
    clearWorkDirectory();
    EXPECT_EQ(testsupport::ReadFileOrEmpty(std::string(kWorkDirectory) + "/korv_agent"),
              "the other run's package");
    // Its end removes its directory.
    other.End();
    EXPECT_FALSE(Exists());
  }
  // A run that was killed leaves its lock file, which nobody holds: taken over.
  OtherRun killed(true);
  ASSERT_EQ(killed.code(), kWorkDirReady);
  killed.End();
  ASSERT_TRUE(Exists());
  EXPECT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirReady);
  EXPECT_TRUE(workDirRemovalRegistered());
  EXPECT_TRUE(LockedByUs());
}

// Another process starts and ends runs back to back, each removing the
// directory and its lock file at its end: whatever moment a preparation
// meets, it finds the installation running or the directory ready, never a
// lock file that vanished between two of its looks reported as a failure.
TEST_F(WorkDirTest, ARunEndingMeanwhileIsNoFailure) {
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char c;
    while (read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
      resetWorkDirForTesting();
      if (prepareWorkDir(nullptr, nullptr) == kWorkDirReady) clearWorkDirectory();
    }
    _exit(0);
  }
  close(stop[0]);
  int other = 0;
  for (int i = 0; i < 5000 && other == 0; ++i) {
    resetWorkDirForTesting();
    int error = 0;
    WorkDirResult code = prepareWorkDir(nullptr, &error);
    if (code == kWorkDirReady) {
      clearWorkDirectory();
    } else if (code != kWorkDirAlreadyRunning) {
      other = code;
      ADD_FAILURE() << "round " << i << ": result " << code << ", " << strerror(error);
    }
  }
  close(stop[1]);
  waitpid(pid, nullptr, 0);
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

// Run on its own under strace by the test below: one preparation that finds
// a lock file and looks at the process's descriptors.
TEST_F(WorkDirTest, DISABLED_PreparationThatFindsALockFile) {
  ASSERT_EQ(mkdir(kWorkDirectory, 0700), 0);
  ASSERT_TRUE(testsupport::WriteFile(kWorkLockFile, ""));
  EXPECT_EQ(prepareWorkDir(&m_log, nullptr), kWorkDirReady);
}

// With a high open-file limit (a million is common in containers) the look
// asks for the paths of the open descriptors only, not of every number
// below the limit.
TEST_F(WorkDirTest, TheLookAtTheDescriptorsAsksOnlyForOpenOnes) {
  if (testsupport::Run("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t high = std::min<rlim_t>(limit.rlim_max, 1 << 20);
  if (high < 10000) GTEST_SKIP() << "the hard open-file limit is too low to tell";
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  testsupport::TempDir tmp;
  const std::string trace = tmp.file("trace");
  // The leak check of a sanitizer build cannot run under a tracer.
  const std::string command =
      "ulimit -n " + std::to_string(high) +
      " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq"
      " -e trace=readlink,readlinkat -o " +
      trace + " " + self +
      " --gtest_also_run_disabled_tests"
      " --gtest_filter=WorkDirTest.DISABLED_PreparationThatFindsALockFile >/dev/null 2>&1";
  EXPECT_EQ(testsupport::Run(command), 0);
  const std::string calls = testsupport::RunOrFail("grep -c '\"/proc/self/fd/' " + trace + " || true");
  const long count = std::stol(calls);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 1000) << "limit " << high;
}

}  // namespace
