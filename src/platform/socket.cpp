// Sockets, address chains, select with a time budget, time-limited
// operations and descriptor passing.
#include <arpa/inet.h>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/un.h>
#include <unistd.h>

#include "os_internal.h"
#include "platform/qir_socket.h"
#include "platform/qir_time.h"

namespace {

// Set by qir_socket_recvfd once recvmsg() has failed with EINVAL. The switch is process-wide and
// is not set back here: later calls go straight to recv() and report no descriptor.
std::atomic<bool> cantrecvfd{false};

using qir_os::Fail;
using qir_os::FailOwn;

// EINPROGRESS is counted too, because a non-blocking connect() reports it where the other calls
// report EAGAIN. One test therefore serves connect, send, recv and accept.
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }

// Translates the two flags the layer knows and drops other bits without an error. The sending
// methods add MSG_NOSIGNAL themselves.
int MsgFlags(int flags) {
  int f = 0;
  if (flags & QIR_MSG_OOB) f |= MSG_OOB;
  if (flags & QIR_MSG_PEEK) f |= MSG_PEEK;
  return f;
}

int Fd(unsigned long s) { return static_cast<int>(s); }

// A node holding a copy of len bytes of address.
_qir_sockaddr_t_* NewNode(const void* addr, size_t len, int family, int socktype, int protocol) {
  // Zeroed memory leaves next null, so a new node is already a complete chain of one that
  // qir_sockaddr_destroy can free.
  auto* n = static_cast<_qir_sockaddr_t_*>(calloc(1, sizeof(_qir_sockaddr_t_)));
  if (!n) return nullptr;
  // Zero-filled room for the largest address, so that a path read from a
  // short Unix-domain address always ends inside the block.
  size_t room = len > sizeof(sockaddr_storage) ? len : sizeof(sockaddr_storage);
  // On Linux, a 16-byte sockaddr_in gets 128 + 1 bytes, the last 113 of them zero. The address
  // readers and qir_sockaddr_cmp count on this minimum size.
  n->addr = static_cast<sockaddr*>(calloc(1, room + 1));
  if (!n->addr) {
    free(n);
    return nullptr;
  }
  if (len) memcpy(n->addr, addr, len);
  n->len = static_cast<uint32_t>(len);
  // qir_socket_open(node) reads these three fields. The address readers go by the family inside
  // the address instead, so callers that have no values here pass 0.
  n->family = family;
  n->socktype = socktype;
  n->protocol = protocol;
  return n;
}

// Takes the family from the stored address, since node->family is 0 in nodes made by accept,
// getsockname and copy. A null node gives AF_UNSPEC, which lets callers test the family first and
// then use node->len without a null check of their own.
int SysFamily(const _qir_sockaddr_t_* n) { return n && n->addr ? n->addr->sa_family : AF_UNSPEC; }

// Prepares a socket the layer hands out.
unsigned long Prepare(int fd, int family) {
  qir_os::SetCloexec(fd);
  if (family == AF_INET6) {
    // The layer does not offer IPv6-only sockets: the refusal (own error 10)
    // is expected and the socket kept.
    char one[4] = {1, 0, 0, 0};
    qir_socket_set_opt(static_cast<unsigned long>(fd), QIR_SO_V6ONLY, one, 4);
  }
  // Linux has no per-socket option against SIGPIPE; every send passes
  // MSG_NOSIGNAL instead.
  return static_cast<unsigned long>(fd);
}

// Starts the budget of ctx on its first use and narrows ms to what is left
// of it afterwards; false (own error 15) once the budget is spent.
bool TakeBudget(int* ms, qir_select_context_t* ctx) {
  // A poll without waiting (0) and a wait without limit (negative) are not charged to the budget.
  if (*ms <= 0 || !ctx) return true;
  uint64_t now = qir_monotonic_ms();
  if (!ctx->started) {
    ctx->started = true;
    ctx->start = now;
    return true;
  }
  // Signed arithmetic lets an overrun come out negative instead of wrapping. With ms 500 and a
  // start at 1000, a call at 1200 gets 300 and a call at 1600 gets -100 and fails. Exactly 0 left
  // still passes, as one last check without waiting.
  int64_t left = static_cast<int64_t>(*ms) - static_cast<int64_t>(now - ctx->start);
  if (left < 0) {
    qir_set_last_error(QIR_ERROR_TIMEOUT);
    return false;
  }
  *ms = static_cast<int>(left);
  return true;
}

// Waits until fd is ready for the events, ms < 0 without limit, through
// the budget of ctx. 1 ready, 0 time-out (own error 15), -1 error.
int WaitFd(int fd, short events, int ms, qir_select_context_t* ctx, short* revents) {
  // TakeBudget has already set the time-out error here, so a spent budget looks to the caller like
  // a wait that ran out.
  if (!TakeBudget(&ms, ctx)) return 0;
  struct pollfd p = {fd, events, 0};
  // A signal ends poll() early; the wait goes on for what is left of ms, so
  // that signals arriving more often than ms cannot make it endless.
  uint64_t deadline = ms > 0 ? qir_monotonic_ms() + static_cast<uint64_t>(ms) : 0;
  int r;
  for (;;) {
    r = poll(&p, 1, ms < 0 ? -1 : ms);
    if (r != -1 || errno != EINTR) break;
    // A wait of 0 or without limit is repeated unchanged after a signal; it has no deadline to
    // count down to.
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
  // poll() also reports POLLERR, POLLHUP and POLLNVAL unasked. A result of 1 means that something
  // happened on fd, and the caller's next system call finds out what.
  if (revents) *revents = p.revents;
  return 1;
}

}  // namespace

unsigned long qir_socket_open(int flags) {
  // The low two bits choose the family and the bits 0x300 the type, the same encoding as in
  // qir_sockaddr_set. For example, 0x101 is an IPv4 stream socket and 0x202 an IPv6 datagram
  // socket. With neither type pattern the type is 0, and the refusal is left to socket().
  int fam = flags & 3;
  QIR_ASSERT(fam != 0);
  int family = fam == 1 ? AF_INET : fam == 2 ? AF_INET6 : AF_UNIX;
  int t = flags & 0x300;
  int type = t == 0x100 ? SOCK_STREAM : t == 0x200 ? SOCK_DGRAM : 0;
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
  // Family, type and protocol come from the node's own fields, not from its address. The node must
  // therefore have been filled with them, as qir_sockaddr_create_raw and a qir_sockaddr_set with a
  // type flag do.
  int fd = socket(node->family, node->socktype | SOCK_CLOEXEC, node->protocol);
  if (fd == -1) {
    Fail(errno);
    return QIR_INVALID_SOCKET;
  }
  return Prepare(fd, node->family);
}

// Not repeated after a failure: Linux releases the descriptor even when close() reports EINTR, and
// a second close could hit a number that another thread has just been given.
int qir_socket_close(unsigned long s) { return close(Fd(s)) == 0 ? 0 : Fail(errno); }

// Makes one attempt and does not wait: on a non-blocking socket a connection still under way comes
// back as a failure with EINPROGRESS. qir_socket_connect_timeout is the variant that waits for the
// outcome.
int qir_socket_connect(unsigned long s, const _qir_sockaddr_t_* node) {
  if (!node) return FailOwn(QIR_ERROR_INVALID_ARG);
  return connect(Fd(s), node->addr, node->len) == 0 ? 0 : Fail(errno);
}

int qir_socket_bind(unsigned long s, const _qir_sockaddr_t_* node) {
  if (!node) return FailOwn(QIR_ERROR_INVALID_ARG);
  return bind(Fd(s), node->addr, node->len) == 0 ? 0 : Fail(errno);
}

int qir_socket_listen(unsigned long s, int backlog) {
  return listen(Fd(s), backlog) == 0 ? 0 : Fail(errno);
}

unsigned long qir_socket_accept(unsigned long s, _qir_sockaddr_t_** peer) {
  // Cleared before anything can fail, so that a caller may pass *peer to qir_sockaddr_destroy on
  // every path.
  if (peer) *peer = nullptr;
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  int fd = accept4(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd == -1) {
    Fail(errno);
    return QIR_INVALID_SOCKET;
  }
  if (peer) {
    // The kernel reports the full length of the address even if it had to cut it. The limit keeps
    // NewNode from reading past ss.
    if (len > sizeof ss) len = sizeof ss;
    *peer = NewNode(&ss, len, 0, 0, 0);
    // A caller that asked for the peer gets both socket and address or neither. The accepted
    // connection is closed here because nobody else knows its descriptor.
    if (!*peer) {
      close(fd);
      Fail(ENOMEM);
      return QIR_INVALID_SOCKET;
    }
  }
  return static_cast<unsigned long>(fd);
}

long qir_socket_recv(unsigned long s, void* buf, size_t size, int flags) {
  ssize_t r = recv(Fd(s), buf, size, MsgFlags(flags));
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

long qir_socket_send(unsigned long s, const void* data, size_t n, int flags) {
  ssize_t r = send(Fd(s), data, n, MsgFlags(flags) | MSG_NOSIGNAL);
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

long qir_socket_recvfrom(unsigned long s, void* buf, size_t size, int flags, _qir_sockaddr_t_** from) {
  if (from) *from = nullptr;
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  ssize_t r = recvfrom(Fd(s), buf, size, MsgFlags(flags), reinterpret_cast<sockaddr*>(&ss), &len);
  if (r < 0) return Fail(errno);
  // The caller owns the new node. If the system supplied no address (len 0), the node is still
  // made, and its zeroed address reads as AF_UNSPEC.
  if (from) {
    if (len > sizeof ss) len = sizeof ss;
    *from = NewNode(&ss, len, 0, 0, 0);
    // The data has already left the socket and lies in buf at this point, yet the call reports
    // failure and not the byte count.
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
  // An unknown value becomes -1, which shutdown() rejects with EINVAL.
  int h = how == QIR_SHUT_RD ? SHUT_RD : how == QIR_SHUT_WR ? SHUT_WR : how == QIR_SHUT_RDWR ? SHUT_RDWR : -1;
  return shutdown(Fd(s), h) == 0 ? 0 : Fail(errno);
}

// The return value tells whether the option could be read. The socket's pending error itself goes
// into the layer's error state, 0 included. Reading SO_ERROR also clears it on the socket, so a
// second call does not see the same error again.
int qir_socket_get_soerror(unsigned long s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(errno);
  qir_set_errno(QIR_ETYPE_ERRNO, err);
  return 0;
}

int qir_fcntl_flags(int fd, int set, int clear) {
  int f = fcntl(fd, F_GETFL);
  if (f == -1) return Fail(errno);
  // Bits are set first and cleared second, so a bit named in both arguments ends up cleared. The
  // second fcntl() is saved when nothing changes.
  int nf = (f | set) & ~clear;
  if (nf != f && fcntl(fd, F_SETFL, nf) == -1) return Fail(errno);
  return 0;
}

int qir_socket_set_opt(unsigned long s, int option, unsigned value) {
  // The bytes keep host order and are read back as an int by the overload below, so both forms set
  // the same number.
  char buf[sizeof value];
  memcpy(buf, &value, sizeof value);
  return qir_socket_set_opt(s, option, buf, sizeof buf);
}

namespace {

int SetInt(int fd, int level, int name, int v) {
  return setsockopt(fd, level, name, &v, sizeof v) == 0 ? 0 : Fail(errno);
}

int Membership(int fd, bool join, const char* value, int length) {
  // The value has to be a whole qir_mcast_group_t. It is copied out, not cast, because a char
  // pointer promises no alignment.
  if (length != static_cast<int>(sizeof(qir_mcast_group_t)))
    return FailOwn(QIR_ERROR_INVALID_ARG);
  qir_mcast_group_t g;
  memcpy(&g, value, sizeof g);
  int fam = SysFamily(g.group);
  // A null group gives AF_UNSPEC, so group->len is not reached through a null pointer. The length
  // test keeps a cut address from being read as a full one.
  if (fam == AF_INET && g.group->len >= sizeof(sockaddr_in)) {
    ip_mreq m{};
    m.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(g.group->addr)->sin_addr;
    // For IPv4 the interface is an address and is stored unchanged, so it must already be in
    // network byte order. In the IPv6 branch the same field is an interface index.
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
  // A value shorter than four bytes leaves v at 0, which switches a yes/no option off. The group
  // options ignore v and check the length themselves.
  if (length >= 4) memcpy(&v, value, 4);
  int fd = Fd(s);
  switch (option) {
    case QIR_SO_NONBLOCK: return v ? qir_fcntl_flags(fd, O_NONBLOCK, 0) : qir_fcntl_flags(fd, 0, O_NONBLOCK);
    case QIR_SO_REUSEADDR: return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, v);
    case QIR_SO_V6ONLY: return FailOwn(QIR_ERROR_INVALID_ARG);
    case QIR_SO_MCAST_IF: {
      in_addr a;
      // Like the IPv4 interface of a group, this number is an address in network byte order, not
      // an index.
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
    // With asserts on, an unknown option stops the program; with NDEBUG the caller gets the
    // invalid-argument error.
    default: assert(!"Invalid opt"); return FailOwn(QIR_ERROR_INVALID_ARG);
  }
}

// Descriptor passing.

long qir_socket_sendfd(unsigned long s, const void* data, size_t n, int flags, int fd) {
  // On a stream socket, control data travels only along with at least one byte of ordinary data,
  // so an empty message could not carry the descriptor.
  QIR_ASSERT(n != 0);
  iovec iov = {const_cast<void*>(data), n};
  // The union gives the byte buffer the alignment of a cmsghdr, which the CMSG macros need in
  // order to access it as one.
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
  // CMSG_LEN leaves out the padding at the end that CMSG_SPACE counts. On 64-bit Linux, cmsg_len
  // is 20 while msg_controllen is 24. The receiver compares against the 20.
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t r;
  // EINTR means that nothing was sent, so repeating cannot pass the descriptor twice. The receiver
  // gets a duplicate; fd stays open here and still belongs to the caller.
  do {
    r = sendmsg(Fd(s), &msg, MsgFlags(flags) | MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

namespace {

// Closes every descriptor carried by the control messages of msg.
void CloseCarried(msghdr* msg) {
  // The descriptors are already open in this process when recvmsg() returns, so a refused message
  // would leak them if they were not closed one by one.
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    // A cmsg_len below the bare header length would make the subtraction below wrap to a huge
    // count.
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    // On 64-bit Linux the header takes 16 bytes, so a cmsg_len of 28 gives (28 - 16) / 4 = 3
    // descriptors.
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
  // With room for at least one byte, a result of 0 on a stream socket means that the peer has
  // closed, not that the buffer was empty.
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
      // MSG_CMSG_CLOEXEC marks the descriptor as it arrives. Setting the mark afterwards would
      // leave a gap in which another thread could fork and exec with it open.
      r = recvmsg(Fd(s), &msg, MsgFlags(flags) | MSG_CMSG_CLOEXEC);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      // EINVAL is taken to mean that receiving descriptors does not work here. Control then falls
      // through to the recv() at the end, so this very call still delivers its data.
      if (errno != EINVAL) return Fail(errno);
      cantrecvfd = true;
    } else {
      // A message the peer made that does not have the expected shape is
      // refused; any descriptors it carried are closed.
      if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        // Either the data was longer than buf or the control data exceeded its room. Some
        // descriptors may have arrived all the same, hence the close before refusing.
        CloseCarried(&msg);
        return Fail(EMSGSIZE);
      }
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      // A message without control data is a success too: *fd stays -1, and the caller has to check
      // it.
      if (c && msg.msg_controllen >= CMSG_LEN(0)) {
        // Accepts exactly one header with exactly one descriptor. Two descriptors in one header
        // make cmsg_len 24 instead of 20 on 64-bit Linux, and the message is refused with EBADMSG.
        bool single = c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                      c->cmsg_len == CMSG_LEN(sizeof(int)) && CMSG_NXTHDR(&msg, c) == nullptr;
        if (!single) {
          CloseCarried(&msg);
          return Fail(EBADMSG);
        }
        // From here on the descriptor belongs to the caller, who has to close it.
        memcpy(fd, CMSG_DATA(c), sizeof(int));
      }
      return static_cast<long>(r);
    }
  }
  ssize_t r = recv(Fd(s), buf, size, MsgFlags(flags));
  return r < 0 ? Fail(errno) : static_cast<long>(r);
}

// Address chains.

_qir_sockaddr_t_* qir_sockaddr_create_raw(const addrinfo* list) {
  _qir_sockaddr_t_* head = nullptr;
  // tail points at the link to fill next, first head and then each node's next. The first node
  // needs no special case, and the order of the list is kept.
  _qir_sockaddr_t_** tail = &head;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    _qir_sockaddr_t_* n = NewNode(a->ai_addr, a->ai_addrlen, a->ai_family, a->ai_socktype, a->ai_protocol);
    if (!n) {
      // The nodes made so far are kept and returned, so a non-null chain can be shorter than the
      // list. The result is null if the first node fails or the list is empty.
      qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
      break;
    }
    *tail = n;
    tail = &n->next;
  }
  return head;
}

_qir_sockaddr_t_* qir_sockaddr_create_inet(const char* host, int port, int flags) {
  // The longest int, -2147483648, takes 11 characters and a terminator, so any port value fits.
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo hints{};
  const addrinfo* hp = nullptr;
  // With flags of 0 getaddrinfo() gets a null hints pointer and applies its own defaults, which
  // need not equal a zeroed structure.
  if (flags != 0) {
    // IPv6 wins if both family flags are given, as the stream type does below. Without a type,
    // getaddrinfo() may list the same address once for each socket type.
    hints.ai_family = (flags & QIR_ADDR_INET6) ? AF_INET6 : (flags & QIR_ADDR_INET4) ? AF_INET : AF_UNSPEC;
    if (flags & QIR_ADDR_PASSIVE) hints.ai_flags |= AI_PASSIVE;
    if (flags & QIR_ADDR_NUMERIC) hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_socktype = (flags & QIR_ADDR_STREAM) ? SOCK_STREAM : (flags & QIR_ADDR_DGRAM) ? SOCK_DGRAM : 0;
    hp = &hints;
  }
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, service, hp, &res);
  if (rc != 0) {
    // getaddrinfo() returns codes of its own that overlap with errno numbers, so they are stored
    // under a separate error type.
    qir_set_errno(QIR_ETYPE_EAI, rc);
    return nullptr;
  }
  if (!res) {
    qir_set_errno(QIR_ETYPE_EAI, EAI_NONAME);
    return nullptr;
  }
  _qir_sockaddr_t_* chain = qir_sockaddr_create_raw(res);
  // The nodes hold copies of the addresses, so the system's list can go before the chain is used.
  freeaddrinfo(res);
  return chain;
}

_qir_sockaddr_t_* qir_sockaddr_create_inet4(const char* host, int port) {
  return qir_sockaddr_create_inet(host, port, QIR_ADDR_INET4);
}

_qir_sockaddr_t_* qir_sockaddr_create_inet6(const char* host, int port) {
  return qir_sockaddr_create_inet(host, port, QIR_ADDR_INET6);
}

_qir_sockaddr_t_* qir_sockaddr_create_unix(const char* path) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  size_t n = path ? strlen(path) : 0;
  // The comparison keeps one byte for the terminator: sun_path has 108 bytes on Linux, so 107
  // characters are the longest path. A null path is treated like an empty one.
  if (n >= sizeof un.sun_path) {
    Fail(ENAMETOOLONG);
    return nullptr;
  }
  if (n) memcpy(un.sun_path, path, n);
  _qir_sockaddr_t_* node = NewNode(&un, sizeof un, 0, 0, 0);
  if (!node) Fail(ENOMEM);
  return node;
}

_qir_sockaddr_t_* qir_sockaddr_set(const void* raw, int port, int flags) {
  if (!raw) return nullptr;
  int socktype = (flags & 0x300) == 0x100 ? SOCK_STREAM : (flags & 0x300) == 0x200 ? SOCK_DGRAM : 0;
  _qir_sockaddr_t_* node = nullptr;
  switch (flags & 3) {
    case 1: {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      // The port comes in host order and is cut to 16 bits, so 65537 would become 1. The address
      // bytes are copied as they are and must be in network order.
      in.sin_port = htons(static_cast<uint16_t>(port));
      memcpy(&in.sin_addr, raw, 4);
      node = NewNode(&in, sizeof in, AF_INET, socktype, 0);
      break;
    }
    case 2: {
      sockaddr_in6 in6{};
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(static_cast<uint16_t>(port));
      memcpy(&in6.sin6_addr, raw, 16);
      node = NewNode(&in6, sizeof in6, AF_INET6, socktype, 0);
      break;
    }
    case 3: {
      sockaddr_un un{};
      un.sun_family = AF_UNIX;
      // For this family raw is a terminated path, not address bytes, and port is ignored.
      size_t n = strlen(static_cast<const char*>(raw));
      if (n >= sizeof un.sun_path) {
        Fail(ENAMETOOLONG);
        return nullptr;
      }
      memcpy(un.sun_path, raw, n);
      node = NewNode(&un, sizeof un, AF_UNIX, socktype, 0);
      break;
    }
    default: Fail(EAFNOSUPPORT); return nullptr;
  }
  if (!node) Fail(ENOMEM);
  return node;
}

_qir_sockaddr_t_* qir_getsockname(unsigned long s) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return nullptr;
  if (len > sizeof ss) len = sizeof ss;
  _qir_sockaddr_t_* node = NewNode(&ss, len, 0, 0, 0);
  if (!node) Fail(ENOMEM);
  return node;
}

_qir_sockaddr_t_* qir_sockaddr_get_next(const _qir_sockaddr_t_* node) { return node ? node->next : nullptr; }

void qir_sockaddr_destroy(_qir_sockaddr_t_* head) {
  while (head) {
    // The link has to be read before its node is freed. A null head is fine and does nothing.
    _qir_sockaddr_t_* next = head->next;
    free(head->addr);
    free(head);
    head = next;
  }
}

_qir_sockaddr_t_* qir_sockaddr_copy(const _qir_sockaddr_t_* head) {
  _qir_sockaddr_t_* copy = nullptr;
  _qir_sockaddr_t_** tail = &copy;
  for (const _qir_sockaddr_t_* n = head; n; n = n->next) {
    // Copies the address bytes but sets family, type and protocol to 0. Methods that go by the
    // address, such as connect, bind and the getters, work on the copy as before.
    _qir_sockaddr_t_* c = NewNode(n->addr, n->len, 0, 0, 0);
    if (!c) {
      // Unlike qir_sockaddr_create_raw, a copy is all or nothing: the part already made is freed.
      qir_sockaddr_destroy(copy);
      Fail(ENOMEM);
      return nullptr;
    }
    *tail = c;
    tail = &c->next;
  }
  return copy;
}

int qir_sockaddr_get_family(const _qir_sockaddr_t_* node) {
  switch (SysFamily(node)) {
    case AF_INET: return QIR_FAMILY_INET;
    case AF_INET6: return QIR_FAMILY_INET6;
    case AF_UNIX: return QIR_FAMILY_UNIX;
    default: return -1;
  }
}

namespace {

int CompareBytes(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace

// Orders by family, then address, then port. Reading a full structure stays inside the block
// whatever len says, because NewNode allocates at least a sockaddr_storage.
int qir_sockaddr_cmp(const _qir_sockaddr_t_* a, const _qir_sockaddr_t_* b) {
  int fa = SysFamily(a), fb = SysFamily(b);
  if (fa != fb) return fa - fb;
  if (fa == AF_UNIX) {
    // Copying into zeroed structures makes a short address equal to the same path stored at full
    // length. The whole field is compared, so names that begin with a zero byte are told apart as
    // well.
    sockaddr_un ua{}, ub{};
    memcpy(&ua, a->addr, a->len < sizeof ua ? a->len : sizeof ua);
    memcpy(&ub, b->addr, b->len < sizeof ub ? b->len : sizeof ub);
    return memcmp(ua.sun_path, ub.sun_path, sizeof ua.sun_path);
  }
  if (fa == AF_INET6) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(a->addr);
    auto* y = reinterpret_cast<const sockaddr_in6*>(b->addr);
    int c = CompareBytes(x->sin6_addr.s6_addr, y->sin6_addr.s6_addr, 16);
    // Both ports lie between 0 and 65535, so the difference cannot overflow: 80 against 443 gives
    // -363.
    return c ? c : static_cast<int>(ntohs(x->sin6_port)) - static_cast<int>(ntohs(y->sin6_port));
  }
  if (fa == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(a->addr);
    auto* y = reinterpret_cast<const sockaddr_in*>(b->addr);
    int c = CompareBytes(reinterpret_cast<const unsigned char*>(&x->sin_addr),
                         reinterpret_cast<const unsigned char*>(&y->sin_addr), 4);
    return c ? c : static_cast<int>(ntohs(x->sin_port)) - static_cast<int>(ntohs(y->sin_port));
  }
  assert(!"Invalid address family");
  return 0;
}

// The result points into the node and lasts as long as the node does. The address is in network
// order, the port in host order.
const void* qir_sockaddr_get_inet4_raw(const _qir_sockaddr_t_* node, uint32_t* port) {
  if (SysFamily(node) != AF_INET || node->len < sizeof(sockaddr_in)) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return nullptr;
  }
  auto* in = reinterpret_cast<const sockaddr_in*>(node->addr);
  if (port) *port = ntohs(in->sin_port);
  return &in->sin_addr;
}

const void* qir_sockaddr_get_inet6_raw(const _qir_sockaddr_t_* node, uint32_t* port) {
  if (SysFamily(node) != AF_INET6 || node->len < sizeof(sockaddr_in6)) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return nullptr;
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->addr);
  if (port) *port = ntohs(in6->sin6_port);
  return &in6->sin6_addr;
}

const char* qir_sockaddr_get_unix_raw(const _qir_sockaddr_t_* node) {
  // An address that ends before sun_path, as an unnamed socket has, is refused here, whereas
  // qir_sockaddr_get_unix_str turns it into an empty string.
  if (SysFamily(node) != AF_UNIX || node->len <= offsetof(sockaddr_un, sun_path)) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return nullptr;
  }
  return reinterpret_cast<const sockaddr_un*>(node->addr)->sun_path;
}

namespace {

// Returns null so that a failing getter can end in one statement, while a caller that ignores the
// result still finds a terminated empty string.
char* Empty(char* buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  return nullptr;
}

}  // namespace

char* qir_sockaddr_get_inet4_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port) {
  const void* raw = qir_sockaddr_get_inet4_raw(node, port);
  if (!raw) return Empty(buf, size);
  // inet_ntop() fails if the text and its terminator do not fit; 16 bytes hold any IPv4 address.
  // The port has already been stored by then.
  if (!inet_ntop(AF_INET, raw, buf, static_cast<socklen_t>(size))) {
    Fail(errno);
    return Empty(buf, size);
  }
  return buf;
}

char* qir_sockaddr_get_inet6_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port) {
  const void* raw = qir_sockaddr_get_inet6_raw(node, port);
  if (!raw) return Empty(buf, size);
  if (!inet_ntop(AF_INET6, raw, buf, static_cast<socklen_t>(size))) {
    Fail(errno);
    return Empty(buf, size);
  }
  return buf;
}

char* qir_sockaddr_get_unix_str(const _qir_sockaddr_t_* node, char* buf, size_t size) {
  if (SysFamily(node) != AF_UNIX || node->len < offsetof(sockaddr_un, sun_path) || !buf || size == 0) {
    Fail(EAFNOSUPPORT);
    return Empty(buf, size);
  }
  const char* path = reinterpret_cast<const sockaddr_un*>(node->addr)->sun_path;
  size_t room = node->len - offsetof(sockaddr_un, sun_path);
  // The path may fill its room without a terminator, so the search stops at the address length.
  // Text that is too long is cut without an error: with size 5, /tmp/a becomes /tmp.
  size_t n = strnlen(path, room);
  if (n > size - 1) n = size - 1;
  memcpy(buf, path, n);
  buf[n] = '\0';
  return buf;
}

char* qir_sockaddr_get_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port) {
  switch (SysFamily(node)) {
    case AF_INET: return qir_sockaddr_get_inet4_str(node, buf, size, port);
    case AF_INET6: return qir_sockaddr_get_inet6_str(node, buf, size, port);
    case AF_UNIX: return qir_sockaddr_get_unix_str(node, buf, size);
    default: Fail(EAFNOSUPPORT); return Empty(buf, size);
  }
}

// Descriptor sets.

_qir_fdsets_t_* qir_fdsets_create() {
  auto* s = static_cast<_qir_fdsets_t_*>(calloc(1, sizeof(_qir_fdsets_t_)));
  if (!s) {
    Fail(ENOMEM);
    return nullptr;
  }
  // An empty set has -1 here, so that qir_select passes 0 as the descriptor count.
  s->max = -1;
  return s;
}

_qir_fdsets_t_* qir_fdsets_copy(const _qir_fdsets_t_* sets) {
  auto* s = static_cast<_qir_fdsets_t_*>(malloc(sizeof(_qir_fdsets_t_)));
  if (!s) {
    Fail(ENOMEM);
    return nullptr;
  }
  // The three sets lie inside the structure, so a flat copy is independent of the original.
  memcpy(s, sets, sizeof *s);
  return s;
}

void qir_fdsets_destroy(_qir_fdsets_t_* sets) { free(sets); }

void qir_fdsets_set(_qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd) {
  QIR_ASSERT(fd != QIR_INVALID_SOCKET);
  // A set is cleared on its first use. qir_select passes a null pointer for sets not marked as
  // used.
  if (!sets->used[which]) {
    FD_ZERO(&sets->sets[which]);
    sets->used[which] = 1;
  }
  // FD_SET on a number from FD_SETSIZE up would write outside the set. The mark makes qir_select
  // refuse with EINVAL until qir_fdsets_zero removes it.
  if (fd >= FD_SETSIZE) {
    sets->overflow = 1;
  } else {
    FD_SET(static_cast<int>(fd), &sets->sets[which]);
  }
  if (fd < 0x7fffffffUL && static_cast<int>(fd) > sets->max) sets->max = static_cast<int>(fd);
}

int qir_fdsets_isset(const _qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd) {
  if (!sets->used[which] || fd >= FD_SETSIZE) return 0;
  return FD_ISSET(static_cast<int>(fd), &sets->sets[which]) ? 1 : 0;
}

int qir_fdsets_isset_clr(_qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd) {
  int r = qir_fdsets_isset(sets, which, fd);
  // Clearing the bit once it is seen lets a caller take each ready descriptor a single time.
  if (r) FD_CLR(static_cast<int>(fd), &sets->sets[which]);
  return r;
}

void qir_fdsets_zero(_qir_fdsets_t_* sets) {
  for (int i = 0; i < 3; ++i)
    if (sets->used[i]) FD_ZERO(&sets->sets[i]);
  sets->max = -1;
  sets->overflow = 0;
}

int qir_select(_qir_fdsets_t_* sets, int ms, qir_select_context_t* ctx) {
  if (sets->overflow) return Fail(EINVAL);
  if (!TakeBudget(&ms, ctx)) return 0;
  struct timeval tv;
  struct timeval* tvp = nullptr;
  if (ms >= 0) {
    // For example, 2500 ms become 2 s and 500000 µs. A negative ms leaves tvp null, which waits
    // without limit.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    tvp = &tv;
  }
  // An interrupted select() is called again for what is left of ms (not the
  // whole time again), so that frequent signals cannot make it endless.
  uint64_t deadline = ms > 0 ? qir_monotonic_ms() + static_cast<uint64_t>(ms) : 0;
  fd_set work[3];
  int r;
  for (;;) {
    fd_set* p[3];
    for (int i = 0; i < 3; ++i) {
      // select() overwrites the sets it is given, so each round works on fresh copies and a repeat
      // after a signal still asks for all descriptors.
      work[i] = sets->sets[i];
      p[i] = sets->used[i] ? &work[i] : nullptr;
    }
    // Linux writes the remaining time back into the timeout, so select() gets a copy as well.
    struct timeval t = tv;
    r = select(sets->max + 1, p[0], p[1], p[2], tvp ? &t : nullptr);
    if (r != -1 || errno != EINTR) break;
    if (ms > 0) {
      uint64_t now = qir_monotonic_ms();
      uint64_t left = now >= deadline ? 0 : deadline - now;
      tv.tv_sec = static_cast<time_t>(left / 1000);
      tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    }
  }
  if (r < 0) return Fail(errno);
  // Done on a time-out too, which leaves the used sets empty. After an error they keep what was
  // asked for. A caller that waits repeatedly must fill the sets again or pass a copy.
  for (int i = 0; i < 3; ++i)
    if (sets->used[i]) sets->sets[i] = work[i];
  if (r == 0) {
    qir_set_last_error(QIR_ERROR_TIMEOUT);
    return 0;
  }
  return r;
}

// Time-limited operations. They wait on their one socket through poll(),
// which has no limit on descriptor numbers.

int qir_socket_connect_timeout(unsigned long s, const _qir_sockaddr_t_* node, int ms) {
  if (s == QIR_INVALID_SOCKET || !node) return FailOwn(QIR_ERROR_INVALID_ARG);
  // The socket is left non-blocking on every path after this, including success.
  if (qir_fcntl_flags(Fd(s), O_NONBLOCK, 0) != 0) return -1;
  if (connect(Fd(s), node->addr, node->len) == 0) return 0;
  int e = errno;
  if (!WouldBlock(e)) return Fail(e);
  // Leaves a meaningful error for the exit below that sets none of its own, when poll() reports
  // something other than the three expected events.
  qir_set_errno(QIR_ETYPE_ERRNO, e);
  short revents = 0;
  int w = WaitFd(Fd(s), POLLOUT, ms, nullptr, &revents);
  // The socket is not closed on a time-out, and the attempt may still be going on; what to do with
  // it is up to the caller.
  if (w <= 0) return -1;
  if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  // Being writable shows that the attempt has ended, not that it worked. A refused connection also
  // wakes the wait, and SO_ERROR then holds ECONNREFUSED.
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(errno);
  if (err != 0) return Fail(err);
  return 0;
}

long qir_socket_recv_timeout(unsigned long s, void* buf, size_t size, int flags, int ms) {
  if (s == QIR_INVALID_SOCKET) return FailOwn(QIR_ERROR_INVALID_ARG);
  // The context outlives the rounds of the loop while ms stays unchanged, so all waits share one
  // budget. If the first of 1000 ms wakes after 400 without data, the next gets 600.
  qir_select_context_t ctx{false, 0};
  for (;;) {
    if (WaitFd(Fd(s), POLLIN, ms, &ctx, nullptr) <= 0) return -1;
    ssize_t r = recv(Fd(s), buf, size, MsgFlags(flags));
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    // The data may be gone again between poll() and recv(), for instance taken by another reader;
    // the loop then goes back to waiting.
    if (!WouldBlock(errno)) return Fail(errno);
  }
}

long qir_socket_send_timeout(unsigned long s, const void* data, size_t n, int flags, int ms) {
  if (s == QIR_INVALID_SOCKET) return FailOwn(QIR_ERROR_INVALID_ARG);
  if (n == 0) return 0;
  qir_select_context_t ctx{false, 0};
  const char* p = static_cast<const char*>(data);
  size_t left = n;
  // Sends everything or fails: if 600 of 1000 bytes go out, the next round offers the other 400
  // under the same budget. After a failure the caller does not learn how much was sent.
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
    // ECONNABORTED means that a client gave up before it was accepted, so the wait goes on for the
    // next one. The test relies on errno still holding what qir_socket_accept's failing call left
    // there.
    if (errno != EINTR && !WouldBlock(errno) && errno != ECONNABORTED) return QIR_INVALID_SOCKET;
  }
}
