// sysctl's open-file limit and fcntl's F_GETPATH over Linux's rlimit and
// /proc/self/fd.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "macos/darwin.h"

namespace macos {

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
  ssize_t n = readlink(link, path, MAXPATHLEN);
  if (n < 0) {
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

}  // namespace macos
