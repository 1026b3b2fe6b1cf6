// sysctl's open-file limit, fcntl's F_GETPATH and proc_pidinfo's list of
// open descriptors over Linux's rlimit and /proc/self/fd.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "macos/darwin.h"

namespace macos {

// Answers three Darwin-style queries about the current process from Linux sources: the soft limit
// on open files, the path behind a descriptor, and the list of open descriptors. The functions
// share no state, and each reports failure as -1 with errno set. The limit and the list can be
// asked for their size first, by passing a null buffer, and then fetched.
int sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void* newp, size_t newlen) {
  if (name == nullptr || namelen != 2 || name[0] != CTL_KERN || name[1] != KERN_MAXFILES) {
    errno = ENOENT;
    return -1;
  }
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;
    return -1;
  }
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // An unlimited or very large limit is capped at INT32_MAX, because the result is a 32-bit
  // integer.
  int32_t value = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT32_MAX)
                      ? INT32_MAX
                      : static_cast<int32_t>(limit.rlim_cur);
  if (oldlenp == nullptr) return 0;
  if (oldp == nullptr) {
    *oldlenp = sizeof(value);
    return 0;
  }
  if (*oldlenp < sizeof(value)) {
    errno = ENOMEM;
    return -1;
  }
  memcpy(oldp, &value, sizeof(value));
  *oldlenp = sizeof(value);
  return 0;
}

int fcntl_getpath(int fd, char* path) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  // readlink adds no NUL and cuts long targets silently. A result that fills all MAXPATHLEN bytes
  // is therefore refused below, which also leaves room for the terminator.
  ssize_t n = readlink(link, path, MAXPATHLEN);
  if (n < 0) {
    // A missing link means the descriptor is not open. Mapping it to EBADF keeps ENOENT for open
    // descriptors that have no usable path.
    if (errno == ENOENT) errno = EBADF;
    return -1;
  }
  if (static_cast<size_t>(n) >= MAXPATHLEN) {
    errno = ENAMETOOLONG;
    return -1;
  }
  path[n] = '\0';
  // Pipes, sockets and anonymous files read as "pipe:[…]" and the like; a
  // removed file keeps its old path with " (deleted)" after it.
  static const char kDeleted[] = " (deleted)";
  size_t len = static_cast<size_t>(n);
  if (path[0] != '/' ||
      (len >= sizeof(kDeleted) - 1 && strcmp(path + len - (sizeof(kDeleted) - 1), kDeleted) == 0)) {
    path[0] = '\0';
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int proc_pidinfo(pid_t pid, int flavor, uint64_t arg, void* buffer, int size) {
  if (pid != getpid()) {
    errno = ESRCH;
    return -1;
  }
  if (flavor != PROC_PIDLISTFDS || arg != 0 || size < 0) {
    errno = EINVAL;
    return -1;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  // The scan's own descriptor shows up in the listing but is closed before returning, so it is
  // left out.
  const int own = dirfd(dir);
  std::vector<proc_fdinfo> fds;
  try {
    while (struct dirent* e = readdir(dir)) {
      char* end = nullptr;
      long fd = strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || fd < 0 || fd > INT32_MAX || fd == own) continue;
      char link[64];
      // Only the first character of the target matters, so truncation is harmless. A failed
      // readlink gives type 0.
      char target[2];
      snprintf(link, sizeof(link), "/proc/self/fd/%ld", fd);
      ssize_t n = readlink(link, target, sizeof(target));
      fds.push_back({static_cast<int32_t>(fd), n > 0 && target[0] == '/' ? PROX_FDTYPE_VNODE : 0u});
    }
  } catch (...) {  // std::bad_alloc
    closedir(dir);
    errno = ENOMEM;
    return -1;
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end(),
            [](const proc_fdinfo& a, const proc_fdinfo& b) { return a.proc_fd < b.proc_fd; });
  size_t bytes = fds.size() * sizeof(proc_fdinfo);
  if (buffer == nullptr) return static_cast<int>(bytes);
  // Only whole entries are copied. As the list is sorted, a short buffer receives the lowest
  // descriptors, and the return value counts just the bytes written.
  size_t fit = std::min(fds.size(), static_cast<size_t>(size) / sizeof(proc_fdinfo));
  if (fit != 0) memcpy(buffer, fds.data(), fit * sizeof(proc_fdinfo));
  return static_cast<int>(fit * sizeof(proc_fdinfo));
}

}  // namespace macos
