// Sockets: opening, connecting, listening, plain receive and send, shutdown and options.
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "os_internal.h"
#include "platform/os/qir_socket.h"
#include "socket_internal.h"

using qir::detail::Fail;
using qir::detail::FailOwn;
using qir::detail::Fd;
using qir::detail::MsgFlags;
using qir::detail::NewNode;
using qir::detail::SysFamily;

namespace {

// Prepares a socket the layer hands out.
unsigned long Prepare(int fd, int family) {
  // Wraps the system's socket calls behind an unsigned long handle that carries the descriptor.
  // Both open calls finish in Prepare, while accept makes its descriptor close-on-exec itself.
  // Failures are recorded through Fail for system errors and FailOwn for refused arguments, giving
  // -1, or QIR_INVALID_SOCKET where a handle is returned. Options pass through one switch that
  // reads the value as four raw bytes, except for multicast membership, which takes a whole
  // structure.
  qir::detail::SetCloexec(fd);
  if (family == AF_INET6) {
    // The layer does not offer IPv6-only sockets: the refusal (own error 10)
    // is expected and the socket kept.
    char one[4] = {1, 0, 0, 0};
    // The refusal also sets the last error, so after a successful IPv6 open it is not zero; judge
    // the open by the handle.
    qir_socket_set_opt(static_cast<unsigned long>(fd), QIR_SO_V6ONLY, one, 4);
  }
  // Linux has no per-socket option against SIGPIPE; every send passes
  // MSG_NOSIGNAL instead.
  return static_cast<unsigned long>(fd);
}

}  // namespace

unsigned long qir_socket_open(int flags) {
  // The low two bits choose the family (1 IPv4, 2 IPv6, 3 local) and 0x300 masks the type: 0x101
  // is an IPv4 stream, 0x202 an IPv6 datagram socket.
  int fam = flags & 3;
  QIR_ASSERT(fam != 0);
  int family = fam == 1 ? AF_INET : fam == 2 ? AF_INET6 : AF_UNIX;
  int t = flags & 0x300;
  int type = t == 0x100 ? SOCK_STREAM : t == 0x200 ? SOCK_DGRAM : 0;
  // Setting close-on-exec within the call leaves no gap in which another thread's fork and exec
  // could inherit the descriptor.
  int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    Fail(errno);
    return QIR_INVALID_SOCKET;
  }
  return Prepare(fd, family);
}

unsigned long qir_socket_open(const _qir_sockaddr_t_* node) {
  if (!node) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return QIR_INVALID_SOCKET;
  }
  // Family, type and protocol come from the node, so a caller can walk a resolved chain and try
  // one socket per node.
  int fd = socket(node->family, node->socktype | SOCK_CLOEXEC, node->protocol);
  if (fd == -1) {
    Fail(errno);
    return QIR_INVALID_SOCKET;
  }
  return Prepare(fd, node->family);
}

// Do not retry after a failure: Linux has released the descriptor even when close reports EINTR,
// and the number may already be reused.
int qir_socket_close(unsigned long s) { return close(Fd(s)) == 0 ? 0 : Fail(errno); }

int qir_socket_connect(unsigned long s, const _qir_sockaddr_t_* node) {
  if (!node) return FailOwn(QIR_ERROR_INVALID_ARG);
  // On a non-blocking socket a connection still under way also returns -1, with EINPROGRESS; its
  // outcome is read later with qir_socket_get_soerror.
  return connect(Fd(s), node->addr, node->len) == 0 ? 0 : Fail(errno);
}

int qir_socket_bind(unsigned long s, const _qir_sockaddr_t_* node) {
  if (!node) return FailOwn(QIR_ERROR_INVALID_ARG);
  return bind(Fd(s), node->addr, node->len) == 0 ? 0 : Fail(errno);
}

int qir_socket_listen(unsigned long s, int backlog) { return listen(Fd(s), backlog) == 0 ? 0 : Fail(errno); }

unsigned long qir_socket_accept(unsigned long s, _qir_sockaddr_t_** peer) {
  // Cleared first, so that the caller finds null on every failure path.
  if (peer) *peer = nullptr;
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  int fd = accept4(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd == -1) {
    Fail(errno);
    return QIR_INVALID_SOCKET;
  }
  if (peer) {
    // The system reports the full address length even when it had to cut the address, so the
    // length is clamped to what the buffer holds.
    if (len > sizeof ss) len = sizeof ss;
    *peer = NewNode(&ss, len, 0, 0, 0);
    if (!*peer) {
      // Without its address the connection is not handed out. Closing comes before Fail, so that
      // close cannot overwrite ENOMEM in errno.
      close(fd);
      Fail(ENOMEM);
      return QIR_INVALID_SOCKET;
    }
  }
  return static_cast<unsigned long>(fd);
}

long qir_socket_recv(unsigned long s, void* buf, size_t size, int flags) {
  // A result of 0 on a stream means the peer has finished sending; it is not an error.
  ssize_t r = recv(Fd(s), buf, size, MsgFlags(flags));
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

long qir_socket_send(unsigned long s, const void* data, size_t n, int flags) {
  // May accept fewer than n bytes; the caller sends the rest.
  ssize_t r = send(Fd(s), data, n, MsgFlags(flags) | MSG_NOSIGNAL);
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

long qir_socket_recvfrom(unsigned long s, void* buf, size_t size, int flags, _qir_sockaddr_t_** from) {
  if (from) *from = nullptr;
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  ssize_t r = recvfrom(Fd(s), buf, size, MsgFlags(flags), reinterpret_cast<sockaddr*>(&ss), &len);
  if (r < 0) return Fail(errno);
  if (from) {
    if (len > sizeof ss) len = sizeof ss;
    *from = NewNode(&ss, len, 0, 0, 0);
    // The datagram has already left the queue, so this failure loses it for a later call, though
    // its bytes are in buf.
    if (!*from) return Fail(ENOMEM);
  }
  return static_cast<long>(r);
}

long qir_socket_sendto(unsigned long s, const void* data, size_t n, int flags, const _qir_sockaddr_t_* to) {
  if (!to) return FailOwn(QIR_ERROR_INVALID_ARG);
  ssize_t r = sendto(Fd(s), data, n, MsgFlags(flags) | MSG_NOSIGNAL, to->addr, to->len);
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

int qir_socket_shutdown(unsigned long s, qir_shut_enum how) {
  // An unknown value becomes -1, which the system refuses with EINVAL.
  int h = how == QIR_SHUT_RD ? SHUT_RD : how == QIR_SHUT_WR ? SHUT_WR : how == QIR_SHUT_RDWR ? SHUT_RDWR : -1;
  return shutdown(Fd(s), h) == 0 ? 0 : Fail(errno);
}

int qir_socket_get_soerror(unsigned long s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(errno);
  // The pending error goes into the last error, and the return value tells only whether the query
  // worked: a refused connect gives 0 here with ECONNREFUSED recorded. Reading SO_ERROR also
  // clears it.
  qir_set_errno(QIR_ETYPE_ERRNO, err);
  return 0;
}

int qir_fcntl_flags(int fd, int set, int clear) {
  int f = fcntl(fd, F_GETFL);
  if (f == -1) return Fail(errno);
  // Clearing comes last, so a bit in both masks ends up off. Flags 0x2 with set 0x800 become
  // 0x802; if nothing changes, the second system call is skipped.
  int nf = (f | set) & ~clear;
  if (nf != f && fcntl(fd, F_SETFL, nf) == -1) return Fail(errno);
  return 0;
}

int qir_socket_set_opt(unsigned long s, int option, unsigned value) {
  char buf[sizeof value];
  // Passes the number on as its bytes in host order, which the other overload copies back into an
  // int.
  memcpy(buf, &value, sizeof value);
  return qir_socket_set_opt(s, option, buf, sizeof buf);
}

namespace {

int SetInt(int fd, int level, int name, int v) {
  return setsockopt(fd, level, name, &v, sizeof v) == 0 ? 0 : Fail(errno);
}

int Membership(int fd, bool join, const char* value, int length) {
  if (length != static_cast<int>(sizeof(qir_mcast_group_t))) return FailOwn(QIR_ERROR_INVALID_ARG);
  qir_mcast_group_t g;
  // Copied out because a char pointer promises no alignment for the structure.
  memcpy(&g, value, sizeof g);
  int fam = SysFamily(g.group);
  // The length is checked before the cast, so that a short address is not read past its end.
  if (fam == AF_INET && g.group->len >= sizeof(sockaddr_in)) {
    ip_mreq m{};
    m.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(g.group->addr)->sin_addr;
    // For IPv4 the interface is an address in network byte order; for IPv6 below it is an
    // interface index.
    m.imr_interface.s_addr = g.interface;
    int r = setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m);
    return r == 0 ? 0 : Fail(errno);
  }
  if (fam == AF_INET6 && g.group->len >= sizeof(sockaddr_in6)) {
    ipv6_mreq m{};
    m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(g.group->addr)->sin6_addr;
    m.ipv6mr_interface = g.interface;
    int r = setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m);
    return r == 0 ? 0 : Fail(errno);
  }
  return FailOwn(QIR_ERROR_INVALID_ARG);
}

}  // namespace

int qir_socket_set_opt(unsigned long s, int option, const char* value, int length) {
  if (!value) return FailOwn(QIR_ERROR_INVALID_ARG);
  int v = 0;
  // A value shorter than four bytes counts as 0, which switches an on/off option off.
  if (length >= 4) memcpy(&v, value, 4);
  int fd = Fd(s);
  switch (option) {
    case QIR_SO_NONBLOCK: return v ? qir_fcntl_flags(fd, O_NONBLOCK, 0) : qir_fcntl_flags(fd, 0, O_NONBLOCK);
    case QIR_SO_REUSEADDR: return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, v);
    case QIR_SO_V6ONLY: return FailOwn(QIR_ERROR_INVALID_ARG);
    case QIR_SO_MCAST_IF: {
      in_addr a;
      // The four bytes are an IPv4 address already in network order, so they are not swapped.
      a.s_addr = static_cast<in_addr_t>(v);
      return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0 ? 0 : Fail(errno);
    }
    case QIR_SO_MCAST_TTL: return SetInt(fd, IPPROTO_IP, IP_MULTICAST_TTL, v);
    case QIR_SO_MCAST_LOOP: return SetInt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, v);
    case QIR_SO_MCAST_JOIN: return Membership(fd, true, value, length);
    case QIR_SO_MCAST_LEAVE: return Membership(fd, false, value, length);
    case QIR_SO_MCAST6_IF: return SetInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, v);
    case QIR_SO_MCAST6_HOPS: return SetInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, v);
    case QIR_SO_MCAST6_LOOP: return SetInt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, v);
    case QIR_SO_NODELAY: return SetInt(fd, IPPROTO_TCP, TCP_NODELAY, v);
    case QIR_SO_IGNORED: return 0;
    // With assertions on, an unknown option stops the program; with NDEBUG it is an ordinary
    // refusal.
    default: assert(!"Invalid opt"); return FailOwn(QIR_ERROR_INVALID_ARG);
  }
}
