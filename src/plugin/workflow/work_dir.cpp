// The work directory's preparation, its lock file and its removal at exit.
#include "plugin/workflow/work_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "macos/NSFileManager.h"
#include "macos/darwin.h"
#include "plugin/log/log_object.h"

namespace {

std::atomic<bool> g_removeAtExit{false};
std::atomic<int> g_lockFd{-1};

void RegisterRemovalAtExit() {
  static std::once_flag once;
  std::call_once(once, []() { atexit(clearWorkDirectory); });
  g_removeAtExit = true;
}

WorkDirResult Fail(WorkDirResult code, int* error, int err) {
  if (error) *error = err;
  return code;
}

// Another descriptor of this process on the lock file: each open descriptor
// below the open-file limit with a path is logged; true when one other than
// ours names the lock file.
bool HeldElsewhereInTheProcess(const LogObject* logger, int own, const char* canonical, int32_t limit) {
  std::vector<macos::proc_fdinfo> fds;
  int bytes = macos::proc_pidinfo(getpid(), macos::PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes >= 0) {
    // Room for a few opened meanwhile.
    fds.resize(static_cast<size_t>(bytes) / sizeof(macos::proc_fdinfo) + 16);
    bytes = macos::proc_pidinfo(getpid(), macos::PROC_PIDLISTFDS, 0, fds.data(),
                                static_cast<int>(fds.size() * sizeof(macos::proc_fdinfo)));
  }
  if (bytes < 0) {
    int err = errno;
    if (logger) logger->log(LogObject::kWarning, "Cannot list the open descriptors: %s", strerror(err));
    return false;
  }
  fds.resize(static_cast<size_t>(bytes) / sizeof(macos::proc_fdinfo));
  for (const macos::proc_fdinfo& f : fds) {
    int n = f.proc_fd;
    if (n >= limit) break;
    char path[macos::MAXPATHLEN];
    if (macos::fcntl_getpath(n, path) != 0) continue;
    if (logger) logger->log(LogObject::kDebug, "%d %s", n, path);
    if (n != own && strcmp(path, canonical) == 0) return true;
  }
  return false;
}

// One attempt; *again when the directory or its lock file changed under it
// (a run that ended removed them) and the attempt is to be made anew.
WorkDirResult TryPrepare(const LogObject* logger, int* error, bool* again) {
  *again = false;
  if (mkdir(kWorkDirectory, 0700) != 0) {
    if (errno != EEXIST) return Fail(kWorkDirCannotCreate, error, errno);
    errno = 0;
    // The entry itself, never what a link points to.
    struct stat st;
    if (lstat(kWorkDirectory, &st) != 0) {
      *again = errno == ENOENT;
      return Fail(kWorkDirUnusable, error, errno);
    }
    if (st.st_uid != getuid()) return Fail(kWorkDirOtherOwner, error, 0);
    if (!S_ISDIR(st.st_mode)) return Fail(kWorkDirUnusable, error, ENOTDIR);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail(kWorkDirUnusable, error, EPERM);
  }

  // A lock file already there may be held by another descriptor of this
  // process; its path and the open-file limit are read for that look.
  struct stat lock_st;
  const bool present = lstat(kWorkLockFile, &lock_st) == 0;
  char canonical[PATH_MAX];
  int32_t max_files = 0;
  if (present) {
    if (realpath(kWorkLockFile, canonical) == nullptr) {
      *again = errno == ENOENT;
      return Fail(kWorkDirCannotCanonize, error, errno);
    }
    int mib[2] = {macos::CTL_KERN, macos::KERN_MAXFILES};
    size_t len = sizeof(max_files);
    if (macos::sysctl(mib, 2, &max_files, &len, nullptr, 0) != 0)
      return Fail(kWorkDirNoFileLimit, error, errno);
  }

  // The run that makes or adopts the directory holds an exclusive lock on
  // its lock file for its whole life; one that finds the lock held leaves
  // the directory alone. A lock file that nobody holds (its run was killed)
  // is taken over.
  int fd = open(kWorkLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *again = errno == ENOENT;
    return Fail(kWorkDirCannotOpenLock, error, errno);
  }
  int old = g_lockFd.exchange(fd);
  if (old >= 0) close(old);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return kWorkDirAlreadyRunning;
    return Fail(kWorkDirCannotOpenLock, error, errno);
  }
  // The file locked must still be the one under the name: a run that ended
  // may have removed it (and its directory) meanwhile.
  struct stat held, named;
  if (fstat(fd, &held) != 0 || lstat(kWorkLockFile, &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    g_lockFd.exchange(-1);
    close(fd);
    *again = true;
    return Fail(kWorkDirCannotOpenLock, error, ENOENT);
  }
  if (present && HeldElsewhereInTheProcess(logger, fd, canonical, max_files)) return kWorkDirAlreadyRunning;
  RegisterRemovalAtExit();
  return kWorkDirReady;
}

}  // namespace

WorkDirResult prepareWorkDir(const LogObject* logger, int* error) {
  if (error) *error = 0;
  // A run ending at the same moment removes what this one looks at; a few
  // rounds see it gone.
  const int kRounds = 8;
  WorkDirResult code = kWorkDirReady;
  for (int i = 0; i < kRounds; ++i) {
    bool again = false;
    if (error) *error = 0;
    code = TryPrepare(logger, error, &again);
    if (!again) break;
  }
  return code;
}

void clearWorkDirectory() {
  if (g_removeAtExit.exchange(false)) {
    // Everything but the lock file first, while the lock is still held, so
    // that a run starting meanwhile finds the installation still running;
    // then the lock file and the directory.
    NSFileManager* files = NSFileManager::defaultManager();
    int dfd = open(kWorkDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (dir == nullptr && dfd >= 0) close(dfd);
    if (dir != nullptr) {
      try {
        std::vector<std::string> paths;
        while (struct dirent* e = readdir(dir)) {
          std::string name = e->d_name;
          if (name == "." || name == "..") continue;
          std::string path = std::string(kWorkDirectory) + "/" + name;
          if (path != kWorkLockFile) paths.push_back(path);
        }
        for (const std::string& path : paths) files->removeItemAtPath(path);
      } catch (...) {  // std::bad_alloc: the whole directory goes below all the same
      }
      closedir(dir);
    }
    files->removeItemAtPath(kWorkDirectory);
  }
  int fd = g_lockFd.exchange(-1);
  if (fd >= 0) close(fd);
}

bool workDirRemovalRegistered() { return g_removeAtExit.load(); }
int workDirLockDescriptor() { return g_lockFd.load(); }

void resetWorkDirForTesting() {
  g_removeAtExit = false;
  int fd = g_lockFd.exchange(-1);
  if (fd >= 0) close(fd);
}
