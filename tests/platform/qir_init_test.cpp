// Component start and stop: registration order, failed starts, concurrent first use.
// ctest-property: LABELS tsan
#include "platform/qir_init.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/qir_error.h"

namespace {

// Start and stop functions append their marks here, so the string shows both which ran and in what
// order.
std::string g_trace;
// How many coming calls of ThreadsInit fail; a failed call leaves no mark in the trace.
int g_fail_next = 0;

int ThreadsInit() {
  if (g_fail_next) {
    --g_fail_next;
    return -1;
  }
  g_trace += "+threads";
  return 0;
}
void ThreadsFini() { g_trace += "-threads"; }
int LocksInit() {
  g_trace += "+locks";
  return 0;
}
void LocksFini() { g_trace += "-locks"; }

qir_subsys_t ss_threads = {0, ThreadsInit, ThreadsFini};
qir_subsys_t ss_locks = {0, LocksInit, LocksFini};
// It shares its start function with ss_locks, so "+locks" appears twice in the trace; having no
// stop function, it adds nothing at the end.
qir_subsys_t ss_nofini = {0, LocksInit, nullptr};

TEST(Startup, ComponentsStopInRegistrationOrderAtTheLastStop) {
  g_trace.clear();
  ASSERT_EQ(qir_init(), 0);
  // Starts are counted: with two of them, the first qir_fini below stops nothing and the second
  // stops everything.
  ASSERT_EQ(qir_init(), 0);
  EXPECT_EQ(qir_init_subsys(&ss_threads), 0);
  EXPECT_EQ(qir_init_subsys(&ss_locks), 0);
  EXPECT_EQ(qir_init_subsys(&ss_threads), 0);  // running: not started again
  EXPECT_EQ(qir_init_subsys(&ss_nofini), 0);
  EXPECT_EQ(g_trace, "+threads+locks+locks");
  qir_fini();
  EXPECT_EQ(g_trace, "+threads+locks+locks");
  EXPECT_EQ(ss_threads.initialized, 1);
  qir_fini();
  // Components stop in the order they were registered, not in reverse.
  EXPECT_EQ(g_trace, "+threads+locks+locks-threads-locks");
  EXPECT_EQ(ss_threads.initialized, 0);
  EXPECT_EQ(ss_nofini.initialized, 0);

  // Used again after the stop: starts again, even without qir_init.
  g_trace.clear();
  EXPECT_EQ(qir_init_subsys(&ss_locks), 0);
  EXPECT_EQ(g_trace, "+locks");
  qir_init();
  qir_fini();
  // The component registered before qir_init is still stopped by the matching last qir_fini.
  EXPECT_EQ(g_trace, "+locks-locks");
}

TEST(Startup, FailedStartLeavesComponentUnregisteredAndRetries) {
  g_trace.clear();
  g_fail_next = 1;
  // The start function's -1 reaches the caller as 1.
  EXPECT_EQ(qir_init_subsys(&ss_threads), 1);
  EXPECT_EQ(ss_threads.initialized, 0);
  EXPECT_EQ(qir_init_subsys(&ss_threads), 0);
  EXPECT_EQ(g_trace, "+threads");
  // This pair stops the component, so that no later test finds it running.
  qir_init();
  qir_fini();
  EXPECT_EQ(g_trace, "+threads-threads");
}

TEST(Startup, ConcurrentFirstUseStartsOnce) {
  static int starts;
  // A plain int is enough because only one thread may run the start function, and the value is
  // read after all have joined.
  starts = 0;
  static qir_subsys_t counted = {0,
                                 [] {
                                   ++starts;
                                   return 0;
                                 },
                                 nullptr};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(qir_init_subsys(&counted), 0); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(starts, 1);
  qir_init();
  qir_fini();
}

void ThreeStopsForTwoStarts() {
  qir_init();
  qir_init();
  qir_fini();
  qir_fini();
  qir_fini();
}

void ElevenComponents() {
  // One component more than the table holds, so the last registration must abort.
  static qir_subsys_t many[QIR_SUBSYS_MAX + 1];
  for (auto& c : many) c = qir_subsys_t{0, [] { return 0; }, nullptr};
  for (auto& c : many) qir_init_subsys(&c);
}

TEST(StartupDeathTest, InconsistentStopsAndFullTableStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tavrins_print_error_before = nullptr;
  // The aborting calls run in child processes, so the counter and table of this process stay as
  // they were.
  EXPECT_DEATH(qir_fini(), "\\[ABORT: .*qir_init\\.cpp : [0-9]+\\]");  // a stop without a start
  EXPECT_DEATH(ThreeStopsForTwoStarts(), "\\[ABORT: ");
  EXPECT_DEATH(ElevenComponents(), "\\[ABORT: ");
}

}  // namespace
