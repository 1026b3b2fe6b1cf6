// Helpers shared by the socket files: error setters, flags, descriptors, address nodes, budgets.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "os_internal.h"
#include "platform/os/qir_socket.h"
#include "platform/os/qir_time.h"

namespace qir::detail {

inline int MsgFlags(int flags) {
  int f = 0;
  if (flags & QIR_MSG_OOB) f |= MSG_OOB;
  if (flags & QIR_MSG_PEEK) f |= MSG_PEEK;
  return f;
}

inline int Fd(unsigned long s) { return static_cast<int>(s); }

// A node holding a copy of len bytes of address.
inline _qir_sockaddr_t_* NewNode(const void* addr, size_t len, int family, int socktype, int protocol) {
  auto* n = static_cast<_qir_sockaddr_t_*>(calloc(1, sizeof(_qir_sockaddr_t_)));
  if (!n) return nullptr;
  // Zero-filled room for the largest address, so that a path read from a
  // short Unix-domain address always ends inside the block.
  size_t room = len > sizeof(sockaddr_storage) ? len : sizeof(sockaddr_storage);
  n->addr = static_cast<sockaddr*>(calloc(1, room + 1));
  if (!n->addr) {
    free(n);
    return nullptr;
  }
  if (len) memcpy(n->addr, addr, len);
  n->len = static_cast<uint32_t>(len);
  n->family = family;
  n->socktype = socktype;
  n->protocol = protocol;
  return n;
}

inline int SysFamily(const _qir_sockaddr_t_* n) { return n && n->addr ? n->addr->sa_family : AF_UNSPEC; }

// Starts the budget of ctx on its first use and narrows ms to what is left
// of it afterwards; false (own error 15) once the budget is spent.
inline bool TakeBudget(int* ms, qir_select_context_t* ctx) {
  if (*ms <= 0 || !ctx) return true;
  uint64_t now = qir_monotonic_ms();
  if (!ctx->started) {
    ctx->started = true;
    ctx->start = now;
    return true;
  }
  int64_t left = static_cast<int64_t>(*ms) - static_cast<int64_t>(now - ctx->start);
  if (left < 0) {
    qir_set_last_error(QIR_ERROR_TIMEOUT);
    return false;
  }
  *ms = static_cast<int>(left);
  return true;
}

}  // namespace qir::detail
