// Main queue, worker pool and timers of the dispatch stand-in.
// ctest-property: LABELS tsan
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "macos/dispatch_queue.h"

namespace {

// Drives the dispatch queues from the test thread, which acts as the main thread by running the
// main loop by hand. Blocks for the main queue run inside those turns, while blocks for a global
// queue run on worker threads, so data they share is atomic or locked. Timer tests swap in a
// manual clock and advance it, so they need not wait. The loop and the clock are process-wide, and
// the fixture resets them around each test.
class DispatchQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { macos::ResetMainLoop(); }
  void TearDown() override {
    // The manual clocks are locals of the test bodies, so the pointer to one is taken away before
    // the loop is reset.
    macos::SetDispatchClock(nullptr);
    macos::ResetMainLoop();
  }
  // Runs the main loop until pred holds or 10 s pass.
  template <typename Pred>
  bool RunUntil(Pred pred) {
    // The condition is tested before each turn, so one that already holds runs no blocks.
    for (int i = 0; i < 1000 && !pred(); ++i) macos::RunMainLoopOnce(10 * NSEC_PER_MSEC);
    return pred();
  }
};

TEST_F(DispatchQueueTest, WorkerPostsRunInOrderOnTheMainThread) {
  // Each worker task posts a numbered sequence back; per task the main thread
  // sees them in order, and always on itself.
  const std::thread::id main_id = std::this_thread::get_id();
  std::vector<std::pair<int, int>> seen;  // main thread only
  std::atomic<int> wrong_thread{0};
  constexpr int kTasks = 4, kPosts = 200;
  for (int t = 0; t < kTasks; ++t) {
    // t and i are copied because the loops may have moved on before a block runs.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [&, t] {
      for (int i = 0; i < kPosts; ++i)
        dispatch_async(dispatch_get_main_queue(), [&, t, i] {
          if (std::this_thread::get_id() != main_id) wrong_thread++;
          seen.emplace_back(t, i);
        });
    });
  }
  ASSERT_TRUE(RunUntil([&] { return seen.size() == kTasks * kPosts; }));
  EXPECT_EQ(wrong_thread.load(), 0);
  std::vector<int> next(kTasks, 0);
  // Only the order within a task is fixed. Tasks may interleave, so (0,0), (1,0), (0,1) passes and
  // (0,1) before (0,0) fails.
  for (auto& [t, i] : seen) EXPECT_EQ(i, next[t]++) << "task " << t;
}

TEST_F(DispatchQueueTest, LowPriorityQueueRunsTwoBlocksAtOnce) {
  // Two blocks that each wait for the other finish only on two workers.
  std::atomic<int> arrived{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i)
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [&] {
      arrived++;
      // The wait is bounded at 1000 times 5 ms. With a single worker the first block gives up
      // after about 5 s with arrived at 1, so the test fails instead of hanging.
      for (int k = 0; k < 1000 && arrived.load() < 2; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (arrived.load() == 2) done++;
    });
  ASSERT_TRUE(RunUntil([&] { return done.load() == 2; }));
}

TEST_F(DispatchQueueTest, TimersComeDueOnTheManualClockInDueOrder) {
  macos::ManualDispatchClock clock(1000);
  macos::SetDispatchClock(&clock);
  std::vector<int> fired;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), dispatch_get_main_queue(),
                 [&] { fired.push_back(3); });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1 * NSEC_PER_SEC), dispatch_get_main_queue(),
                 [&] { fired.push_back(1); });
  // Must not fire at all: 99 is still absent after the clock has moved 11 s.
  dispatch_after(DISPATCH_TIME_FOREVER, dispatch_get_main_queue(), [&] { fired.push_back(99); });
  macos::RunMainLoopOnce(0);
  EXPECT_TRUE(fired.empty());
  // One nanosecond short of the first deadline. The next step of 1 lands exactly on it, and a
  // timer is due once the clock equals its deadline.
  clock.Advance(NSEC_PER_SEC - 1);
  macos::RunMainLoopOnce(0);
  EXPECT_TRUE(fired.empty()) << "a timer came due a nanosecond early";
  clock.Advance(1);
  macos::RunMainLoopOnce(0);
  EXPECT_EQ(fired, std::vector<int>({1}));
  clock.Advance(10 * NSEC_PER_SEC);
  macos::RunMainLoopOnce(0);
  EXPECT_EQ(fired, std::vector<int>({1, 3}));
}

TEST_F(DispatchQueueTest, TimerForAGlobalQueueRunsOnAWorker) {
  macos::ManualDispatchClock clock;
  macos::SetDispatchClock(&clock);
  std::atomic<bool> ran{false};
  std::thread::id where;
  std::mutex m;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_MSEC), dispatch_get_global_queue(0, 0), [&] {
    std::lock_guard<std::mutex> g(m);
    where = std::this_thread::get_id();
    // Set after the thread id is stored, so the main thread reads the id only once it is there.
    ran = true;
  });
  clock.Advance(NSEC_PER_MSEC);
  ASSERT_TRUE(RunUntil([&] { return ran.load(); }));
  std::lock_guard<std::mutex> g(m);
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST_F(DispatchQueueTest, StopFromAWorkerEndsTheLoopWithTheFirstStatus) {
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [] {
    macos::StopMainLoop(3);
    // The second call must not replace the status of the first.
    macos::StopMainLoop(4);
  });
  EXPECT_EQ(macos::RunMainLoop(), 3);
}

TEST_F(DispatchQueueTest, SemaphoreTimeOutKeepsRealTimeUnderAManualClock) {
  macos::ManualDispatchClock clock;
  macos::SetDispatchClock(&clock);
  dispatch_semaphore_t s = dispatch_semaphore_create(0);
  ASSERT_NE(s, nullptr);
  auto start = std::chrono::steady_clock::now();
  // Nobody signals the semaphore and the manual clock never moves, so only real time can end this
  // wait. A nonzero result means it timed out.
  EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC)), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 5 ms of slack below the 20 ms asked for, and the upper one is wide
  // enough for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(15));
  EXPECT_LT(waited, std::chrono::seconds(5));
  dispatch_semaphore_release(s);
}

}  // namespace
