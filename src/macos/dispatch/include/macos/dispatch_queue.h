// Dispatch queues: the main queue, drained by the run loop of the program's
// main thread, and the global queues, served by a pool of worker threads;
// blocks run later (dispatch_after) on a clock that tests can replace.
#pragma once

#include <cstdint>
#include <functional>

#include "macos/dispatch_semaphore.h"

struct dispatch_queue_s;
typedef dispatch_queue_s* dispatch_queue_t;
typedef std::function<void()> dispatch_block_t;

constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;

// The queue whose blocks run on the main thread, one after the other, in the
// order they were posted, while the main thread runs its loop.
dispatch_queue_t dispatch_get_main_queue(void);
// A concurrent queue of the priority: its blocks start in the order they were
// posted, on a pool of at least two worker threads. flags must be 0.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
// Posts block to queue; an empty block is ignored.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Posts block to queue once the dispatch clock reaches when (a time made by
// dispatch_time). DISPATCH_TIME_FOREVER never posts. The main loop serves the
// timers: a timer comes due only while the main thread runs its loop.
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

namespace macos {

// The clock of dispatch_time and of the timers: monotonic nanoseconds.
class DispatchClock {
 public:
  virtual ~DispatchClock() = default;
  virtual uint64_t Now() = 0;
};

// A clock that moves only when told; the tests' clock.
class ManualDispatchClock : public DispatchClock {
 public:
  explicit ManualDispatchClock(uint64_t start = 1) : m_now(start) {}
  uint64_t Now() override;
  void Advance(uint64_t nanoseconds);

 private:
  uint64_t m_now;
};

// Puts clock in place (null: the system's monotonic clock again). The clock
// must stay alive while it is in place.
void SetDispatchClock(DispatchClock* clock);
// The current time of the dispatch clock.
uint64_t DispatchNow();

// --- the main thread's run loop (call these on the main thread only)

// Runs the blocks of the main queue that are waiting and the timers that are
// due, waiting up to max_wait_ns for the first one when none is waiting.
// Returns how many blocks ran.
size_t RunMainLoopOnce(uint64_t max_wait_ns);
// Runs the loop until StopMainLoop; returns the status given there.
int RunMainLoop();
// Asks the loop to return with status; callable from any thread. The first
// status given is kept.
void StopMainLoop(int status);
// Whether StopMainLoop was called, and with which status.
bool MainLoopStopped(int* status = nullptr);
// Forgets an earlier stop and drops waiting blocks and timers (tests).
void ResetMainLoop();

}  // namespace macos
