// Counting semaphores over dispatch semaphores.
#include <cstdlib>

#include "macos/dispatch_semaphore.h"
#include "os_internal.h"
#include "platform/os/qir_thread.h"

// A counting semaphore: one heap block around a dispatch semaphore, made by create and freed by
// destroy. The waits return 0 once they have taken a unit and -1 when the time runs out.
struct _qir_semaphore_t_ {
  dispatch_semaphore_t sem;
};

_qir_semaphore_t_* qir_semaphore_create(int initial) {
  QIR_ASSERT(initial >= 0);
  auto* s = static_cast<_qir_semaphore_t_*>(malloc(sizeof(_qir_semaphore_t_)));
  if (!s) return nullptr;
  s->sem = dispatch_semaphore_create(initial);
  if (!s->sem) {
    free(s);
    return nullptr;
  }
  return s;
}

int qir_semaphore_wait(_qir_semaphore_t_* s) {
  dispatch_semaphore_wait(s->sem, DISPATCH_TIME_FOREVER);
  return 0;
}

int qir_semaphore_trywait(_qir_semaphore_t_* s) {
  return dispatch_semaphore_wait(s->sem, DISPATCH_TIME_NOW) == 0 ? 0 : -1;
}

int qir_semaphore_wait_timeout(_qir_semaphore_t_* s, int ms) {
  // Negative waits without limit and zero polls; 3000 ms becomes 3,000,000,000 ns, which needs
  // 64-bit arithmetic.
  if (ms < 0) return qir_semaphore_wait(s);
  if (ms == 0) return qir_semaphore_trywait(s);
  dispatch_time_t when = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ms) * NSEC_PER_MSEC);
  return dispatch_semaphore_wait(s->sem, when) == 0 ? 0 : -1;
}

int qir_semaphore_release(_qir_semaphore_t_* s) {
  dispatch_semaphore_signal(s->sem);
  return 0;
}

void qir_semaphore_destroy(_qir_semaphore_t_* s) {
  if (!s) return;
  // libdispatch aborts when a semaphore is disposed of with its value below the initial one, so
  // units taken must be given back first.
  dispatch_semaphore_release(s->sem);
  free(s);
}
