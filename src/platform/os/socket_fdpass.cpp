// Descriptor passing over local stream sockets.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "os_internal.h"
#include "platform/os/qir_socket.h"
#include "socket_internal.h"

using qir::detail::Fail;
using qir::detail::Fd;
using qir::detail::MsgFlags;

namespace {

std::atomic<bool> cantrecvfd{false};

}  // namespace

// Descriptor passing.

long qir_socket_sendfd(unsigned long s, const void* data, size_t n, int flags, int fd) {
  QIR_ASSERT(n != 0);
  iovec iov = {const_cast<void*>(data), n};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    cmsghdr align;
  } control;
  memset(&control, 0, sizeof control);
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buf;
  msg.msg_controllen = sizeof control.buf;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t r;
  do {
    r = sendmsg(Fd(s), &msg, MsgFlags(flags) | MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

namespace {

// Closes every descriptor carried by the control messages of msg.
void CloseCarried(msghdr* msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      close(fd);
    }
  }
}

}  // namespace

long qir_socket_recvfd(unsigned long s, void* buf, size_t size, int flags, int* fd) {
  QIR_ASSERT(size != 0);
  *fd = -1;
  if (!cantrecvfd.load()) {
    iovec iov = {buf, size};
    // Room for more than the one expected descriptor, so that a peer that
    // sends several is seen (and refused) rather than silently cut.
    union {
      char buf[CMSG_SPACE(sizeof(int) * 4)];
      cmsghdr align;
    } control;
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    ssize_t r;
    do {
      r = recvmsg(Fd(s), &msg, MsgFlags(flags) | MSG_CMSG_CLOEXEC);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      if (errno != EINVAL) return Fail(errno);
      cantrecvfd = true;
    } else {
      // A message the peer made that does not have the expected shape is
      // refused; any descriptors it carried are closed.
      if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        CloseCarried(&msg);
        return Fail(EMSGSIZE);
      }
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      if (c && msg.msg_controllen >= CMSG_LEN(0)) {
        bool single = c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                      c->cmsg_len == CMSG_LEN(sizeof(int)) && CMSG_NXTHDR(&msg, c) == nullptr;
        if (!single) {
          CloseCarried(&msg);
          return Fail(EBADMSG);
        }
        memcpy(fd, CMSG_DATA(c), sizeof(int));
      }
      return static_cast<long>(r);
    }
  }
  ssize_t r = recv(Fd(s), buf, size, MsgFlags(flags));
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}
