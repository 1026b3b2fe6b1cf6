// The few calls of the Darwin C library that the plug-in makes and Linux
// does not have: the kernel's open-file limit through sysctl and the path
// behind a descriptor through fcntl(F_GETPATH).
#pragma once

#include <cstddef>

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

}  // namespace macos
