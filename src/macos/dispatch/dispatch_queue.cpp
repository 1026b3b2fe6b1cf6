// The main queue, the global queues on a worker pool, and the timers.

#include "macos/dispatch_queue.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct dispatch_queue_s {
  bool main;
};

namespace {

constexpr int kWorkers = 2;

uint64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(ts.tv_nsec);
}

std::atomic<macos::DispatchClock*> g_clock{nullptr};

// The state lives as long as the process: worker threads are detached and may
// still run when the program's exit handlers do, so nothing here is destroyed.
struct MainState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<dispatch_block_t> blocks;
  // Timers by due time; equal times keep their order.
  std::multimap<uint64_t, std::pair<dispatch_queue_t, dispatch_block_t>> timers;
  bool stopped = false;
  int status = 0;
};

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<dispatch_block_t> blocks;
  bool started = false;
};

MainState& Main() {
  static MainState* state = new MainState;
  return *state;
}

Pool& Workers() {
  static Pool* pool = new Pool;
  return *pool;
}

dispatch_queue_s g_main_queue{true};
dispatch_queue_s g_global_queue{false};

void WorkerLoop(Pool* pool) {
  for (;;) {
    dispatch_block_t block;
    {
      std::unique_lock<std::mutex> g(pool->lock);
      pool->wake.wait(g, [pool] { return !pool->blocks.empty(); });
      block = std::move(pool->blocks.front());
      pool->blocks.pop_front();
    }
    block();
  }
}

void PostGlobal(dispatch_block_t block) {
  Pool& pool = Workers();
  std::lock_guard<std::mutex> g(pool.lock);
  if (!pool.started) {
    for (int i = 0; i < kWorkers; ++i) std::thread(WorkerLoop, &pool).detach();
    pool.started = true;
  }
  pool.blocks.push_back(std::move(block));
  pool.wake.notify_one();
}

void PostMain(dispatch_block_t block) {
  MainState& m = Main();
  std::lock_guard<std::mutex> g(m.lock);
  m.blocks.push_back(std::move(block));
  m.wake.notify_all();
}

}  // namespace

dispatch_queue_t dispatch_get_main_queue(void) { return &g_main_queue; }

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags) {
  return flags == 0 ? &g_global_queue : nullptr;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  if (!queue || !block) return;
  if (queue->main)
    PostMain(std::move(block));
  else
    PostGlobal(std::move(block));
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
  if (!queue || !block || when == DISPATCH_TIME_FOREVER) return;
  MainState& m = Main();
  std::lock_guard<std::mutex> g(m.lock);
  m.timers.emplace(when, std::make_pair(queue, std::move(block)));
  m.wake.notify_all();
}

namespace macos {

uint64_t ManualDispatchClock::Now() { return __atomic_load_n(&m_now, __ATOMIC_SEQ_CST); }

void ManualDispatchClock::Advance(uint64_t nanoseconds) {
  __atomic_fetch_add(&m_now, nanoseconds, __ATOMIC_SEQ_CST);
}

void SetDispatchClock(DispatchClock* clock) { g_clock.store(clock); }

uint64_t DispatchNow() {
  DispatchClock* c = g_clock.load();
  return c ? c->Now() : MonotonicNs();
}

size_t RunMainLoopOnce(uint64_t max_wait_ns) {
  MainState& m = Main();
  std::deque<dispatch_block_t> run;
  {
    std::unique_lock<std::mutex> g(m.lock);
    auto due = [&m] { return !m.timers.empty() && m.timers.begin()->first <= DispatchNow(); };
    if (m.blocks.empty() && !due() && !m.stopped && max_wait_ns > 0) {
      uint64_t wait = max_wait_ns;
      // The dispatch clock may be a manual one, so a timer's distance is only a
      // bound on the wait, never a wake-up time of its own.
      if (!m.timers.empty() && g_clock.load() == nullptr) {
        uint64_t first = m.timers.begin()->first, now = DispatchNow();
        if (first > now && first - now < wait) wait = first - now;
      }
      m.wake.wait_for(g, std::chrono::nanoseconds(wait),
                      [&] { return !m.blocks.empty() || m.stopped || due(); });
    }
    // Timers that are due join the queues in due order.
    uint64_t now = DispatchNow();
    while (!m.timers.empty() && m.timers.begin()->first <= now) {
      auto node = m.timers.extract(m.timers.begin());
      if (node.mapped().first->main)
        m.blocks.push_back(std::move(node.mapped().second));
      else
        PostGlobal(std::move(node.mapped().second));
    }
    run.swap(m.blocks);
  }
  // Blocks posted while these run wait for the next round, so that a block
  // that posts itself again cannot starve the loop.
  for (auto& b : run) b();
  return run.size();
}

int RunMainLoop() {
  int status = 0;
  while (!MainLoopStopped(&status)) RunMainLoopOnce(100 * NSEC_PER_MSEC);
  return status;
}

void StopMainLoop(int status) {
  MainState& m = Main();
  std::lock_guard<std::mutex> g(m.lock);
  if (!m.stopped) {
    m.stopped = true;
    m.status = status;
  }
  m.wake.notify_all();
}

bool MainLoopStopped(int* status) {
  MainState& m = Main();
  std::lock_guard<std::mutex> g(m.lock);
  if (status && m.stopped) *status = m.status;
  return m.stopped;
}

void ResetMainLoop() {
  MainState& m = Main();
  std::lock_guard<std::mutex> g(m.lock);
  m.stopped = false;
  m.status = 0;
  m.blocks.clear();
  m.timers.clear();
}

}  // namespace macos
