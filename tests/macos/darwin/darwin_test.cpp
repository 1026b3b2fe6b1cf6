// The Darwin calls over Linux: the open-file limit through sysctl, a
// descriptor's path through F_GETPATH and the list of open descriptors.
#include "macos/darwin.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

// Compares the Darwin-style calls with what the Linux system itself reports: the resource limit,
// the resolved path of a file, and descriptors the test opens and closes. Each test first checks a
// good answer, then changes the system state or the arguments and checks the new answer or the
// errno of a refusal. The limit and the descriptors belong to the whole process, so each test
// undoes its changes.
TEST(DarwinTest, OpenFileLimitIsTheProcessLimitWithinInt32) {
  int mib[2] = {macos::CTL_KERN, macos::KERN_MAXFILES};
  int32_t value = 0;
  size_t len = sizeof(value);
  ASSERT_EQ(macos::sysctl(mib, 2, &value, &len, nullptr, 0), 0);
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The limit type is wider than the result, so a larger or unlimited value is capped at
  // INT32_MAX.
  EXPECT_EQ(static_cast<rlim_t>(value), std::min<rlim_t>(limit.rlim_cur, INT32_MAX));
  EXPECT_EQ(len, sizeof(value));

  // Lowered, the answer follows.
  struct rlimit lower = limit;
  // Only the soft limit changes. The hard limit stays, which lets an unprivileged process raise
  // the soft one again.
  lower.rlim_cur = 77;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
  EXPECT_EQ(macos::sysctl(mib, 2, &value, &len, nullptr, 0), 0);
  // Restored before the value is checked, and the call above does not abort the test on failure,
  // so the low limit cannot stay behind. With 77 left in place, the later use of descriptor 900
  // would fail.
  setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(value, 77);

  // A short buffer, another name and a new value are refused.
  int16_t small = 0;
  // Two bytes cannot hold the four-byte answer.
  size_t small_len = sizeof(small);
  errno = 0;
  EXPECT_EQ(macos::sysctl(mib, 2, &small, &small_len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  int other[2] = {macos::CTL_KERN, 8};
  EXPECT_EQ(macos::sysctl(other, 2, &value, &len, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(macos::sysctl(mib, 2, nullptr, nullptr, &value, sizeof(value)), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST(DarwinTest, PathOfADescriptor) {
  testsupport::TempDir dir;
  std::string file = dir.file("lock");
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  char path[macos::MAXPATHLEN];
  ASSERT_EQ(macos::fcntl_getpath(fd, path), 0);
  char real[PATH_MAX];
  // realpath resolves symbolic links, so the comparison holds even if the temporary directory is
  // reached through one.
  ASSERT_NE(realpath(file.c_str(), real), nullptr);
  EXPECT_STREQ(path, real);

  // Gone from the file system: no path.
  unlink(file.c_str());
  // The descriptor is still open here, hence ENOENT; once it is closed the same number gives
  // EBADF.
  EXPECT_EQ(macos::fcntl_getpath(fd, path), -1);
  EXPECT_EQ(errno, ENOENT);
  close(fd);
  // Not open, negative, a pipe.
  EXPECT_EQ(macos::fcntl_getpath(fd, path), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(macos::fcntl_getpath(-1, path), -1);
  EXPECT_EQ(errno, EBADF);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(macos::fcntl_getpath(p[0], path), -1);
  EXPECT_EQ(errno, ENOENT);
  close(p[0]);
  close(p[1]);
}

TEST(DarwinTest, ListOfOpenDescriptors) {
  // The first call has no buffer and returns the size needed in bytes. Eight spare entries leave
  // room for descriptors opened in between, and the second call's byte count trims the vector to
  // what was filled.
  auto list = [] {
    std::vector<macos::proc_fdinfo> fds(macos::proc_pidinfo(getpid(), macos::PROC_PIDLISTFDS, 0, nullptr, 0) /
                                            sizeof(macos::proc_fdinfo) +
                                        8);
    int bytes = macos::proc_pidinfo(getpid(), macos::PROC_PIDLISTFDS, 0, fds.data(),
                                    static_cast<int>(fds.size() * sizeof(macos::proc_fdinfo)));
    fds.resize(bytes < 0 ? 0 : static_cast<size_t>(bytes) / sizeof(macos::proc_fdinfo));
    return fds;
  };
  testsupport::TempDir dir;
  // A file at a number far above the others, and a pipe.
  int fd = open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 900), 900);
  // Leaves 900 as the only descriptor of this file, which the count at the end relies on.
  close(fd);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::vector<macos::proc_fdinfo> fds = list();
  EXPECT_TRUE(
      std::is_sorted(fds.begin(), fds.end(), [](const macos::proc_fdinfo& a, const macos::proc_fdinfo& b) {
        return a.proc_fd < b.proc_fd;
      }));
  // Gives -1 for a number that is not listed, so the 0 expected for the pipe means present but not
  // a vnode.
  auto kind = [&](int n) -> int {
    for (const auto& f : fds)
      if (f.proc_fd == n) return static_cast<int>(f.proc_fdtype);
    return -1;
  };
  EXPECT_EQ(kind(900), static_cast<int>(macos::PROX_FDTYPE_VNODE));
  EXPECT_EQ(kind(p[0]), 0);
  close(900);
  close(p[0]);
  close(p[1]);
  // Three were closed: 900 and both ends of the pipe.
  EXPECT_EQ(static_cast<int>(list().size()), static_cast<int>(fds.size()) - 3);

  // A short buffer gets what fits; another process or flavor is refused.
  macos::proc_fdinfo one[1];
  // The return value is the number of bytes written, one entry here, and that entry is the lowest
  // descriptor.
  EXPECT_EQ(macos::proc_pidinfo(getpid(), macos::PROC_PIDLISTFDS, 0, one, sizeof(one)),
            static_cast<int>(sizeof(one)));
  EXPECT_EQ(one[0].proc_fd, list()[0].proc_fd);
  EXPECT_EQ(macos::proc_pidinfo(getppid(), macos::PROC_PIDLISTFDS, 0, nullptr, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(macos::proc_pidinfo(getpid(), 2, 0, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
