// Sockets of the platform layer: plain descriptors carried as unsigned long,
// resolved addresses as chains of nodes, descriptor sets with a select that
// keeps one time budget across calls, time-limited connect, receive, send and
// accept, and descriptor passing over local sockets.
//
// Every send is made with MSG_NOSIGNAL: writing to a closed peer fails with
// EPIPE instead of raising SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/select.h>
#include <sys/socket.h>

struct addrinfo;

constexpr unsigned long QIR_INVALID_SOCKET = static_cast<unsigned long>(-1);

// qir_socket_open flags: family in bits 0-1, type in bits 8-9.
enum : int {
  QIR_SOCKET_INET = 1,
  QIR_SOCKET_INET6 = 2,
  QIR_SOCKET_UNIX = 3,
  QIR_SOCKET_STREAM = 0x100,
  QIR_SOCKET_DGRAM = 0x200,
};

// qir_sockaddr_create_inet flags.
enum : int {
  QIR_ADDR_INET4 = 1,
  QIR_ADDR_INET6 = 2,
  QIR_ADDR_PASSIVE = 4,
  QIR_ADDR_NUMERIC = 8,
  QIR_ADDR_STREAM = 0x100,
  QIR_ADDR_DGRAM = 0x200,
};

// Family codes of qir_sockaddr_get_family.
enum : int { QIR_FAMILY_INET = 1, QIR_FAMILY_INET6 = 2, QIR_FAMILY_UNIX = 3 };

// Receive and send flags (flags & 3).
enum : int { QIR_MSG_OOB = 1, QIR_MSG_PEEK = 2 };

// Socket options of qir_socket_set_opt.
enum : int {
  QIR_SO_NONBLOCK = 1,
  QIR_SO_REUSEADDR = 2,
  QIR_SO_V6ONLY = 3,
  QIR_SO_MCAST_IF = 6,
  QIR_SO_MCAST_TTL = 7,
  QIR_SO_MCAST_LOOP = 8,
  QIR_SO_MCAST_JOIN = 9,
  QIR_SO_MCAST_LEAVE = 10,
  QIR_SO_MCAST6_IF = 11,
  QIR_SO_MCAST6_HOPS = 12,
  QIR_SO_MCAST6_LOOP = 13,
  QIR_SO_NODELAY = 14,
  QIR_SO_IGNORED = 15,
};

// One node of an address chain (owned by the chain's head).
struct _qir_sockaddr_t_ {
  sockaddr* addr;
  uint32_t len;
  int family;
  int socktype;
  int protocol;
  _qir_sockaddr_t_* next;
};

// The value record of the multicast join and leave options.
struct qir_mcast_group_t {
  const _qir_sockaddr_t_* group;
  uint32_t interface;  // IPv4: the interface's address; IPv6: its index
};

// Descriptor sets for one select.
enum QIR_FDSET : int { QIR_FDSET_READ = 0, QIR_FDSET_WRITE = 1, QIR_FDSET_EXCEPT = 2 };
struct _qir_fdsets_t_ {
  int max;
  uint8_t used[3];
  uint8_t overflow;  // a descriptor beyond the bitmaps was added
  fd_set sets[3];
};

// The time budget shared by repeated qir_select calls.
struct qir_select_context_t {
  bool started;
  uint64_t start;
};

enum qir_shut_enum : int { QIR_SHUT_RD = 0, QIR_SHUT_WR = 1, QIR_SHUT_RDWR = 2 };

// Sockets.
unsigned long qir_socket_open(int flags);
unsigned long qir_socket_open(const _qir_sockaddr_t_* node);
int qir_socket_close(unsigned long socket);
int qir_socket_connect(unsigned long socket, const _qir_sockaddr_t_* node);
int qir_socket_bind(unsigned long socket, const _qir_sockaddr_t_* node);
int qir_socket_listen(unsigned long socket, int backlog);
unsigned long qir_socket_accept(unsigned long socket, _qir_sockaddr_t_** peer);
long qir_socket_recv(unsigned long socket, void* buf, size_t size, int flags);
long qir_socket_send(unsigned long socket, const void* data, size_t n, int flags);
long qir_socket_recvfrom(unsigned long socket, void* buf, size_t size, int flags, _qir_sockaddr_t_** from);
long qir_socket_sendto(unsigned long socket, const void* data, size_t n, int flags,
                       const _qir_sockaddr_t_* to);
int qir_socket_shutdown(unsigned long socket, qir_shut_enum how);
int qir_socket_get_soerror(unsigned long socket);
int qir_fcntl_flags(int fd, int set, int clear);
int qir_socket_set_opt(unsigned long socket, int option, unsigned value);
int qir_socket_set_opt(unsigned long socket, int option, const char* value, int length);

// Descriptor passing over local stream sockets.
long qir_socket_sendfd(unsigned long socket, const void* data, size_t n, int flags, int fd);
long qir_socket_recvfd(unsigned long socket, void* buf, size_t size, int flags, int* fd);

// Address chains.
_qir_sockaddr_t_* qir_sockaddr_create_inet(const char* host, int port, int flags);
_qir_sockaddr_t_* qir_sockaddr_create_inet4(const char* host, int port);
_qir_sockaddr_t_* qir_sockaddr_create_inet6(const char* host, int port);
_qir_sockaddr_t_* qir_sockaddr_create_raw(const addrinfo* list);
// Null with ENAMETOOLONG when the path does not fit the address.
_qir_sockaddr_t_* qir_sockaddr_create_unix(const char* path);
_qir_sockaddr_t_* qir_sockaddr_set(const void* raw, int port, int flags);
_qir_sockaddr_t_* qir_getsockname(unsigned long socket);
_qir_sockaddr_t_* qir_sockaddr_get_next(const _qir_sockaddr_t_* node);
void qir_sockaddr_destroy(_qir_sockaddr_t_* head);
_qir_sockaddr_t_* qir_sockaddr_copy(const _qir_sockaddr_t_* head);
int qir_sockaddr_cmp(const _qir_sockaddr_t_* a, const _qir_sockaddr_t_* b);
int qir_sockaddr_get_family(const _qir_sockaddr_t_* node);
const void* qir_sockaddr_get_inet4_raw(const _qir_sockaddr_t_* node, uint32_t* port);
const void* qir_sockaddr_get_inet6_raw(const _qir_sockaddr_t_* node, uint32_t* port);
const char* qir_sockaddr_get_unix_raw(const _qir_sockaddr_t_* node);
char* qir_sockaddr_get_inet4_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port);
char* qir_sockaddr_get_inet6_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port);
char* qir_sockaddr_get_unix_str(const _qir_sockaddr_t_* node, char* buf, size_t size);
char* qir_sockaddr_get_str(const _qir_sockaddr_t_* node, char* buf, size_t size, uint32_t* port);

// Descriptor sets and select. A descriptor of FD_SETSIZE or more cannot be
// held by the sets: qir_select then refuses the sets (EINVAL) instead of
// leaving it unwatched.
_qir_fdsets_t_* qir_fdsets_create();
_qir_fdsets_t_* qir_fdsets_copy(const _qir_fdsets_t_* sets);
void qir_fdsets_destroy(_qir_fdsets_t_* sets);
void qir_fdsets_set(_qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd);
int qir_fdsets_isset(const _qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd);
int qir_fdsets_isset_clr(_qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd);
void qir_fdsets_zero(_qir_fdsets_t_* sets);
int qir_select(_qir_fdsets_t_* sets, int ms, qir_select_context_t* ctx);

// Time-limited operations; ms bounds the whole operation.
int qir_socket_connect_timeout(unsigned long socket, const _qir_sockaddr_t_* node, int ms);
long qir_socket_recv_timeout(unsigned long socket, void* buf, size_t size, int flags, int ms);
long qir_socket_send_timeout(unsigned long socket, const void* data, size_t n, int flags, int ms);
unsigned long qir_socket_accept_timeout(unsigned long socket, _qir_sockaddr_t_** peer, int ms);
