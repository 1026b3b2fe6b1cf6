// Descriptor sets and a select that keeps one time budget across calls.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os_internal.h"
#include "platform/os/qir_socket.h"
#include "platform/os/qir_time.h"
#include "socket_internal.h"

using qir::detail::Fail;
using qir::detail::TakeBudget;

// Descriptor sets.

_qir_fdsets_t_* qir_fdsets_create() {
  // Zero-filled memory leaves the three sets marked unused and overflow clear.
  auto* s = static_cast<_qir_fdsets_t_*>(calloc(1, sizeof(_qir_fdsets_t_)));
  if (!s) {
    Fail(ENOMEM);
    return nullptr;
  }
  // With no descriptor added, max + 1 gives select() a count of 0.
  s->max = -1;
  return s;
}

_qir_fdsets_t_* qir_fdsets_copy(const _qir_fdsets_t_* sets) {
  auto* s = static_cast<_qir_fdsets_t_*>(malloc(sizeof(_qir_fdsets_t_)));
  if (!s) {
    Fail(ENOMEM);
    return nullptr;
  }
  memcpy(s, sets, sizeof *s);
  return s;
}

void qir_fdsets_destroy(_qir_fdsets_t_* sets) { free(sets); }

// Adds fd to one of the three sets, emptying that set on its first use. The used flag later
// decides whether qir_select() passes the set or a null pointer.
void qir_fdsets_set(_qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd) {
  QIR_ASSERT(fd != QIR_INVALID_SOCKET);
  if (!sets->used[which]) {
    FD_ZERO(&sets->sets[which]);
    sets->used[which] = 1;
  }
  // FD_SET on a number at or above FD_SETSIZE would write past the fd_set, so only overflow is
  // noted. qir_select() then fails with EINVAL until qir_fdsets_zero() resets it.
  if (fd >= FD_SETSIZE) {
    sets->overflow = 1;
  } else {
    FD_SET(static_cast<int>(fd), &sets->sets[which]);
  }
  // The bound keeps the cast non-negative and leaves room for the max + 1 in qir_select().
  if (fd < 0x7fffffffUL && static_cast<int>(fd) > sets->max) sets->max = static_cast<int>(fd);
}

int qir_fdsets_isset(const _qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd) {
  if (!sets->used[which] || fd >= FD_SETSIZE) return 0;
  return FD_ISSET(static_cast<int>(fd), &sets->sets[which]) ? 1 : 0;
}

int qir_fdsets_isset_clr(_qir_fdsets_t_* sets, QIR_FDSET which, unsigned long fd) {
  int r = qir_fdsets_isset(sets, which, fd);
  if (r) FD_CLR(static_cast<int>(fd), &sets->sets[which]);
  return r;
}

// The used flags stay set, so an emptied set still goes to select().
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
    // For example, 2500 ms becomes 2 s and 500000 us. A negative ms leaves tvp null, which waits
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
      // select() overwrites the sets it is given. Working on copies lets a retry after EINTR start
      // from the caller's full sets, and leaves those untouched on error.
      work[i] = sets->sets[i];
      p[i] = sets->used[i] ? &work[i] : nullptr;
    }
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
  // From here the caller's sets hold only the ready descriptors, so they must be filled again
  // before the next wait.
  for (int i = 0; i < 3; ++i)
    if (sets->used[i]) sets->sets[i] = work[i];
  if (r == 0) {
    qir_set_last_error(QIR_ERROR_TIMEOUT);
    return 0;
  }
  return r;
}
