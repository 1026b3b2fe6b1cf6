// Dispatch semaphores over a pthread mutex and a monotonic condition variable.
#include "macos/dispatch_semaphore.h"

#include "macos/dispatch_queue.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>

// A semaphore is a count guarded by a mutex, with a condition variable for threads that find it at
// zero. Signal raises the count and wakes a waiter, which takes its unit by lowering the count
// itself under the lock. Deadlines made by dispatch_time are on the dispatch clock, and the wait
// turns what is left of them into a monotonic deadline.
struct dispatch_semaphore_s {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  long count;
  long waiters;
};

namespace {

uint64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  uint64_t base = when == DISPATCH_TIME_NOW ? macos::DispatchNow() : when;
  if (delta < 0) {
    // Negating INT64_MIN directly would overflow, so one is added before the sign flips and again
    // after: -5 gives 4, then 5.
    uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
    // Stops at 1, because 0 would read as DISPATCH_TIME_NOW: base 3 with delta -5 gives 1.
    return d >= base ? 1 : base - d;
  }
  uint64_t r = base + static_cast<uint64_t>(delta);
  // A sum that wraps round or equals the forever value becomes the largest finite time.
  if (r < base || r == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER - 1;
  return r;
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  auto* s = new (std::nothrow) dispatch_semaphore_s;
  if (!s) return nullptr;
  pthread_condattr_t ca;
  if (pthread_mutex_init(&s->lock, nullptr) != 0) {
    delete s;
    return nullptr;
  }
  if (pthread_condattr_init(&ca) != 0) {
    pthread_mutex_destroy(&s->lock);
    delete s;
    return nullptr;
  }
  // Must be the clock NowNs reads, since the timed wait compares its absolute deadline with it.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  if (rc != 0) {
    pthread_mutex_destroy(&s->lock);
    delete s;
    return nullptr;
  }
  s->count = value;
  s->waiters = 0;
  return s;
}

long dispatch_semaphore_wait(dispatch_semaphore_t s, dispatch_time_t timeout) {
  pthread_mutex_lock(&s->lock);
  if (s->count == 0 && timeout != DISPATCH_TIME_NOW) {
    struct timespec abs;
    // The time-out is on the dispatch clock; the wait runs on the monotonic one.
    uint64_t clock_now = macos::DispatchNow();
    uint64_t left = timeout > clock_now ? timeout - clock_now : 0;
    constexpr uint64_t kFarAway = ~0ULL >> 2;  // over a century: no overflow below
    uint64_t ns = NowNs() + (left < kFarAway ? left : kFarAway);
    abs.tv_sec = static_cast<time_t>(ns / NSEC_PER_SEC);
    abs.tv_nsec = static_cast<long>(ns % NSEC_PER_SEC);
    s->waiters++;
    // Rechecked after each wake-up, which can be spurious or come after another thread took the
    // unit.
    while (s->count == 0) {
      int rc = timeout == DISPATCH_TIME_FOREVER ? pthread_cond_wait(&s->cond, &s->lock)
                                                : pthread_cond_timedwait(&s->cond, &s->lock, &abs);
      if (rc == ETIMEDOUT) break;
    }
    s->waiters--;
  }
  long r = 1;
  // The count decides, not the time-out: a unit that arrived just as the wait expired is still
  // taken.
  if (s->count > 0) {
    s->count--;
    r = 0;
  }
  pthread_mutex_unlock(&s->lock);
  return r;
}

long dispatch_semaphore_signal(dispatch_semaphore_t s) {
  pthread_mutex_lock(&s->lock);
  s->count++;
  long woke = s->waiters > 0 ? 1 : 0;
  if (woke) pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->lock);
  return woke;
}

void dispatch_semaphore_release(dispatch_semaphore_t s) {
  if (!s) return;
  pthread_cond_destroy(&s->cond);
  pthread_mutex_destroy(&s->lock);
  delete s;
}
