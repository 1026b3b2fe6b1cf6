// The background-task runner under failed allocations: a progress report
// made inside a task (by the repository code, on the task's thread) whose
// main-queue block finds no memory is dropped there; nothing is thrown
// through the code that reported it, and the task still finishes.
#include <gtest/gtest.h>

#include "macos/dispatch_queue.h"
#include "plugin/tasks/async_task.h"
#include "testsupport/alloc_sweep.h"

namespace {

// Sweeps the allocations of one report on the task's own thread (the
// failure injection is per thread).
class SweptReporter : public BlockingTask {
 public:
  bool start(std::unique_ptr<ProgressCallback>&& progress) override {
    testsupport::SweepAllocationFailures(testsupport::UnderFailure::kMayRecover, [&] {
      progress->update_progress(++m_reports, 1000);
      return true;
    });
    return true;
  }

 private:
  uint64_t m_reports = 0;
};

TEST(AsyncTaskAllocTest, AReportWithoutMemoryIsDroppedNotThrownThroughTheReporter) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "no allocation failures under this sanitizer";
  macos::ResetMainLoop();
  bool finished = false, result = false;
  std::shared_ptr<AsyncTask> runner = AsyncTask::spawnTask(std::make_shared<SweptReporter>(), [&](bool ok) {
    result = ok;
    finished = true;
  });
  ASSERT_TRUE(runner);
  for (int i = 0; i < 2000 && !finished; ++i) macos::RunMainLoopOnce(5 * 1000 * 1000);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(result);
  // The last report, made with memory to spare, is the one applied last.
  EXPECT_GT(runner->progress(), 0u);
  macos::ResetMainLoop();
}

}  // namespace
