// Start-up counter and the table of layer components.

#include "platform/qir_init.h"

#include <pthread.h>

#include "platform/qir_error.h"

namespace {

// Guards the counter, the component table and each change of a component's initialized flag.
pthread_mutex_t init_lock = PTHREAD_MUTEX_INITIALIZER;
int initializes = 0;
qir_subsys_t* ss_table[QIR_SUBSYS_MAX];
int ss_n = 0;

void lock() { QIR_ASSERT(pthread_mutex_lock(&init_lock) == 0); }
void unlock() { QIR_ASSERT(pthread_mutex_unlock(&init_lock) == 0); }

// Pairs with the release store in qir_init_subsys(): a thread that reads 1 here also sees
// everything init() wrote.
int initialized_flag(const qir_subsys_t* c) { return __atomic_load_n(&c->initialized, __ATOMIC_ACQUIRE); }

}  // namespace

int qir_init(void) {
  lock();
  ++initializes;
  unlock();
  return 0;
}

void qir_fini(void) {
  lock();
  QIR_ASSERT(initializes > 0);
  // Only the last qir_fini() stops the components, in the order they were started. They run under
  // the lock, so a fini callback must not call back into these functions.
  if (--initializes == 0) {
    for (int i = 0; i < ss_n; ++i) {
      qir_subsys_t* c = ss_table[i];
      QIR_ASSERT(c->initialized == 1);
      if (c->fini) c->fini();
      __atomic_store_n(&c->initialized, 0, __ATOMIC_RELEASE);
      ss_table[i] = nullptr;
    }
    ss_n = 0;
  }
  unlock();
}

int qir_init_subsys(qir_subsys_t* c) {
  if (initialized_flag(c) == 1) return 0;
  lock();
  // Another thread may have started the component while this one waited for the lock.
  if (c->initialized == 1) {
    unlock();
    return 0;
  }
  // A failed start is not entered in the table, so the next call tries again.
  if (!c->init || c->init() != 0) {
    unlock();
    return 1;
  }
  QIR_ASSERT(ss_n < QIR_SUBSYS_MAX);
  ss_table[ss_n++] = c;
  __atomic_store_n(&c->initialized, 1, __ATOMIC_RELEASE);
  unlock();
  return 0;
}
