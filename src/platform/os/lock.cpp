// The recursive lock with its re-entry trace, and the two condition variables.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_internal.h"
#include "platform/os/memory.h"
#include "platform/os/qir_thread.h"
#include "platform/os/qir_time.h"

struct _qir_lmutex_t_ {
  pthread_mutex_t mutex;
  int recursion_count;
};

struct _qir_condition_t_ {
  pthread_cond_t cond;
};

struct _qir_condition_emul_t_ {
  int waiters_blocked;
  int waiters_gone;
  int waiters_to_unblock;
  _qir_semaphore_t_* block_queue;
  _qir_semaphore_t_* block_lock;
  _qir_lmutex_t_* unblock_lock;
};

namespace qir::detail {
void AddMs(struct timespec* ts, int ms);
}

namespace {

// waiters_blocked is guarded by the block_lock semaphore, which one thread
// may take and another release; its accesses are atomic so that the
// hand-over is well defined for the memory model (and visible to race
// checkers), and so that the signaller's unguarded look at it is a plain
// snapshot.
int Blocked(const _qir_condition_emul_t_* c) {
  return __atomic_load_n(&c->waiters_blocked, __ATOMIC_SEQ_CST);
}
void AddBlocked(_qir_condition_emul_t_* c, int d) {
  __atomic_add_fetch(&c->waiters_blocked, d, __ATOMIC_SEQ_CST);
}
void SetBlocked(_qir_condition_emul_t_* c, int v) {
  __atomic_store_n(&c->waiters_blocked, v, __ATOMIC_SEQ_CST);
}

pthread_mutexattr_t g_recursive_attr;
qir::detail::Component SS_LMUTEXES = {0, qir_init_lmutexes, qir_fini_lmutexes};

// Appends the call stack and the lock's new count to the trace file. The
// file is only written when it is a regular file of this user: a FIFO or
// another user's file planted under the name is left alone.
void TraceReentry(_qir_lmutex_t_* lock, int count) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/qir.rec_mutex.%d", static_cast<int>(getpid()));
  void* frames[32];
  int n = backtrace(frames, 32);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0700);
  if (fd == -1) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  if (n > 1) backtrace_symbols_fd(frames + 1, n - 1, fd);
  char line[96];
  int len = snprintf(line, sizeof line, "mutex=%p, recursion_count= %d\n", static_cast<void*>(lock), count);
  if (len > 0) writefull(fd, line, std::min(static_cast<size_t>(len), sizeof line - 1));
  close(fd);
}

// Raises the count after the lock was taken, tracing a re-entry.
void Entered(_qir_lmutex_t_* lock) {
  int before = lock->recursion_count++;
  if (before > 0) TraceReentry(lock, lock->recursion_count);
}

}  // namespace

int qir_init_lmutexes() {
  if (pthread_mutexattr_init(&g_recursive_attr) != 0) return 1;
  QIR_ASSERT(pthread_mutexattr_settype(&g_recursive_attr, PTHREAD_MUTEX_RECURSIVE) == 0);
  return 0;
}

void qir_fini_lmutexes() { QIR_ASSERT(pthread_mutexattr_destroy(&g_recursive_attr) == 0); }

_qir_lmutex_t_* qir_lmutex_create() {
  if (qir::detail::StartComponent(&SS_LMUTEXES) != 0) return nullptr;
  auto* l = static_cast<_qir_lmutex_t_*>(calloc(1, sizeof(_qir_lmutex_t_)));
  if (!l) return nullptr;
  if (pthread_mutex_init(&l->mutex, &g_recursive_attr) != 0) {
    free(l);
    return nullptr;
  }
  return l;
}

void qir_lmutex_lock(_qir_lmutex_t_* l) {
  QIR_ASSERT(pthread_mutex_lock(&l->mutex) == 0);
  Entered(l);
}

int qir_lmutex_trylock(_qir_lmutex_t_* l) {
  int rc = pthread_mutex_trylock(&l->mutex);
  if (rc == EBUSY) return 1;
  QIR_ASSERT(rc == 0);
  Entered(l);
  return 0;
}

int qir_lmutex_unlock(_qir_lmutex_t_* l) {
  l->recursion_count--;
  QIR_ASSERT(pthread_mutex_unlock(&l->mutex) == 0);
  return 0;
}

void qir_lmutex_destroy(_qir_lmutex_t_* l) {
  if (!l) return;
  QIR_ASSERT(pthread_mutex_destroy(&l->mutex) == 0);
  free(l);
}

int qir_lmutex_recursion_count(const _qir_lmutex_t_* l) { return l ? l->recursion_count : 0; }

// System condition variable. It runs on the monotonic clock, so that a step
// of the wall clock neither stretches nor cuts a timed wait.
_qir_condition_t_* qir_condition_create() {
  auto* c = static_cast<_qir_condition_t_*>(calloc(1, sizeof(_qir_condition_t_)));
  if (!c) return nullptr;
  pthread_condattr_t ca;
  if (pthread_condattr_init(&ca) != 0) {
    free(c);
    return nullptr;
  }
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&c->cond, &ca);
  pthread_condattr_destroy(&ca);
  if (rc != 0) {
    free(c);
    return nullptr;
  }
  return c;
}

void qir_condition_destroy(_qir_condition_t_* c) {
  if (!c) return;
  QIR_ASSERT(pthread_cond_destroy(&c->cond) == 0);
  free(c);
}

int qir_condition_signal(_qir_condition_t_* c, bool all) {
  QIR_ASSERT((all ? pthread_cond_broadcast(&c->cond) : pthread_cond_signal(&c->cond)) == 0);
  return 0;
}

void qir_condition_wait(_qir_condition_t_* c, _qir_lmutex_t_* l, int ms) {
  // The system wait releases one level of a recursive lock; a caller that
  // holds it more than once would keep every signaller out. As with the
  // emulated condition, all levels are released for the wait and taken
  // back afterwards.
  int held = l->recursion_count;
  l->recursion_count = 0;
  for (int i = 1; i < held; ++i) QIR_ASSERT(pthread_mutex_unlock(&l->mutex) == 0);
  if (ms < 0) {
    QIR_ASSERT(pthread_cond_wait(&c->cond, &l->mutex) == 0);
  } else {
    struct timespec abs;
    QIR_ASSERT(clock_gettime(CLOCK_MONOTONIC, &abs) == 0);
    qir::detail::AddMs(&abs, ms);
    int rc = pthread_cond_timedwait(&c->cond, &l->mutex, &abs);
    QIR_ASSERT(rc == 0 || rc == ETIMEDOUT || rc == EINTR);
  }
  for (int i = 1; i < held; ++i) QIR_ASSERT(pthread_mutex_lock(&l->mutex) == 0);
  l->recursion_count = held > 0 ? held - 1 : 0;
  Entered(l);
}

// Condition built from semaphores: block_queue holds the waiters,
// block_lock keeps new waiters out while a signal is being delivered.
_qir_condition_emul_t_* qir_condition_emul_create() {
  auto* c = static_cast<_qir_condition_emul_t_*>(calloc(1, sizeof(_qir_condition_emul_t_)));
  if (!c) return nullptr;
  c->block_queue = qir_semaphore_create(0);
  c->block_lock = qir_semaphore_create(1);
  c->unblock_lock = qir_lmutex_create();
  if (!c->block_queue || !c->block_lock || !c->unblock_lock) {
    qir_condition_emul_destroy(c);
    return nullptr;
  }
  return c;
}

void qir_condition_emul_destroy(_qir_condition_emul_t_* c) {
  if (!c) return;
  qir_semaphore_destroy(c->block_queue);
  qir_semaphore_destroy(c->block_lock);
  qir_lmutex_destroy(c->unblock_lock);
  free(c);
}

void qir_condition_emul_wait(_qir_condition_emul_t_* c, _qir_lmutex_t_* l, int ms) {
  qir_semaphore_wait(c->block_lock);
  AddBlocked(c, 1);
  qir_semaphore_release(c->block_lock);

  // The caller may hold the lock more than once; every level is released
  // for the wait (else a signaller needing the lock could never come) and
  // taken back afterwards, leaving the count as it was.
  int held = l->recursion_count;
  l->recursion_count = 0;
  for (int i = 0; i < held; ++i) QIR_ASSERT(pthread_mutex_unlock(&l->mutex) == 0);

  bool timed_out = qir_semaphore_wait_timeout(c->block_queue, ms) != 0;

  int to_absorb = 0;
  bool finish_delivery = false;
  qir_lmutex_lock(c->unblock_lock);
  if (c->waiters_to_unblock != 0) {
    if (timed_out) {
      if (Blocked(c) != 0)
        AddBlocked(c, -1);
      else
        c->waiters_gone++;
    }
    if (--c->waiters_to_unblock == 0) {
      if (Blocked(c) != 0) {
        qir_semaphore_release(c->block_lock);
      } else {
        to_absorb = c->waiters_gone;
        c->waiters_gone = 0;
        finish_delivery = true;
      }
    }
  } else if (++c->waiters_gone == 0x3FFFFFFF) {
    qir_semaphore_wait(c->block_lock);
    AddBlocked(c, -c->waiters_gone);
    qir_semaphore_release(c->block_lock);
    c->waiters_gone = 0;
  }
  qir_lmutex_unlock(c->unblock_lock);

  if (finish_delivery) {
    for (int i = 0; i < to_absorb; ++i) qir_semaphore_wait(c->block_queue);
    qir_semaphore_release(c->block_lock);
  }
  for (int i = 0; i < held; ++i) QIR_ASSERT(pthread_mutex_lock(&l->mutex) == 0);
  l->recursion_count = held;
}

int qir_condition_emul_signal(_qir_condition_emul_t_* c, bool all) {
  int wakeups = 0;
  qir_lmutex_lock(c->unblock_lock);
  if (c->waiters_to_unblock != 0) {
    if (Blocked(c) != 0) {
      if (all) {
        wakeups = Blocked(c);
        c->waiters_to_unblock += wakeups;
        SetBlocked(c, 0);
      } else {
        c->waiters_to_unblock++;
        AddBlocked(c, -1);
        wakeups = 1;
      }
    }
  } else if (Blocked(c) > c->waiters_gone) {
    qir_semaphore_wait(c->block_lock);
    if (c->waiters_gone != 0) {
      AddBlocked(c, -c->waiters_gone);
      c->waiters_gone = 0;
    }
    if (all) {
      wakeups = c->waiters_to_unblock = Blocked(c);
      SetBlocked(c, 0);
    } else {
      wakeups = c->waiters_to_unblock = 1;
      AddBlocked(c, -1);
    }
  }
  qir_lmutex_unlock(c->unblock_lock);
  for (int i = 0; i < wakeups; ++i) qir_semaphore_release(c->block_queue);
  return 0;
}
