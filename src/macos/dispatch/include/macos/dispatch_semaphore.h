// Counting semaphores with the dispatch interface, over pthreads.
#pragma once

#include <cstdint>

typedef uint64_t dispatch_time_t;
struct dispatch_semaphore_s;
typedef dispatch_semaphore_s* dispatch_semaphore_t;

// DISPATCH_TIME_NOW is "now"; DISPATCH_TIME_FOREVER never comes.
constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ULL;
constexpr int64_t NSEC_PER_MSEC = 1000000LL;
constexpr int64_t NSEC_PER_SEC = 1000000000LL;

// A time delta nanoseconds after when (DISPATCH_TIME_NOW: the current time).
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// Null when value is negative or memory runs out.
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when taken, non-zero when the time-out came first.
long dispatch_semaphore_wait(dispatch_semaphore_t sem, dispatch_time_t timeout);
// Non-zero when a waiter was woken.
long dispatch_semaphore_signal(dispatch_semaphore_t sem);
// Frees a semaphore that no one waits on any more.
void dispatch_semaphore_release(dispatch_semaphore_t sem);
