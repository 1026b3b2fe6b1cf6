// The work directory's preparation, its lock file and its removal at exit.
#include "plugin/workflow/work_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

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

int Fail(int code, int* error, int err) {
  if (error) *error = err;
  return code;
}

}  // namespace

int prepareWorkDir(const LogObject* logger, int* error) {
  if (error) *error = 0;
  if (mkdir(kWorkDirectory, 0700) == 0) {
    RegisterRemovalAtExit();
    return kWorkDirReady;
  }
  if (errno != EEXIST) return Fail(kWorkDirCannotCreate, error, errno);
  errno = 0;

  // The entry itself, never what a link points to.
  struct stat st;
  if (lstat(kWorkDirectory, &st) != 0) return Fail(kWorkDirUnusable, error, errno);
  if (st.st_uid != getuid()) return Fail(kWorkDirOtherOwner, error, 0);
  if (!S_ISDIR(st.st_mode)) return Fail(kWorkDirUnusable, error, ENOTDIR);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Fail(kWorkDirUnusable, error, EPERM);

  struct stat lock_st;
  if (lstat(kWorkLockFile, &lock_st) != 0) {
    RegisterRemovalAtExit();
    return kWorkDirReady;
  }

  char canonical[PATH_MAX];
  if (realpath(kWorkLockFile, canonical) == nullptr) return Fail(kWorkDirCannotCanonize, error, errno);
  int mib[2] = {macos::CTL_KERN, macos::KERN_MAXFILES};
  int32_t max_files = 0;
  size_t len = sizeof(max_files);
  if (macos::sysctl(mib, 2, &max_files, &len, nullptr, 0) != 0)
    return Fail(kWorkDirNoFileLimit, error, errno);
  int fd = open(kWorkLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(kWorkDirCannotOpenLock, error, errno);
  int old = g_lockFd.exchange(fd);
  if (old >= 0) close(old);

  // The scan ends at the open-file limit, which no descriptor of the
  // process reaches.
  for (int32_t n = 0; n < max_files; ++n) {
    char path[macos::MAXPATHLEN];
    if (macos::fcntl_getpath(n, path) != 0) continue;
    if (logger) logger->log(1, "%d %s", n, path);
    if (n != fd && strcmp(path, canonical) == 0) return kWorkDirAlreadyRunning;
  }
  RegisterRemovalAtExit();
  return kWorkDirReady;
}

void clearWorkDirectory() {
  if (g_removeAtExit.exchange(false)) NSFileManager::defaultManager()->removeItemAtPath(kWorkDirectory);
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
