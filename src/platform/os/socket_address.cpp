// Address chains: resolving, building, copying, comparing and printing socket addresses.
#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "os_internal.h"
#include "platform/os/qir_socket.h"
#include "socket_internal.h"

using qir::detail::Fail;
using qir::detail::FailOwn;
using qir::detail::Fd;
using qir::detail::NewNode;
using qir::detail::SysFamily;

// Address chains.

_qir_sockaddr_t_* qir_sockaddr_create_raw(const addrinfo* list) {
  // Builds linked chains of socket addresses from resolver results, raw bytes, paths or a live
  // socket, then copies, compares and prints them. The caller owns a returned chain and frees it
  // whole with qir_sockaddr_destroy. The raw getters check family and length and return pointers
  // into the node, valid only while it lives; the inet string functions format what those getters
  // return. Ports are in host order at the interface and in network order inside the nodes.
  _qir_sockaddr_t_* head = nullptr;
  // The tail points at the link to fill next, which keeps the resolver's order and needs no
  // special case for the first node.
  _qir_sockaddr_t_** tail = &head;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    _qir_sockaddr_t_* n = NewNode(a->ai_addr, a->ai_addrlen, a->ai_family, a->ai_socktype, a->ai_protocol);
    if (!n) {
      qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
      // The nodes built so far are still returned, so a non-null chain may be shorter than the
      // list; qir_sockaddr_copy instead gives up the whole copy.
      break;
    }
    *tail = n;
    tail = &n->next;
  }
  return head;
}

_qir_sockaddr_t_* qir_sockaddr_create_inet(const char* host, int port, int flags) {
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo hints{};
  const addrinfo* hp = nullptr;
  // Flags of 0 pass no hints at all, which leaves the choice to the resolver's defaults; that is
  // not the same as passing zeroed hints.
  if (flags != 0) {
    // If both families are asked for, IPv6 wins; if neither, both may come back.
    hints.ai_family = (flags & QIR_ADDR_INET6) ? AF_INET6 : (flags & QIR_ADDR_INET4) ? AF_INET : AF_UNSPEC;
    // Matters for a null host: passive gives the wildcard address for binding, otherwise the
    // loopback address.
    if (flags & QIR_ADDR_PASSIVE) hints.ai_flags |= AI_PASSIVE;
    if (flags & QIR_ADDR_NUMERIC) hints.ai_flags |= AI_NUMERICHOST;
    // Without a type the resolver may list the same address once per socket type, so the chain can
    // hold seeming duplicates.
    hints.ai_socktype = (flags & QIR_ADDR_STREAM) ? SOCK_STREAM : (flags & QIR_ADDR_DGRAM) ? SOCK_DGRAM : 0;
    hp = &hints;
  }
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, service, hp, &res);
  if (rc != 0) {
    // Resolver codes are a number range of their own, hence the separate error kind.
    qir_set_errno(QIR_ETYPE_EAI, rc);
    return nullptr;
  }
  if (!res) {
    qir_set_errno(QIR_ETYPE_EAI, EAI_NONAME);
    return nullptr;
  }
  _qir_sockaddr_t_* chain = qir_sockaddr_create_raw(res);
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
  // A path that fills the array is refused too, so the zeroed structure always keeps a terminator:
  // with Linux's 108 bytes the longest path is 107.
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
  // The family bits are those of qir_socket_open. The raw pointer is read as 4 or 16 address bytes
  // in network order, or as a terminated path, for which the port is ignored.
  switch (flags & 3) {
    case 1: {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      // The cast keeps the low 16 bits: 65616 would become port 80.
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
    // The link is read before its node is freed.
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
    _qir_sockaddr_t_* c = NewNode(n->addr, n->len, 0, 0, 0);
    if (!c) {
      // The nodes linked so far are freed before Fail sets the error, so the caller gets a full
      // copy or null.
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

int qir_sockaddr_cmp(const _qir_sockaddr_t_* a, const _qir_sockaddr_t_* b) {
  int fa = SysFamily(a), fb = SysFamily(b);
  // Different families sort by their system constants; on Linux IPv4 (2) against IPv6 (10) gives
  // -8. Only the two given nodes are compared, not the rest of their chains.
  if (fa != fb) return fa - fb;
  if (fa == AF_UNIX) {
    // Zeroed copies pad a short node, so the full-width comparison below reads no bytes beyond
    // either address.
    sockaddr_un ua{}, ub{};
    memcpy(&ua, a->addr, a->len < sizeof ua ? a->len : sizeof ua);
    memcpy(&ub, b->addr, b->len < sizeof ub ? b->len : sizeof ub);
    return memcmp(ua.sun_path, ub.sun_path, sizeof ua.sun_path);
  }
  if (fa == AF_INET6) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(a->addr);
    auto* y = reinterpret_cast<const sockaddr_in6*>(b->addr);
    int c = CompareBytes(x->sin6_addr.s6_addr, y->sin6_addr.s6_addr, 16);
    // The port decides only between equal addresses: 443 against 80 gives 363. Scope and flow
    // label do not count.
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
  // At least one path byte is required here, whereas qir_sockaddr_get_unix_str accepts an unnamed
  // address and gives an empty string.
  if (SysFamily(node) != AF_UNIX || node->len <= offsetof(sockaddr_un, sun_path)) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return nullptr;
  }
  return reinterpret_cast<const sockaddr_un*>(node->addr)->sun_path;
}

namespace {

char* Empty(char* buf, size_t size) {
  // Leaves an empty string behind, so a caller that prints the buffer without checking the result
  // shows nothing stale.
  if (buf && size) buf[0] = '\0';
  return nullptr;
}

}  // namespace

char* qir_sockaddr_get_inet4_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port) {
  const void* raw = qir_sockaddr_get_inet4_raw(node, port);
  if (!raw) return Empty(buf, size);
  // Too small a buffer fails with ENOSPC; 16 bytes hold any IPv4 text and 46 any IPv6 text. The
  // port has been stored by then.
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
  // The search stops at the node's length, because a path that fills the address need not have a
  // terminator.
  size_t n = strnlen(path, room);
  // A long path is cut without an error: "/tmp/a.sock" in 8 bytes becomes "/tmp/a." plus the
  // terminator.
  if (n > size - 1) n = size - 1;
  memcpy(buf, path, n);
  buf[n] = '\0';
  return buf;
}

char* qir_sockaddr_get_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port) {
  switch (SysFamily(node)) {
    case AF_INET: return qir_sockaddr_get_inet4_str(node, buf, size, port);
    case AF_INET6: return qir_sockaddr_get_inet6_str(node, buf, size, port);
    // Port is not written for a local address, so the caller must set it beforehand if it reads it
    // afterwards.
    case AF_UNIX: return qir_sockaddr_get_unix_str(node, buf, size);
    default: Fail(EAFNOSUPPORT); return Empty(buf, size);
  }
}
