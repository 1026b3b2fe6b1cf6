// Threads, the recursive lock, both condition variables and the semaphores.
// With real threads; also the lock's re-entry trace and module memory.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
// ctest-property: LABELS tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/qir_error.h"
#include "platform/os/qir_thread.h"
#include "platform/os/qir_time.h"
#include "testsupport/testsupport.h"

namespace {

// Must match the path the lock writes its trace to. The process id keeps runs apart, also for the
// children of death tests.
std::string TracePath() { return "/tmp/qir.rec_mutex." + std::to_string(getpid()); }

std::atomic<intptr_t> g_seen{0};
// The value returned here is handed to ChildHook as its argument, so 42 in g_seen shows that both
// hooks ran and were linked.
intptr_t ParentHook() { return 42; }
void ChildHook(intptr_t v) { g_seen = v; }

TEST(Threads, JoinReturnsResultAndHooksRun) {
  // The hooks belong to the whole process and cannot be exchanged later, so all tests in this
  // program have to register this same pair.
  qir_thread_create_set_callbacks(ParentHook, ChildHook);
  // The same pair again is accepted.
  qir_thread_create_set_callbacks(ParentHook, ChildHook);

  int value = 7;
  // The thread reads value through a pointer into this stack frame, which holds because the join
  // comes before the frame ends. Its result is 7 * 3 = 21.
  _qir_thread_t_* t = qir_thread_create([](void* p) { return *static_cast<int*>(p) * 3; }, &value);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(pthread_equal(qir_thread_get_id(t), pthread_self()));
  int result = 0;
  qir_thread_join(t, &result);
  EXPECT_EQ(result, 21);
  EXPECT_EQ(g_seen.load(), 42);
  // A null thread stands for the calling one.
  EXPECT_TRUE(pthread_equal(qir_thread_get_id(nullptr), pthread_self()));

  // Static because a detached thread may outlive this test, and because a lambda without captures,
  // needed for a plain function pointer, can still reach it.
  static std::atomic<int> detached_ran{0};
  ASSERT_EQ(qir_thread_create_detached(
                [](void*) {
                  detached_ran = 1;
                  return 0;
                },
                nullptr),
            0);
  // A detached thread cannot be joined, so its effect is polled for at most 200 * 5 ms = 1 s.
  for (int i = 0; i < 200 && !detached_ran; ++i) qir_msleep(5);
  EXPECT_EQ(detached_ran.load(), 1);
}

TEST(Threads, ThreadsGetAtLeastTwoMegabytesOfStack) {
  _qir_thread_t_* t = qir_thread_create(
      [](void*) {
        pthread_attr_t a;
        size_t size = 0;
        // Reads the attributes of the running thread, not the defaults for new ones. The call may
        // allocate memory inside the attribute object, which is why it is destroyed afterwards.
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &size);
        pthread_attr_destroy(&a);
        // A thread can return only an int, so the comparison with 2 * 1024 * 1024 = 2097152 is
        // made here and passed on as 1 or 0.
        return size >= 2097152 ? 1 : 0;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  int ok = 0;
  qir_thread_join(t, &ok);
  EXPECT_EQ(ok, 1);
}

// The first call is accepted whether or not an earlier test has registered the pair. Only the
// second differs, in its child hook, and must stop the program.
TEST(ThreadsDeathTest, DifferentHookPairStops) {
  EXPECT_DEATH(
      {
        qir_thread_create_set_callbacks(ParentHook, ChildHook);
        qir_thread_create_set_callbacks(ParentHook, nullptr);
      },
      "ABORT");
}

TEST(RecursiveLock, ReentryIsTracedAndOtherThreadsAreKeptOut) {
  // A leftover trace, for example from an earlier process with the same id, would spoil the check
  // that a first entry writes nothing.
  unlink(TracePath().c_str());
  _qir_lmutex_t_* l = qir_lmutex_create();
  ASSERT_NE(l, nullptr);
  qir_lmutex_lock(l);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(TracePath()), "");  // first entry: no trace
  qir_lmutex_lock(l);
  EXPECT_EQ(qir_lmutex_recursion_count(l), 2);
  // The attempt needs a second thread because the owner would simply enter again. The result is 1
  // when the lock is busy and 0 when it was taken.
  _qir_thread_t_* t = qir_thread_create(
      [](void* p) { return qir_lmutex_trylock(static_cast<_qir_lmutex_t_*>(p)); }, l);
  int other = -1;
  qir_thread_join(t, &other);
  EXPECT_EQ(other, 1);
  qir_lmutex_unlock(l);
  qir_lmutex_unlock(l);
  // Two locks need two unlocks; this shows that the lock is free again after them.
  EXPECT_EQ(qir_lmutex_trylock(l), 0);
  qir_lmutex_unlock(l);

  std::string trace = testsupport::ReadFileOrEmpty(TracePath());
  char expect[96];
  snprintf(expect, sizeof expect, "mutex=%p, recursion_count= 2\n", static_cast<void*>(l));
  ASSERT_GE(trace.size(), strlen(expect));
  // Only the end of the file is compared, because the stack lines before it differ from build to
  // build.
  EXPECT_EQ(trace.substr(trace.size() - strlen(expect)), expect);
  EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 1);  // stack lines before it
  struct stat st;
  ASSERT_EQ(stat(TracePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~static_cast<unsigned>(umask(umask(0))));
  unlink(TracePath().c_str());
  qir_lmutex_destroy(l);
}

// Something planted at the trace path must not hang the lock, nor be
// written through.
TEST(RecursiveLock, PlantedTraceTargetsAreLeftAlone) {
  testsupport::TempDir dir;
  std::string victim = dir.file("victim");
  ASSERT_TRUE(testsupport::WriteFile(victim, "keep"));
  _qir_lmutex_t_* l = qir_lmutex_create();

  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  // A failed ASSERT inside these lambdas leaves only the lambda, so the loop below still goes on.
  // Giving a file to another user needs root rights, so the third case depends on them.
  std::vector<Case> cases = {
      {"symlink", [&] { ASSERT_EQ(symlink(victim.c_str(), TracePath().c_str()), 0); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(TracePath().c_str(), 0600), 0); }},
      {"other user's file",
       [&] {
         ASSERT_TRUE(testsupport::WriteFile(TracePath(), ""));
         ASSERT_EQ(chown(TracePath().c_str(), 65534, 65534), 0);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither symlink nor mkfifo replaces an existing name, so the path has to be free before each
    // case.
    unlink(TracePath().c_str());
    c.plant();
    qir_lmutex_lock(l);
    // The second entry is the one that writes a trace; the first would leave the path untouched in
    // any case.
    qir_lmutex_lock(l);  // would block forever opening a FIFO for writing
    qir_lmutex_unlock(l);
    qir_lmutex_unlock(l);
    struct stat st;
    // lstat looks at the planted object itself. With stat the symlink case would report the
    // victim, a regular file of 4 bytes, and fail the size check.
    ASSERT_EQ(lstat(TracePath().c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_size, 0);
    }
    unlink(TracePath().c_str());
  }
  EXPECT_EQ(testsupport::ReadFileOrEmpty(victim), "keep");
  qir_lmutex_destroy(l);
}

// Shared test of both condition kinds: a bounded producer/consumer run
// whose counts must add up, plus the timed wait's contract.
template <typename Cond>
struct CondOps {
  // Both condition kinds offer functions of the same shape, so one table can drive the same
  // checks. The bool of signal chooses a broadcast, and the int of wait is a limit in
  // milliseconds, with -1 for none.
  Cond* (*create)();
  void (*destroy)(Cond*);
  int (*signal)(Cond*, bool);
  void (*wait)(Cond*, _qir_lmutex_t_*, int);
};

template <typename Cond>
void RunConditionChecks(const CondOps<Cond>& ops) {
  _qir_lmutex_t_* l = qir_lmutex_create();
  Cond* c = ops.create();
  ASSERT_NE(c, nullptr);

  // ms 0 returns at once with the lock held and its count unchanged.
  qir_lmutex_lock(l);
  // Taken before both waits: the first adds almost nothing and the second 50 ms, of which 45 are
  // asked for.
  uint64_t t0 = qir_monotonic_ms();
  ops.wait(c, l, 0);
  EXPECT_EQ(qir_lmutex_recursion_count(l), 1);
  ops.wait(c, l, 50);
  EXPECT_GE(qir_monotonic_ms() - t0, 45u);
  EXPECT_EQ(qir_lmutex_recursion_count(l), 1);
  qir_lmutex_unlock(l);

  // A waiter that holds the lock twice still lets a signaller in, and gets
  // both levels back.
  struct Nested {
    _qir_lmutex_t_* lock;
    Cond* cond;
    const CondOps<Cond>* ops;
    // Read and written only with the lock held. count_after needs no guard, since the test looks
    // at it only after the join.
    bool go = false;
    int count_after = 0;
  } n{l, c, &ops};
  _qir_thread_t_* waiter = qir_thread_create(
      [](void* p) {
        auto* n = static_cast<Nested*>(p);
        qir_lmutex_lock(n->lock);
        qir_lmutex_lock(n->lock);
        // A wait may return early, so the loop checks go again; the deadline ends it should no
        // signal arrive.
        uint64_t end = qir_monotonic_ms() + 3000;
        while (!n->go && qir_monotonic_ms() < end) n->ops->wait(n->cond, n->lock, 3000);
        n->count_after = qir_lmutex_recursion_count(n->lock);
        qir_lmutex_unlock(n->lock);
        qir_lmutex_unlock(n->lock);
        return 0;
      },
      &n);
  qir_msleep(50);  // let the waiter take the lock first
  uint64_t start = qir_monotonic_ms();
  while (qir_lmutex_trylock(l) != 0) qir_msleep(1);
  // The lock can be had only once the wait has given up both levels. 1500 ms is half the waiter's
  // limit of 3000, so success within it cannot come from a wait that simply ran out.
  EXPECT_LT(qir_monotonic_ms() - start, 1500u) << "the waiter kept the lock during its wait";
  // Set under the lock, so the change cannot fall between the waiter's check and its wait and get
  // lost.
  n.go = true;
  qir_lmutex_unlock(l);
  ops.signal(c, true);
  qir_thread_join(waiter, nullptr);
  EXPECT_EQ(n.count_after, 2);
  unlink(TracePath().c_str());  // the waiter's second level was traced

  struct Shared {
    _qir_lmutex_t_* lock;
    Cond* cond;
    const CondOps<Cond>* ops;
    // These three are shared by producer and consumers and touched only with the lock held, until
    // the threads are joined.
    int items = 0;
    int consumed = 0;
    bool done = false;
  } s{l, c, &ops};
  constexpr int kConsumers = 4, kItems = 2000;
  std::vector<_qir_thread_t_*> threads;
  for (int i = 0; i < kConsumers; ++i) {
    threads.push_back(qir_thread_create(
        [](void* p) {
          auto* s = static_cast<Shared*>(p);
          // Each consumer counts for itself as well. The sum of these and the shared count must
          // both be 2000, so a lost or doubled item shows.
          int mine = 0;
          qir_lmutex_lock(s->lock);
          for (;;) {
            while (s->items == 0 && !s->done) s->ops->wait(s->cond, s->lock, 20);
            // Leaving needs both an empty stock and done, so items added before the end are still
            // consumed.
            if (s->items == 0 && s->done) break;
            s->items--;
            s->consumed++;
            mine++;
          }
          qir_lmutex_unlock(s->lock);
          return mine;
        },
        &s));
  }
  for (int i = 0; i < kItems; ++i) {
    qir_lmutex_lock(l);
    s.items++;
    qir_lmutex_unlock(l);
    // Items 0, 7, 14 and so on are announced by a broadcast, the others by a single signal, which
    // mixes both kinds of wake-up in one run.
    ops.signal(c, i % 7 == 0);
  }
  qir_lmutex_lock(l);
  s.done = true;
  qir_lmutex_unlock(l);
  // A broadcast, because several consumers may be idle and all of them have to see done.
  ops.signal(c, true);
  int total = 0;
  for (auto* t : threads) {
    int mine = 0;
    qir_thread_join(t, &mine);
    total += mine;
  }
  EXPECT_EQ(total, kItems);
  EXPECT_EQ(s.consumed, kItems);
  // Comes after all joins, as no thread may still use the condition or the lock when they are
  // freed.
  ops.destroy(c);
  qir_lmutex_destroy(l);
}

TEST(Conditions, SystemCondition) {
  RunConditionChecks<_qir_condition_t_>(
      {qir_condition_create, qir_condition_destroy, qir_condition_signal, qir_condition_wait});
}

TEST(Conditions, EmulatedCondition) {
  RunConditionChecks<_qir_condition_emul_t_>({qir_condition_emul_create, qir_condition_emul_destroy,
                                              qir_condition_emul_signal, qir_condition_emul_wait});
}

TEST(Conditions, EmulatedSignalWakesAWaiter) {
  struct S {
    _qir_lmutex_t_* l = qir_lmutex_create();
    _qir_condition_emul_t_* c = qir_condition_emul_create();
    // Atomic because the test polls it without taking the lock.
    std::atomic<int> woke{0};
  } s;
  _qir_thread_t_* t = qir_thread_create(
      [](void* p) {
        auto* s = static_cast<S*>(p);
        qir_lmutex_lock(s->l);
        // Waits without a time-out and without a condition to check, so only a signal that arrives
        // during the wait can end it.
        qir_condition_emul_wait(s->c, s->l, -1);
        s->woke = 1;
        qir_lmutex_unlock(s->l);
        return 0;
      },
      &s);
  // Signal until the waiter has gone (a signal before it waits is lost).
  for (int i = 0; i < 400 && !s.woke; ++i) {
    qir_condition_emul_signal(s.c, false);
    qir_msleep(5);
  }
  qir_thread_join(t, nullptr);
  EXPECT_EQ(s.woke.load(), 1);
  qir_condition_emul_destroy(s.c);
  qir_lmutex_destroy(s.l);
}

// N waiters blocked without a time-out: one broadcast wakes them all.
TEST(Conditions, EmulatedBroadcastWakesEveryWaiter) {
  constexpr int kWaiters = 5;
  struct S {
    _qir_lmutex_t_* l = qir_lmutex_create();
    _qir_condition_emul_t_* c = qir_condition_emul_create();
    int waiting = 0;  // under l
    std::atomic<int> woke{0};
  } s;
  std::vector<_qir_thread_t_*> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.push_back(qir_thread_create(
        [](void* p) {
          auto* s = static_cast<S*>(p);
          qir_lmutex_lock(s->l);
          s->waiting++;
          qir_condition_emul_wait(s->c, s->l, -1);
          s->woke++;
          qir_lmutex_unlock(s->l);
          return 0;
        },
        &s));
  }
  // A waiter gives the lock up only inside its wait, as a blocked waiter:
  // once the lock is had with every waiter counted, all are blocked.
  for (;;) {
    qir_lmutex_lock(s.l);
    // Leaves the loop with the lock still held; the unlock right after the loop belongs to this
    // path.
    if (s.waiting == kWaiters) break;
    qir_lmutex_unlock(s.l);
    qir_msleep(1);
  }
  qir_lmutex_unlock(s.l);
  qir_condition_emul_signal(s.c, true);
  uint64_t end = qir_monotonic_ms() + 5000;
  while (s.woke < kWaiters && qir_monotonic_ms() < end) qir_msleep(5);
  // Checked before the single signals below, which would otherwise hide a broadcast that missed
  // some waiters.
  EXPECT_EQ(s.woke.load(), kWaiters) << "one broadcast";
  // Waiters left behind are released one by one, so that the threads end.
  while (s.woke < kWaiters) {
    qir_condition_emul_signal(s.c, false);
    qir_msleep(5);
  }
  for (auto* t : threads) qir_thread_join(t, nullptr);
  qir_condition_emul_destroy(s.c);
  qir_lmutex_destroy(s.l);
}

TEST(Semaphores, CountsAndTimeouts) {
  _qir_semaphore_t_* s = qir_semaphore_create(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qir_semaphore_trywait(s), -1);
  qir_semaphore_release(s);
  EXPECT_EQ(qir_semaphore_trywait(s), 0);
  EXPECT_EQ(qir_semaphore_trywait(s), -1);
  // A limit of 0 only tries and does not block.
  EXPECT_EQ(qir_semaphore_wait_timeout(s, 0), -1);
  uint64_t t0 = qir_monotonic_ms();
  EXPECT_EQ(qir_semaphore_wait_timeout(s, 100), -1);
  uint64_t waited = qir_monotonic_ms() - t0;
  EXPECT_GE(waited, 99u);

  // Many threads hand one count around: every wait is matched.
  std::vector<_qir_thread_t_*> threads;
  for (int i = 0; i < 8; ++i)
    threads.push_back(qir_thread_create(
        [](void* p) {
          auto* s = static_cast<_qir_semaphore_t_*>(p);
          // The count is 0 at the start, so all eight threads block until the test puts one in.
          // That one count then passes through 8 * 500 = 4000 pairs of wait and release.
          for (int k = 0; k < 500; ++k) {
            qir_semaphore_wait(s);
            qir_semaphore_release(s);
          }
          return 0;
        },
        s));
  qir_semaphore_release(s);
  for (auto* t : threads) qir_thread_join(t, nullptr);
  // After all pairs exactly one count must be left: this wait takes it, and the next attempt has
  // to fail. Without a time-out a lost count would show as a hang.
  EXPECT_EQ(qir_semaphore_wait_timeout(s, -1), 0);
  EXPECT_EQ(qir_semaphore_trywait(s), -1);
  qir_semaphore_destroy(s);
  qir_semaphore_destroy(nullptr);
}

TEST(SemaphoresDeathTest, NegativeCountStops) { EXPECT_DEATH(qir_semaphore_create(-1), "ABORT"); }

TEST(ModuleMemory, CodeBecomesReadOnlyExecutable) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Sizes must be whole pages; with pages of 4096 bytes this asks for 4097.
  EXPECT_EQ(qir_modmem_alloc(page + 1, 0, 0), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);

  _qir_hmodmem_t_* m = qir_modmem_alloc(page, page, page);
  ASSERT_NE(m, nullptr);
  auto* base = static_cast<unsigned char*>(qir_modmem_get(m));
  // Both parts have to be filled before the prepare call, which takes away the right to write. The
  // reads after it show that the contents survive the change.
  memset(base, 0xC3, page);  // code bytes
  memset(base + page, 0x5A, page);
  ASSERT_EQ(qir_modmem_prepare(m), 0);
  EXPECT_EQ(base[0], 0xC3);
  EXPECT_EQ(base[page], 0x5A);
  // Protections as the kernel reports them for the two parts.
  std::string maps = testsupport::ReadFileOrEmpty("/proc/self/maps");
  char code_addr[32], data_addr[32];
  // Lines in the maps file start with the first address in plain hex and a dash, so 0x7f0000001000
  // is looked up as "7f0000001000-". This works because each part starts a mapping of its own once
  // the protections differ.
  snprintf(code_addr, sizeof code_addr, "%lx-", reinterpret_cast<unsigned long>(base));
  snprintf(data_addr, sizeof data_addr, "%lx-", reinterpret_cast<unsigned long>(base + page));
  // The leading newline ties the match to the start of a line, so an address that ends some other
  // range is not taken. An address that is not found gives an empty string.
  auto line_of = [&](const char* prefix) {
    size_t at = maps.find(std::string("\n") + prefix);
    if (at == std::string::npos) return std::string();
    return maps.substr(at + 1, maps.find('\n', at + 1) - at - 1);
  };
  EXPECT_NE(line_of(code_addr).find(" r-xp "), std::string::npos) << line_of(code_addr);
  EXPECT_NE(line_of(data_addr).find(" r--p "), std::string::npos) << line_of(data_addr);
  qir_modmem_free(m);

  void* raw = qir_alloc_memory(100, 0);
  ASSERT_NE(raw, nullptr);
  memset(raw, 1, 100);
  qir_free_memory(raw);
  qir_free_memory(nullptr);
  EXPECT_NE(qir_find_modmapdir(nullptr), nullptr);
}

}  // namespace
