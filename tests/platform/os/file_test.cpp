// The file API on real files: handles, locks, named streams, deletion, renames, information.
// Extended attributes and descriptors are the system's own; lock conflicts are
// seen from a second process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <sys/file.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/qir_error.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_time.h"
#include "testsupport/testsupport.h"

// The lock attempts of the open, counted with their times while
// g_count_flocks is set (as the long-path tests count forks): this program's
// flock stands in for the C library's and goes to the system call itself.
std::atomic<bool> g_count_flocks{false};
// It has no lock of its own, so the flag may only be raised while a single thread calls flock. A
// user clears it first and reads it after lowering the flag.
std::vector<uint64_t> g_flock_times;

// Going to the system call directly keeps this function from calling itself. The raw call still
// gives -1 with errno set on failure, so callers see the usual flock contract. With the flag down
// nothing is recorded, and the lock works as before.
extern "C" int flock(int fd, int operation) noexcept {
  if (g_count_flocks) g_flock_times.push_back(qir_monotonic_ms());
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

using testsupport::ReadFileOrEmpty;
using testsupport::TempDir;
using testsupport::WriteFile;

// An attribute list naming one named stream.
struct StreamAttr {
  // The buffer starts uninitialised, so the empty list must be set up before the name is added.
  // The checks are EXPECT, since ASSERT returns from the function and cannot be used in a
  // constructor.
  explicit StreamAttr(const std::string& name) {
    EXPECT_EQ(qir_filename_attrs_init(list(), sizeof buf), 0);
    EXPECT_EQ(
        qir_filename_attrs_add_attr(list(), sizeof buf, QIR_FNATTR_STREAM_NAME, name.data(), name.size()), 0);
  }
  // The pointer leads into this object, so it is good only while the StreamAttr lives. The tests
  // keep it in a named local for as long as the list is used.
  _qir_filename_attrs_t_* list() { return reinterpret_cast<_qir_filename_attrs_t_*>(buf); }
  // A list with one attribute takes 16 bytes plus its data, so 300 bytes hold a name of up to 284.
  // The alignment is needed because the bytes are used as records through a cast pointer.
  alignas(8) unsigned char buf[300];
};

// Tries a real user attribute on a throwaway file in the test's own folder, because support
// depends on the file system mounted there. Callers skip their test on false instead of failing
// it.
bool XattrsWork(const std::string& dir) {
  std::string probe = dir + "/.xattr-probe";
  WriteFile(probe, "");
  bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}


// Follows one handle's position through reads, writes, seeks and a truncate. The closing read of
// the path confirms that all of it reached the file.
TEST(FileHandle, ReadWriteSeekSizeAcrossModeSwitches) {
  TempDir dir;
  std::string path = dir.file("data");
  _qir_file_t_* f = qir_file_open(path.c_str(), nullptr, QIR_FILE_READWRITE, QIR_FILE_CREATE_NEW);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qir_file_write(f, "hello world", 11), 11);
  EXPECT_EQ(qir_file_seek(f, 6, 0), 6);
  // Zero-filled, so the three bytes read below are followed by a terminator and can be compared as
  // a string.
  char buf[16] = {};
  EXPECT_EQ(qir_file_read(f, buf, 3), 3);
  EXPECT_STREQ(buf, "wor");
  // A write right after a read lands at the read position.
  EXPECT_EQ(qir_file_write(f, "LD", 2), 2);
  // The read moved the position from 6 to 9 and the two bytes "LD" filled 9 and 10, so the file is
  // "hello worLD" and did not grow.
  EXPECT_EQ(qir_file_get_size(f), 11);
  // Origin 2 counts from the end: 11 - 2 = 9. Only two bytes remain, so the read of 16 comes back
  // short with 2, and the next one gives 0.
  EXPECT_EQ(qir_file_seek(f, -2, 2), 9);
  EXPECT_EQ(qir_file_read(f, buf, 16), 2);
  EXPECT_EQ(qir_file_read(f, buf, 16), 0);  // end of file
  EXPECT_EQ(qir_file_truncate(f, 5), 0);
  // Moving by 0 from the current position reports it. It stood at 11 before the truncate and is 5
  // now, so the "!" lands right after "hello" with no gap.
  EXPECT_EQ(qir_file_seek(f, 0, 1), 5);
  EXPECT_EQ(qir_file_write(f, "!", 1), 1);
  uint64_t mtime = 0;
  int64_t size = 0;
  int attrs = 0;
  EXPECT_EQ(qir_file_get_info(f, &mtime, &size, &attrs), 0);
  // The handle is still open here, so the size already counts the "!" just written: 5 + 1 = 6.
  EXPECT_EQ(size, 6);
  EXPECT_EQ(attrs, static_cast<int>(QIR_FILE_ATTR_REGULAR));
  // The time of the file is converted before the comparison, and a difference of up to 5 either
  // way is accepted, since the clock moves on between the write and the check.
  EXPECT_LE(std::llabs(qir_filetime_to_time(mtime) - qir_get_time()), 5);
  EXPECT_EQ(qir_file_close(f), 0);
  EXPECT_EQ(ReadFileOrEmpty(path), "hello!");
}

TEST(FileHandle, DispositionsAndCreationMode) {
  TempDir dir;
  std::string path = dir.file("f");
  // The mask belongs to the whole process, so it is fixed for the mode check below and put back
  // after the loop.
  mode_t old = umask(022);
  // A null content_after marks the rows where no file exists before or after, so there is nothing
  // to compare. The refused CREATE_NEW row keeps "old", which shows that a failed open does not
  // empty the file.
  struct Case {
    uint64_t disposition;
    bool exists_before;
    bool opens;
    const char* content_after;
  } cases[] = {
      {QIR_FILE_CREATE_NEW, false, true, ""},          {QIR_FILE_CREATE_NEW, true, false, "old"},
      {QIR_FILE_CREATE_ALWAYS, true, true, ""},        {QIR_FILE_CREATE_ALWAYS, false, true, ""},
      {QIR_FILE_OPEN_EXISTING, false, false, nullptr}, {QIR_FILE_OPEN_EXISTING, true, true, "old"},
      {QIR_FILE_OPEN_ALWAYS, true, true, "old"},       {QIR_FILE_OPEN_ALWAYS, false, true, ""},
      {QIR_FILE_TRUNCATE_EXISTING, true, true, ""},    {QIR_FILE_TRUNCATE_EXISTING, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists_before ? " existing" : " new"));
    // Each row starts without the file, whatever the row before left behind.
    unlink(path.c_str());
    if (c.exists_before) {
      ASSERT_TRUE(WriteFile(path, "old"));
    }
    _qir_file_t_* f = qir_file_open(path.c_str(), nullptr, QIR_FILE_WRITE, c.disposition);
    EXPECT_EQ(f != nullptr, c.opens);
    if (!f) {
      // The only refused row with an existing file is CREATE_NEW, so EXIST belongs to it. The
      // other refusals are for a missing file and give NOENT.
      EXPECT_EQ(qir_get_last_error(), c.exists_before ? QIR_ERROR_EXIST : QIR_ERROR_NOENT);
    } else {
      qir_file_close(f);
      // Only a file made by the open itself shows the creation mode. 0600 & ~022 is still 0600,
      // because the mask takes away only group and other write bits.
      if (!c.exists_before) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u & ~022u);
      }
    }
    if (c.content_after) {
      EXPECT_EQ(ReadFileOrEmpty(path), c.content_after);
    }
  }
  umask(old);
  // The last successful open is remembered.
  char last[1024];
  qir_get_last_filename(last, sizeof last);
  EXPECT_EQ(std::string(last), path);
}

// Each statement runs in a child process that must die with "ABORT" in its error output. An access
// value of 0x4, a disposition of 6 and a seek origin of 3 are thus fatal, not reported through the
// last error.
TEST(FileHandleDeathTest, ContractViolationsStop) {
  EXPECT_DEATH(qir_file_open("/dev/null", nullptr, 0x4, QIR_FILE_OPEN_EXISTING), "ABORT");
  EXPECT_DEATH(qir_file_open("/dev/null", nullptr, QIR_FILE_READ, 6), "ABORT");
  EXPECT_DEATH(
      {
        _qir_file_t_* f = qir_file_open("/dev/null", nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
        qir_file_seek(f, 0, 3);
      },
      "ABORT");
}

TEST(DescriptorPath, ParsingAndAccessChecks) {
  // The number ends at the first character that is not a digit, so "12abc" gives 12. No digit at
  // all, or another prefix, gives -1.
  EXPECT_EQ(qir_fd_parse("/dev/fd/12abc"), 12);
  EXPECT_EQ(qir_fd_parse("/dev/fd/7"), 7);
  EXPECT_EQ(qir_fd_parse("/dev/fd/x"), -1);
  EXPECT_EQ(qir_fd_parse("/dev/fd/"), -1);
  EXPECT_EQ(qir_fd_parse("/tmp/fd/1"), -1);

  TempDir dir;
  std::string path = dir.file("d");
  ASSERT_TRUE(WriteFile(path, "descriptor data"));
  int ro = open(path.c_str(), O_RDONLY);
  int ap = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(ro, 0);
  ASSERT_GE(ap, 0);
  // Moves the caller's offset off the start, so that the later read of "descriptor" proves the
  // open goes back to 0 and does not continue at 5.
  lseek(ro, 5, SEEK_SET);
  std::string ro_path = "/dev/fd/" + std::to_string(ro);
  std::string ap_path = "/dev/fd/" + std::to_string(ap);
  // The access asked for is checked against the descriptor's own mode. A read-only one refuses
  // writing, and an append-only writer refuses both plain writing and reading.
  EXPECT_EQ(qir_file_open(ro_path.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_OPEN_EXISTING), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_ACCESS_DENIED);
  EXPECT_EQ(qir_file_open(ap_path.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_OPEN_EXISTING), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_ACCESS_DENIED);
  EXPECT_EQ(qir_file_open(ap_path.c_str(), nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING), nullptr);

  _qir_file_t_* f = qir_file_open(ro_path.c_str(), nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
  ASSERT_NE(f, nullptr);
  char buf[32] = {};
  EXPECT_EQ(qir_file_read(f, buf, 10), 10);
  EXPECT_STREQ(buf, "descriptor");  // positioned at 0
  // The handle works on a descriptor of its own, which is why closing it leaves the caller's one
  // open.
  EXPECT_NE(qir_file_fileno(f), ro);
  qir_file_close(f);
  EXPECT_NE(fcntl(ro, F_GETFD), -1) << "the caller's descriptor stays open";

  // Information and deletion act on the descriptor.
  int64_t size = 0;
  EXPECT_EQ(qir_filename_get_info(ro_path.c_str(), nullptr, nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 15);
  // The delete is tried through a descriptor open for writing. It succeeds and leaves no content
  // to read at the path.
  int rw = open(path.c_str(), O_RDWR);
  std::string rw_path = "/dev/fd/" + std::to_string(rw);
  EXPECT_EQ(qir_delete_file(rw_path.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFileOrEmpty(path), "");
  // A path that stands for a descriptor cannot be renamed. The error is XDEV, the one also used
  // for a move between file systems.
  EXPECT_EQ(qir_rename_file(rw_path.c_str(), nullptr, dir.file("x").c_str(), nullptr, 0), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_XDEV);
  close(ro);
  close(ap);
  close(rw);
}

// A second process holds the whole-file lock while this one tries.
class HeldLock {
 public:
  // The child writes its byte only after flock has returned, and the parent blocks in read until
  // then, so the lock is held by the time the constructor ends. Without this handshake a test
  // could take the lock first.
  explicit HeldLock(const std::string& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      // A flock lock belongs to the open file, so the child opens the path itself. The later open
      // in the parent is then a separate one and conflicts with it.
      int fd = open(path.c_str(), O_RDONLY);
      flock(fd, LOCK_EX);
      (void)!write(ready[1], "x", 1);
      // The lock lasts only as long as the child keeps the descriptor open, so the child sleeps
      // until it is killed.
      pause();
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 and fail the check instead of hanging.
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
  }
  // Killing the child closes its descriptors and so frees the lock. Waiting for it avoids a zombie
  // and makes sure the lock is gone before the next statement runs.
  ~HeldLock() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid;
};

// F_GETFD fails for a number that is not open, which makes it a harmless probe. Descriptors of
// 1024 and above are not seen, so the result serves for comparing two moments.
int OpenFds() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

TEST(OpenLock, RetriesUntilTheTimeout) {
  TempDir dir;
  std::string path = dir.file("locked");
  ASSERT_TRUE(WriteFile(path, "x"));
  {
    // The inner block limits the holder's life: its destructor runs at the closing brace, and the
    // open after the block must find the lock free.
    HeldLock held(path);
    // Counted once the holder exists, so its pipe ends are already closed and do not disturb the
    // comparison.
    int before = OpenFds();
    uint64_t t0;
    // A timeout of 0 still makes an attempt, and the conflict is reported as TIMEOUT, the same
    // error as after a long wait.
    EXPECT_EQ(qir_file_open_timeout(path.c_str(), nullptr, QIR_FILE_READ | QIR_FILE_LOCK,
                                    QIR_FILE_OPEN_EXISTING, 0),
              nullptr);
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
    EXPECT_EQ(OpenFds(), before) << "no descriptor left open";

    // 1000 ms: six attempts 200 ms apart, five sleeps in all.
    t0 = qir_monotonic_ms();
    EXPECT_EQ(qir_file_open_timeout(path.c_str(), nullptr, QIR_FILE_WRITE | QIR_FILE_LOCK,
                                    QIR_FILE_OPEN_EXISTING, 1000),
              nullptr);
    uint64_t waited = qir_monotonic_ms() - t0;
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
    // Only the lower bound is checked, since a busy machine may stretch the sleeps.
    EXPECT_GE(waited, 1000u);
  }
  // Free again: the lock is taken at once.
  _qir_file_t_* f = qir_file_open_timeout(path.c_str(), nullptr, QIR_FILE_WRITE | QIR_FILE_LOCK,
                                          QIR_FILE_OPEN_EXISTING, 1000);
  ASSERT_NE(f, nullptr);
  // The command asks for a shared lock without waiting, from another process. Its refusal shows
  // that the handle holds an exclusive lock, and its success after the close shows that closing
  // releases it.
  EXPECT_NE(testsupport::Run("flock -n -s " + testsupport::ShellQuote(path) + " true"), 0);
  qir_file_close(f);
  EXPECT_EQ(testsupport::Run("flock -n -s " + testsupport::ShellQuote(path) + " true"), 0);
}

// The lock is tried every max(200, ms / 5) ms until ms have passed; the
// last sleep is what remains.
TEST(OpenLock, AttemptsAndTheirSpacing) {
  TempDir dir;
  std::string path = dir.file("locked");
  ASSERT_TRUE(WriteFile(path, "x"));
  HeldLock held(path);
  struct Case {
    int ms;
    std::vector<uint64_t> gaps;
  };
  // For 300 ms, 300 / 5 = 60 is raised to 200, so the sleeps are 200 and the remaining 100, with
  // three attempts. For 1500 ms the step is 300, which gives five sleeps and six attempts.
  for (const Case& c : {Case{300, {200, 100}}, Case{1500, {300, 300, 300, 300, 300}}}) {
    SCOPED_TRACE(c.ms);
    // Cleared before the flag goes up, so the times of the previous case do not count. The
    // holder's own flock ran in another process and is not in the list either.
    g_flock_times.clear();
    g_count_flocks = true;
    _qir_file_t_* f = qir_file_open_timeout(path.c_str(), nullptr, QIR_FILE_WRITE | QIR_FILE_LOCK,
                                            QIR_FILE_OPEN_EXISTING, c.ms);
    g_count_flocks = false;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
    // Fatal on a mismatch, because the loop below indexes i + 1. One attempt comes before the
    // first sleep, hence one time more than gaps.
    ASSERT_EQ(g_flock_times.size(), c.gaps.size() + 1);
    for (size_t i = 0; i < c.gaps.size(); ++i) {
      uint64_t gap = g_flock_times[i + 1] - g_flock_times[i];
      // Times are whole milliseconds, so a gap can look slightly short and 2 ms are allowed below.
      // The 150 ms above are for a late wake-up.
      EXPECT_GE(gap, c.gaps[i] - 2) << i;
      EXPECT_LT(gap, c.gaps[i] + 150) << i;
    }
  }
}

TEST(RangeLocks, OnlyUnbufferedHandlesAndConflictsSeenFromAnotherProcess) {
  TempDir dir;
  std::string path = dir.file("ranges");
  ASSERT_TRUE(WriteFile(path, std::string(100, 'r')));
  _qir_file_t_* buffered = qir_file_open(path.c_str(), nullptr, QIR_FILE_READWRITE, QIR_FILE_OPEN_EXISTING);
  // A buffered handle refuses range locks. The raw error carries the errno value in its upper 32
  // bits, which is why ENOTSUP is shifted before the comparison.
  EXPECT_EQ(qir_file_lock(buffered, QIR_LOCK_EXCLUSIVE_NOWAIT, 0, 10), -1);
  EXPECT_EQ(qir_get_error_raw(), static_cast<uint64_t>(ENOTSUP) << 32);
  qir_file_close(buffered);

  _qir_file_t_* f = qir_file_open(path.c_str(), nullptr, QIR_FILE_READWRITE | QIR_FILE_UNBUFFERED,
                                  QIR_FILE_OPEN_EXISTING);
  ASSERT_NE(f, nullptr);
  // 9 is not a lock kind. It is refused as an argument error, before the valid request that
  // follows.
  EXPECT_EQ(qir_file_lock(f, 9, 0, 10), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
  // Offset 10 and length 10 cover bytes 10 to 19. The child's probes below are placed around these
  // two edges.
  ASSERT_EQ(qir_file_lock(f, QIR_LOCK_EXCLUSIVE_NOWAIT, 10, 10), 0);

  // Another process sees the conflict on the locked range only.
  pid_t pid = fork();
  if (pid == 0) {
    _qir_file_t_* g = qir_file_open(path.c_str(), nullptr, QIR_FILE_READWRITE | QIR_FILE_UNBUFFERED,
                                    QIR_FILE_OPEN_EXISTING);
    // Each check sets its own bit, so the exit status names the ones that failed: 5 would mean the
    // first and the third.
    int code = 0;
    // Byte 15 is inside the lock, and bytes 0 to 9 end just before it. Then 12 to 15 conflict
    // again, while 20 to 23 start just past the end. errno is read at once, before another call
    // can change it.
    if (qir_file_lock(g, QIR_LOCK_TEST_SHARED, 15, 1) != -1 || errno != EAGAIN) code |= 1;
    if (qir_file_lock(g, QIR_LOCK_TEST_EXCLUSIVE, 0, 10) != 0) code |= 2;
    if (qir_file_lock(g, QIR_LOCK_SHARED_NOWAIT, 12, 4) != -1 || errno != EAGAIN) code |= 4;
    if (qir_file_lock(g, QIR_LOCK_SHARED_NOWAIT, 20, 4) != 0) code |= 8;
    // Leaves without the exit handlers and the test framework's own end, which belong to the
    // parent.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(qir_file_unlock(f, 10, 10), 0);
  qir_file_close(f);
}

TEST(NamedStreams, HandleReadsWritesSeeksAndTruncates) {
  TempDir dir;
  if (!XattrsWork(dir.path())) GTEST_SKIP() << "file system refuses user extended attributes";
  std::string path = dir.file("host");
  ASSERT_TRUE(WriteFile(path, "file body"));
  StreamAttr attr("notes");
  // With a stream in the attribute list, CREATE_ALWAYS applies to the stream alone, so the host
  // file keeps its body.
  _qir_file_t_* f = qir_file_open(path.c_str(), attr.list(), QIR_FILE_READWRITE, QIR_FILE_CREATE_ALWAYS);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadFileOrEmpty(path), "file body") << "the file itself is not emptied";
  EXPECT_EQ(qir_file_write(f, "0123456789", 10), 10);
  EXPECT_EQ(qir_file_write(f, "abcdefghij", 10), 10);
  EXPECT_EQ(qir_file_get_size(f), 20);
  char value[64] = {};
  // The stream is stored as the extended attribute "user." plus its name. The value is complete
  // while the handle is still open, so the writes did not wait for the close.
  EXPECT_EQ(getxattr(path.c_str(), "user.notes", value, sizeof value), 20);
  EXPECT_STREQ(value, "0123456789abcdefghij");

  // 20 - 5 = 15, which leaves "fghij" for the read. That read asks for 32 bytes and gets the 5
  // that are there.
  EXPECT_EQ(qir_file_seek(f, -5, 2), 15);
  char buf[32] = {};
  EXPECT_EQ(qir_file_read(f, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "fghij");
  // 20 - 30 would be negative, and the position stops at 0 instead of the seek failing.
  EXPECT_EQ(qir_file_seek(f, -30, 2), 0);
  // Moves off the start on purpose, so that the truncate that follows is tried at position 3.
  EXPECT_EQ(qir_file_seek(f, 3, 1), 3);
  EXPECT_EQ(qir_file_truncate(f, 0), 0);  // not at position 0: no effect
  EXPECT_EQ(getxattr(path.c_str(), "user.notes", nullptr, 0), 20);
  EXPECT_EQ(qir_ads_detect(f), 1);
  // 40 bytes are enough for a raw record, so the refusal comes from the handle being a stream and
  // not from the size.
  uint64_t raw_size = 40;
  raw_info_t raw;
  EXPECT_EQ(qir_file_get_raw_info(f, &raw, &raw_size), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_PERM);
  EXPECT_EQ(qir_file_seek(f, 0, 0), 0);
  EXPECT_EQ(qir_file_truncate(f, 0), 0);  // at 0: removes the stream
  EXPECT_EQ(getxattr(path.c_str(), "user.notes", nullptr, 0), -1);
  // ENODATA means the attribute no longer exists. An empty stream would have answered with length
  // 0.
  EXPECT_EQ(errno, ENODATA);
  qir_file_close(f);

  // Path forms and the size through the file information.
  EXPECT_EQ(qir_ads_set(path.c_str(), "other", "xyz", 3, 0), 0);
  // A null buffer with size 0 asks only for the length.
  EXPECT_EQ(qir_ads_get(path.c_str(), "other", nullptr, 0, 0), 3);
  int64_t size = 0;
  StreamAttr other("other");
  EXPECT_EQ(qir_filename_get_info(path.c_str(), other.list(), nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 3);
  // A stream cannot be renamed, but it can be deleted. The delete below takes only the stream and
  // leaves the host file's content as it was.
  EXPECT_EQ(qir_rename_file(path.c_str(), other.list(), dir.file("y").c_str(), nullptr, 0), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_PERM);
  EXPECT_EQ(qir_delete_file(path.c_str(), other.list()), 0);
  EXPECT_EQ(qir_ads_get(path.c_str(), "other", nullptr, 0, 0), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NODATA);
  EXPECT_EQ(ReadFileOrEmpty(path), "file body");
}

TEST(NamedStreams, ListingStreamsOfAFile) {
  TempDir dir;
  if (!XattrsWork(dir.path())) GTEST_SKIP() << "file system refuses user extended attributes";
  std::string path = dir.file("listed");
  ASSERT_TRUE(WriteFile(path, ""));
  // Plants an error that a listing would hardly set by itself, so an untouched last error can be
  // told from a cleared one.
  qir_set_last_error(QIR_ERROR_READ);
  EXPECT_EQ(qir_ads_open(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_READ) << "no streams: last error untouched";

  ASSERT_EQ(qir_ads_set(path.c_str(), "one", "1", 1, 0), 0);
  ASSERT_EQ(qir_ads_set(path.c_str(), "two", "22", 2, 0), 0);
  std::string link = dir.file("link");
  // The listing is opened through a link, yet the path it reports must be the resolved one of the
  // target.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  _qir_ads_t_* a = qir_ads_open(link.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> names;
  const char* p = nullptr;
  const char* n = nullptr;
  // The end is reported as a nonzero result with the last error EOF. Names are copied into
  // strings, so the list does not depend on how long the returned pointer stays good.
  while (qir_ads_next(a, &p, &n) == 0) {
    names.push_back(n);
    // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
    char real[4096];
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    EXPECT_STREQ(p, real);
  }
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_EOF);
  // The system promises no order for attribute names, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  qir_ads_close(a);
  qir_ads_close(nullptr);
}

TEST(NamedStreams, WritesAtAPositionKeepTheBytesBefore) {
  TempDir dir;
  if (!XattrsWork(dir.path())) GTEST_SKIP() << "file system refuses user extended attributes";
  std::string path = dir.file("pos");
  ASSERT_TRUE(WriteFile(path, ""));
  ASSERT_EQ(qir_ads_set(path.c_str(), "s", "abcdef", 6, 0), 0);
  ASSERT_EQ(qir_ads_set(path.c_str(), "s", "XY", 2, 2), 0);
  char buf[16] = {};
  // Writing "XY" at 2 keeps "ab" and drops all that stood from the position on: 2 + 2 = 4 bytes,
  // not the old 6.
  EXPECT_EQ(qir_ads_get(path.c_str(), "s", buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "abXY");
  EXPECT_EQ(qir_ads_get(path.c_str(), "s", buf, 3, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "bXY");
  // Position 9 is past the end of the 4 bytes. That is an empty read, not an error.
  EXPECT_EQ(qir_ads_get(path.c_str(), "s", buf, sizeof buf, 9), 0);
}

// A buffer shorter than the stream's bytes from the position on is an error,
// as the system's call gives it, in the path and the descriptor form; the
// size query still answers. A stream handle reads it in pieces.
TEST(NamedStreams, ShortBufferIsRangeError) {
  TempDir dir;
  if (!XattrsWork(dir.path())) GTEST_SKIP() << "file system refuses user extended attributes";
  std::string path = dir.file("short");
  ASSERT_TRUE(WriteFile(path, ""));
  ASSERT_EQ(qir_ads_set(path.c_str(), "s", "stream value", 12, 0), 0);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The value has 12 bytes, and position 7 leaves the 5 of "value", so a buffer of 4 fails and one
  // of 5 fits. At position 12 nothing is left and size 0 is enough. Size 0 at position 0 fails
  // here because the buffer is not null, unlike in the size query.
  struct Case {
    uint64_t size;
    uint32_t position;
    int64_t result;  // -1: ERANGE
  };
  for (const Case& c :
       {Case{11, 0, -1}, Case{0, 0, -1}, Case{12, 0, 12}, Case{4, 7, -1}, Case{5, 7, 5}, Case{0, 12, 0}}) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " position " << c.position);
    for (bool by_fd : {false, true}) {
      char buf[16] = {};
      // Reset for each call, so an error left by the case before cannot pass for this one's.
      qir_set_last_error(QIR_ERROR_SUCCESS);
      int64_t r = by_fd ? qir_ads_get(fd, "s", buf, c.size, c.position)
                        : qir_ads_get(path.c_str(), "s", buf, c.size, c.position);
      EXPECT_EQ(r, c.result) << by_fd;
      if (c.result < 0) {
        EXPECT_EQ(qir_get_error_raw(), static_cast<qir_error_raw_t>(ERANGE) << 32);
      } else {
        EXPECT_EQ(std::string(buf, c.result), std::string("stream value").substr(c.position, c.result));
      }
    }
  }
  EXPECT_EQ(qir_ads_get(fd, "s", nullptr, 0, 0), 12);
  EXPECT_EQ(qir_ads_get(path.c_str(), "s", nullptr, 0, 0), 12);
  close(fd);

  StreamAttr s("s");
  _qir_file_t_* f = qir_file_open(path.c_str(), s.list(), QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
  ASSERT_NE(f, nullptr);
  char piece[16] = {};
  EXPECT_EQ(qir_file_read(f, piece, 7), 7);
  // The first read took 7 of the 12 bytes, so this one gets the last 5 although it asks for 7.
  EXPECT_EQ(qir_file_read(f, piece + 7, 7), 5);
  EXPECT_STREQ(piece, "stream value");
  qir_file_close(f);
}

TEST(Delete, LinksImmutableFilesAndFailures) {
  TempDir dir;
  // An empty path is refused with PERM, unlike a missing file, which gives NOENT.
  EXPECT_EQ(qir_delete_file("", nullptr), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_PERM);
  EXPECT_EQ(qir_delete_file(dir.file("missing").c_str(), nullptr), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);

  // A symbolic link goes; its target keeps its content.
  std::string target = dir.file("target");
  std::string link = dir.file("link");
  ASSERT_TRUE(WriteFile(target, "content"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(qir_delete_file(link.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFileOrEmpty(target), "content");

  // Another hard link keeps the data.
  std::string second = dir.file("second");
  // The global qualifier is needed because the local string named link hides the function.
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  EXPECT_EQ(qir_delete_file(target.c_str(), nullptr), 0);
  EXPECT_EQ(access(target.c_str(), F_OK), -1);
  EXPECT_EQ(ReadFileOrEmpty(second), "content");

  // An unlink that fails is a failure: a file in a folder without write
  // permission stays (as root, only an immutable folder refuses).
  std::string locked_dir = dir.file("ro");
  ASSERT_EQ(mkdir(locked_dir.c_str(), 0755), 0);
  std::string inside = locked_dir + "/f";
  ASSERT_TRUE(WriteFile(inside, "stay"));
  int dfd = open(locked_dir.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  // The comma expression adds the immutable bit to the flags just read and then writes them back.
  // It is reached only if the first call worked, so the other flags are kept.
  bool immutable_dir = ioctl(dfd, FS_IOC_GETFLAGS, &flags) == 0 &&
                       (flags |= FS_IMMUTABLE_FL, ioctl(dfd, FS_IOC_SETFLAGS, &flags) == 0);
  // Root is not stopped by permission bits, so as root the check runs only if the folder could be
  // made immutable. Any other user gets the read-only mode instead.
  if (immutable_dir || geteuid() != 0) {
    if (!immutable_dir) chmod(locked_dir.c_str(), 0555);
    EXPECT_EQ(qir_delete_file(inside.c_str(), nullptr), -1);
    EXPECT_NE(qir_get_last_error(), QIR_ERROR_SUCCESS);
    EXPECT_EQ(ReadFileOrEmpty(inside), "stay") << "nothing emptied before a refused unlink";
    // The flag and the mode are put back even after a failed check, as the temporary folder could
    // not be emptied otherwise.
    flags &= ~FS_IMMUTABLE_FL;
    if (immutable_dir) ioctl(dfd, FS_IOC_SETFLAGS, &flags);
    chmod(locked_dir.c_str(), 0755);
  }
  close(dfd);

  // A user-immutable file loses the flag and goes.
  std::string imm = dir.file("immutable");
  ASSERT_TRUE(WriteFile(imm, "x"));
  int fd = open(imm.c_str(), O_RDONLY);
  flags = 0;
  bool can = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
             (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  close(fd);
  // The skip stands at the end, so all checks above have already run when the flag is not
  // available.
  if (!can) GTEST_SKIP() << "file system or privileges refuse the immutable flag";
  // A plain unlink must fail first. This proves the flag is in force, and that the delete below
  // succeeds because it clears it.
  EXPECT_EQ(unlink(imm.c_str()), -1);
  EXPECT_EQ(qir_delete_file(imm.c_str(), nullptr), 0);
  EXPECT_EQ(access(imm.c_str(), F_OK), -1);
}

TEST(Rename, ReplaceBitAndExistingDestinations) {
  TempDir dir;
  std::string a = dir.file("a"), b = dir.file("b");
  ASSERT_TRUE(WriteFile(a, "A"));
  ASSERT_TRUE(WriteFile(b, "B"));
  // Without the replace bit an existing destination is an error and both files keep their content.
  // With it, as below, the destination is replaced.
  EXPECT_EQ(qir_rename_file(a.c_str(), nullptr, b.c_str(), nullptr, 0), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_EXIST);
  EXPECT_EQ(ReadFileOrEmpty(a), "A");
  EXPECT_EQ(ReadFileOrEmpty(b), "B");
  EXPECT_EQ(qir_rename_file(a.c_str(), nullptr, b.c_str(), nullptr, 1), 0);
  EXPECT_EQ(ReadFileOrEmpty(b), "A");
  EXPECT_EQ(qir_rename_file(b.c_str(), nullptr, a.c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFileOrEmpty(a), "A");

  // Refused forms leave both names as they were.
  int fd = open(a.c_str(), O_RDONLY);
  std::string fdpath = "/dev/fd/" + std::to_string(fd);
  StreamAttr stream("s");
  // The rows run with the replace bit set and with b absent since the last rename, so an existing
  // destination cannot be the reason for a refusal.
  struct Case {
    std::string from;
    const _qir_filename_attrs_t_* attrs;
    std::string to;
    int error;
  } cases[] = {
      {fdpath, nullptr, b, QIR_ERROR_XDEV},
      {a, nullptr, fdpath, QIR_ERROR_XDEV},
      {a, stream.list(), b, QIR_ERROR_PERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(qir_rename_file(c.from.c_str(), c.attrs, c.to.c_str(), nullptr, 1), -1);
    EXPECT_EQ(qir_get_last_error(), c.error);
    EXPECT_EQ(ReadFileOrEmpty(a), "A");
    EXPECT_NE(access(b.c_str(), F_OK), 0);
  }
  close(fd);
}

TEST(Information, LinksDirectoriesAndRawRecords) {
  TempDir dir;
  std::string f = dir.file("f");
  ASSERT_TRUE(WriteFile(f, "12345"));
  std::string l = dir.file("l");
  ASSERT_EQ(symlink(f.c_str(), l.c_str()), 0);
  int attrs = 0;
  int64_t size = 0;
  EXPECT_EQ(qir_filename_get_info(l.c_str(), nullptr, nullptr, &size, &attrs), 0);
  // The size is the target's, 5 bytes, while the attributes add the link bit to the kind of the
  // target. One call thus tells both.
  EXPECT_EQ(size, 5);
  EXPECT_EQ(attrs, static_cast<int>(QIR_FILE_ATTR_REGULAR | QIR_FILE_ATTR_SYMLINK));
  // Trailing slashes do not keep the folder from being found.
  EXPECT_EQ(qir_filename_get_attributes((dir.path() + "///").c_str(), nullptr, &attrs), 0);
  EXPECT_EQ(attrs, static_cast<int>(QIR_FILE_ATTR_DIRECTORY));
  uint64_t mtime = 0;
  EXPECT_EQ(qir_get_file_mtime(dir.file("none").c_str(), nullptr, &mtime), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_NOENT);

  raw_info_t raw;
  // One byte short of a record. The call fails but writes the needed size back, so a caller can
  // retry with 40. With a larger buffer it reports the 40 bytes used.
  uint64_t raw_size = 39;
  EXPECT_EQ(qir_filename_get_raw_info(f.c_str(), nullptr, &raw, &raw_size), -1);
  EXPECT_EQ(raw_size, 40u);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INSUFFICIENT_BUFFER);
  raw_size = 4096;
  ASSERT_EQ(qir_filename_get_raw_info(f.c_str(), nullptr, &raw, &raw_size), 0);
  EXPECT_EQ(raw_size, 40u);
  EXPECT_EQ(memcmp(&raw.tag, "UNIX", 4), 0);
  EXPECT_TRUE(S_ISREG(raw.mode));

  // Applying a record sets mode and times (microsecond precision).
  std::string g = dir.file("g");
  ASSERT_TRUE(WriteFile(g, ""));
  // The record read from f is changed and applied to g, so the tag and the remaining fields stay
  // valid.
  raw.mode = S_IFREG | 0640;
  raw.times.atime_sec = 1000000000;
  raw.times.atime_nsec = 123456789;
  raw.times.mtime_sec = 1100000000;
  raw.times.mtime_nsec = 987654321;
  EXPECT_EQ(qir_filename_set_raw_info(g.c_str(), nullptr, &raw, 39), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
  ASSERT_EQ(qir_filename_set_raw_info(g.c_str(), nullptr, &raw, 40), 0);
  struct stat st;
  ASSERT_EQ(stat(g.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  // Digits below a microsecond are cut, not rounded: 987654321 becomes 987654000.
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456000);
  // The length is right this time, so the missing tag alone makes the record be refused.
  raw.tag = 0;
  EXPECT_EQ(qir_filename_set_raw_info(g.c_str(), nullptr, &raw, 40), -1);

  QIR_FILE_UTIMENS times;
  int fd = open(g.c_str(), O_RDONLY);
  EXPECT_EQ(qir_fd_get_utimens(fd, &times), 0);
  const int64_t mtime_sec = times.mtime_sec;  // packed field: copy before comparing
  EXPECT_EQ(mtime_sec, 1100000000);
  close(fd);
  // Failure is 1 here, not the -1 of most calls in this test.
  EXPECT_EQ(qir_fd_get_utimens(-1, &times), 1);

  EXPECT_GT(qir_disk_free_space(dir.path().c_str()), 0);
  char dest[4096];
  EXPECT_EQ(qir_get_link_destination(l.c_str(), nullptr, dest, sizeof dest), 0);
  char real[4096];
  ASSERT_NE(realpath(f.c_str(), real), nullptr);
  EXPECT_STREQ(dest, real);
  // A link destination that does not fit is an error. The long path name below is cut instead: 4
  // bytes hold "abc" and the terminator, and the result is 3. With size 0 not even the terminator
  // fits, so it fails.
  EXPECT_EQ(qir_get_link_destination(l.c_str(), nullptr, dest, 4), -1);
  EXPECT_EQ(qir_get_long_path_name("abcdef", nullptr, dest, 4), 3);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(qir_get_long_path_name("abcdef", nullptr, dest, 0), -1);
  EXPECT_STREQ(qir_basename("/a/b/c.txt"), "c.txt");
  EXPECT_STREQ(qir_basename("plain"), "plain");
  // What follows the last slash counts, so a name that ends in a slash gives an empty string.
  EXPECT_STREQ(qir_basename("dir/"), "");
}

TEST(FilenameAttrs, InsertFindRemove) {
  alignas(8) unsigned char buf[64];
  auto* list = reinterpret_cast<_qir_filename_attrs_t_*>(buf);
  // An empty list takes 8 bytes, so 7 are too few.
  EXPECT_EQ(qir_filename_attrs_init(list, 7), QIR_FNATTR_BUFFER_TOO_SMALL);
  ASSERT_EQ(qir_filename_attrs_init(list, sizeof buf), 0);
  EXPECT_EQ(qir_filename_attrs_get_size(list), 8u);
  EXPECT_EQ(qir_filename_attrs_get_size(nullptr), 0u);
  // Exactly 16 + length fits an empty list; one byte less does not.
  EXPECT_EQ(qir_filename_attrs_add_attr(list, 16 + 5 - 1, 25, "hello", 5), QIR_FNATTR_BUFFER_TOO_SMALL);
  EXPECT_EQ(qir_filename_attrs_add_attr(list, 16 + 5, 25, "hello", 5), 0);
  EXPECT_EQ(qir_filename_attrs_get_size(list), 21u);
  EXPECT_EQ(qir_filename_attrs_add_attr(list, sizeof buf, 7, "ab", 2), 0);
  uint32_t first_id;
  // The first four bytes of the buffer are the id of the first record. They are copied out, which
  // avoids reading the byte array through a pointer of another type.
  memcpy(&first_id, buf, 4);
  EXPECT_EQ(first_id, 7u) << "new record first";
  const void* data = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(qir_filename_attrs_get_attr(list, 25, &data, &len), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(data), len), "hello");
  EXPECT_EQ(qir_filename_attrs_has_attr(list, 7), 1);
  EXPECT_EQ(qir_filename_attrs_has_attr(nullptr, 7), 0);
  EXPECT_EQ(qir_filename_attrs_get_attr(list, 9, &data, &len), QIR_FNATTR_NOT_FOUND);
  EXPECT_EQ(qir_filename_attrs_get_attr(list, 25, nullptr, &len), QIR_FNATTR_INVALID_ARGUMENT);
  EXPECT_EQ(qir_filename_attrs_remove_attr(list, 7), 0);
  EXPECT_EQ(qir_filename_attrs_remove_attr(list, 7), QIR_FNATTR_NOT_FOUND);
  EXPECT_EQ(qir_filename_attrs_remove_attr(nullptr, 7), QIR_FNATTR_INVALID_ARGUMENT);
  // Removing the front record gives its space back: the list is again 16 + 5 = 21 bytes, and the
  // record behind it is still found with its length.
  EXPECT_EQ(qir_filename_attrs_get_size(list), 21u);
  ASSERT_EQ(qir_filename_attrs_get_attr(list, 25, &data, &len), 0);
  EXPECT_EQ(len, 5u);
}

TEST(FileHandle, DescriptorsAndBuffering) {
  TempDir dir;
  std::string path = dir.file("fd");
  _qir_file_t_* f = qir_file_open(path.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_ALWAYS);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qir_file_write(f, "buffered", 8), 8);
  int fd = qir_file_fileno(f);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 8) << "fileno flushes first";
  int extra = dup(fd);
  // The result is -1, yet the next line shows that the handle has taken the new descriptor, so -1
  // is not a sign of refusal here.
  EXPECT_EQ(qir_file_set_fileno(f, extra), -1);
  EXPECT_EQ(qir_file_fileno(f), extra);
  EXPECT_EQ(qir_file_setvbuf(f, QIR_BUFFER_NONE, 0, nullptr), 0);
  EXPECT_EQ(qir_file_close(f), 0);
  EXPECT_EQ(fcntl(extra, F_GETFD), -1) << "the extra descriptor is closed with the handle";
  EXPECT_EQ(qir_file_close(nullptr), 0);

  int raw = open(path.c_str(), O_RDONLY);
  _qir_file_t_* g = qir_file_fdopen(raw, "r");
  ASSERT_NE(g, nullptr);
  // The handle made from a descriptor marks that same descriptor close-on-exec, so it is not
  // passed on to programs started later.
  EXPECT_TRUE(fcntl(raw, F_GETFD) & FD_CLOEXEC);
  qir_file_close(g);
  EXPECT_EQ(qir_file_fdopen(-1, "r"), nullptr);
}

}  // namespace

namespace {

// Threads opening files while another reads the last opened name: every
// name read is one of the opened paths, never a mix of two.
TEST(FileHandle, LastFilenameIsNeverTorn) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    // The names are 40, 70, 100 and 130 characters long, each of a single letter. A mix of two
    // would have a wrong length or a second letter and match none of the paths.
    paths.push_back(dir.file(std::string(40 + i * 30, static_cast<char>('a' + i))));
    ASSERT_TRUE(WriteFile(paths.back(), ""));
  }
  // Start from one of the paths, not from a name an earlier open left.
  qir_file_close(qir_file_open(paths[0].c_str(), nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING));
  std::atomic<bool> stop{false};
  std::vector<std::thread> openers;
  for (int i = 0; i < 4; ++i)
    openers.emplace_back([&, i] {
      // Each thread has its own copy of i, since the loop variable changes while the threads
      // start. The flag and the paths are shared by reference, so the threads must be joined
      // before these go away.
      while (!stop) {
        _qir_file_t_* f = qir_file_open(paths[i].c_str(), nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
        qir_file_close(f);
      }
    });
  // Mismatches are only counted in the loop, so a failure gives one message with the total, not
  // thousands.
  int torn = 0;
  for (int k = 0; k < 20000; ++k) {
    char name[1024];
    qir_get_last_filename(name, sizeof name);
    if (std::find(paths.begin(), paths.end(), std::string(name)) == paths.end()) ++torn;
  }
  // Set before the joins, or the openers would never end. Destroying a thread that is not joined
  // would end the program.
  stop = true;
  for (auto& t : openers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
