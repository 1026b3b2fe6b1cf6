// The few calls of the Darwin C library that the plug-in makes and Linux
// does not have: the kernel's open-file limit through sysctl, the path
// behind a descriptor through fcntl(F_GETPATH) and the list of a process's
// open descriptors through proc_pidinfo(PROC_PIDLISTFDS).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace macos {

constexpr int CTL_KERN = 1;
constexpr int KERN_MAXFILES = 7;
constexpr size_t MAXPATHLEN = 1024;

// sysctl for the one name this system reads, {CTL_KERN, KERN_MAXFILES}: a
// 32-bit number, here the process's open-file limit, min(RLIMIT_NOFILE soft
// limit, INT32_MAX). A new value is refused. 0, or -1 with errno (ENOENT for
// another name, ENOMEM for a short buffer, EPERM for a new value).
int sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);

// fcntl(fd, F_GETPATH, path): the path of the file behind fd, read from
// /proc/self/fd, into path (MAXPATHLEN bytes, NUL-terminated). 0, or -1 with
// errno (EBADF for a descriptor that is not open, ENAMETOOLONG for a path
// that does not fit, ENOENT for a descriptor without a path in the file
// system: a pipe, a socket, a deleted file).
int fcntl_getpath(int fd, char* path);

constexpr int PROC_PIDLISTFDS = 1;
constexpr uint32_t PROX_FDTYPE_VNODE = 1;

// One open descriptor: its number and its kind (PROX_FDTYPE_VNODE for a
// file or folder of the file system, 0 for anything else).
struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};

// proc_pidinfo(pid, PROC_PIDLISTFDS, 0, buffer, size) for this process's
// pid: one proc_fdinfo per open descriptor, in ascending order, read from
// /proc/self/fd, as many as fit in size bytes; the bytes filled in. With a
// null buffer: the bytes the list needs now. -1 with errno on failure
// (ESRCH for another process, EINVAL for another flavor or argument).
int proc_pidinfo(pid_t pid, int flavor, uint64_t arg, void* buffer, int size);

}  // namespace macos
