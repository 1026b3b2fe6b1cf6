// Time-limited connect, receive, send and accept, each waiting on its socket through poll().
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

#include "os_internal.h"
#include "platform/os/qir_socket.h"
#include "platform/os/qir_time.h"
#include "socket_internal.h"

using qir::detail::Fail;
using qir::detail::FailOwn;
using qir::detail::Fd;
using qir::detail::MsgFlags;
using qir::detail::TakeBudget;

namespace {

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }

// Waits until fd is ready for the events, ms < 0 without limit, through
// the budget of ctx. 1 ready, 0 time-out (own error 15), -1 error.
int WaitFd(int fd, short events, int ms, qir_select_context_t* ctx, short* revents) {
  if (!TakeBudget(&ms, ctx)) return 0;
  struct pollfd p = {fd, events, 0};
  // A signal ends poll() early; the wait goes on for what is left of ms, so
  // that signals arriving more often than ms cannot make it endless.
  uint64_t deadline = ms > 0 ? qir_monotonic_ms() + static_cast<uint64_t>(ms) : 0;
  int r;
  for (;;) {
    r = poll(&p, 1, ms < 0 ? -1 : ms);
    if (r != -1 || errno != EINTR) break;
    if (ms > 0) {
      uint64_t now = qir_monotonic_ms();
      ms = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
  }
  if (r < 0) return Fail(errno);
  if (r == 0) {
    qir_set_last_error(QIR_ERROR_TIMEOUT);
    return 0;
  }
  if (revents) *revents = p.revents;
  return 1;
}

}  // namespace

// Time-limited operations. They wait on their one socket through poll(),
// which has no limit on descriptor numbers.

int qir_socket_connect_timeout(unsigned long s, const _qir_sockaddr_t_* node, int ms) {
  if (s == QIR_INVALID_SOCKET || !node) return FailOwn(QIR_ERROR_INVALID_ARG);
  if (qir_fcntl_flags(Fd(s), O_NONBLOCK, 0) != 0) return -1;
  if (connect(Fd(s), node->addr, node->len) == 0) return 0;
  int e = errno;
  if (!WouldBlock(e)) return Fail(e);
  qir_set_errno(QIR_ETYPE_ERRNO, e);
  short revents = 0;
  int w = WaitFd(Fd(s), POLLOUT, ms, nullptr, &revents);
  if (w <= 0) return -1;
  if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(errno);
  if (err != 0) return Fail(err);
  return 0;
}

long qir_socket_recv_timeout(unsigned long s, void* buf, size_t size, int flags, int ms) {
  if (s == QIR_INVALID_SOCKET) return FailOwn(QIR_ERROR_INVALID_ARG);
  qir_select_context_t ctx{false, 0};
  for (;;) {
    if (WaitFd(Fd(s), POLLIN, ms, &ctx, nullptr) <= 0) return -1;
    ssize_t r = recv(Fd(s), buf, size, MsgFlags(flags));
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) return Fail(errno);
  }
}

long qir_socket_send_timeout(unsigned long s, const void* data, size_t n, int flags, int ms) {
  if (s == QIR_INVALID_SOCKET) return FailOwn(QIR_ERROR_INVALID_ARG);
  if (n == 0) return 0;
  qir_select_context_t ctx{false, 0};
  const char* p = static_cast<const char*>(data);
  size_t left = n;
  while (left > 0) {
    short revents = 0;
    if (WaitFd(Fd(s), POLLOUT, ms, &ctx, &revents) <= 0) return -1;
    ssize_t r = send(Fd(s), p, left, MsgFlags(flags) | MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || WouldBlock(errno)) continue;
      return Fail(errno);
    }
    p += r;
    left -= static_cast<size_t>(r);
  }
  return static_cast<long>(n);
}

unsigned long qir_socket_accept_timeout(unsigned long s, _qir_sockaddr_t_** peer, int ms) {
  if (peer) *peer = nullptr;
  if (s == QIR_INVALID_SOCKET) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return QIR_INVALID_SOCKET;
  }
  qir_select_context_t ctx{false, 0};
  for (;;) {
    if (WaitFd(Fd(s), POLLIN, ms, &ctx, nullptr) <= 0) return QIR_INVALID_SOCKET;
    unsigned long a = qir_socket_accept(s, peer);
    if (a != QIR_INVALID_SOCKET) return a;
    if (errno != EINTR && !WouldBlock(errno) && errno != ECONNABORTED) return QIR_INVALID_SOCKET;
  }
}
