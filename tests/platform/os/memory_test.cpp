// Memory helpers, reference-counted objects and the OS version queries.
#include "platform/os/memory.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/os/osversion.h"
#include "platform/os/refobj.h"
#include "macos/system_version.h"

// Let an impossible allocation fail with null under the address sanitizer too,
// so that the out-of-memory path is the one under test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// This program's write stands in for the C library's and goes to the system
// call itself, except on the descriptor in g_stalled_fd: there it takes at
// most g_stall_after bytes in all and then answers 0 (nothing written, no
// error), as a file system may.
std::atomic<int> g_stalled_fd{-1};
std::atomic<size_t> g_stall_after{0};
std::atomic<int> g_stalled_writes{0};

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  if (fd >= 0 && fd == g_stalled_fd && n > 0) {
    ++g_stalled_writes;
    size_t room = g_stall_after;
    if (room == 0) return 0;
    size_t take = n < room ? n : room;
    g_stall_after = room - take;
    return static_cast<ssize_t>(syscall(SYS_write, fd, data, take));
  }
  return static_cast<ssize_t>(syscall(SYS_write, fd, data, n));
}

namespace {

TEST(Memory, CopiesAndNullTexts) {
  EXPECT_EQ(xstrdup(nullptr), nullptr);
  EXPECT_EQ(xmemdup(nullptr, 4), nullptr);
  EXPECT_EQ(xstrndup(nullptr, 3), nullptr);

  char* s = xstrdup("abc");
  EXPECT_STREQ(s, "abc");
  free(s);

  struct {
    const char* text;
    size_t n;
    const char* expected;
  } cases[] = {{"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"abc", 0, ""}, {"", 5, ""}};
  for (const auto& c : cases) {
    // An exactly sized block: a read past the NUL is caught by the sanitizer.
    size_t len = strlen(c.text) + 1;
    char* exact = static_cast<char*>(malloc(len));
    memcpy(exact, c.text, len);
    char* r = xstrndup(exact, c.n);
    EXPECT_STREQ(r, c.expected) << c.text << "/" << c.n;
    free(r);
    free(exact);
  }

  const unsigned char bytes[] = {0, 1, 2, 0, 255};
  void* m = xmemdup(bytes, sizeof bytes);
  EXPECT_EQ(memcmp(m, bytes, sizeof bytes), 0);
  free(m);
  void* empty = xmalloc(0);
  EXPECT_NE(empty, nullptr);
  free(empty);

  char* f = nullptr;
  EXPECT_EQ(xasprintf(&f, "%s-%d", "x", 42), 4);
  EXPECT_STREQ(f, "x-42");
  free(f);
}

struct RecordingSink : EventLogSink {
  void Log(unsigned level, qir_resid_t id, const EventLogArgBase&, const EventLogArgBase&,
           const EventLogArgBase&, const EventLogArgBase&, const EventLogArgBase&, const EventLogArgBase&,
           const EventLogArgBase&) override {
    fprintf(stderr, "sink level=%x id=%x\n", level, id);
  }
};

void ExhaustWithSink() {
  static RecordingSink sink;
  tavrin_event_log = &sink;
  xmalloc(SIZE_MAX - 64);
}

TEST(MemoryDeathTest, ExhaustionIsAnnouncedThenStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tavrins_print_error_before = nullptr;
  EXPECT_DEATH(ExhaustWithSink(), "sink level=80000000 id=14100002\n\\[ABORT: .*memory\\.cpp : [0-9]+\\]");
  EXPECT_DEATH(xmalloc(SIZE_MAX - 64), "\\[ABORT: .*memory\\.cpp");  // no sink: still stops
  EXPECT_DEATH(xmemdup("x", SIZE_MAX - 64), "\\[ABORT: ");
}

TEST(Memory, WriteFully) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(writefull(fds[1], "", 0), 0);
  std::string data(10000, 'q');
  EXPECT_EQ(writefull(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  close(fds[0]);
  EXPECT_EQ(got, data);
  errno = 0;
  EXPECT_EQ(writefull(-1, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

// A write that takes nothing of the rest without an error ends the loop with
// EIO instead of a stop or an endless retry; the bytes taken before stay.
TEST(Memory, WriteFullyFailsWhenAWriteTakesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  g_stall_after = 3;
  g_stalled_writes = 0;
  g_stalled_fd = fds[1];
  errno = 0;
  ssize_t written = writefull(fds[1], "abcdef", 6);
  int e = errno;
  g_stalled_fd = -1;
  EXPECT_EQ(written, -1);
  EXPECT_EQ(e, EIO);
  EXPECT_EQ(g_stalled_writes, 2);  // the short write, then the empty one
  close(fds[1]);
  char buf[8];
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 3);
  close(fds[0]);
}

// A write blocked on a full pipe is interrupted by signals whose handler asks
// for no restart, so that the system call itself returns EINTR before any
// byte went; the writer goes on once the reader makes room.
TEST(Memory, WriteFullyRetriesAnInterruptedWrite) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  size_t filled = 0;
  char chunk[4096] = {};
  for (size_t n : {sizeof chunk, size_t{1}}) {
    ssize_t w;
    while ((w = write(fds[1], chunk, n)) > 0) filled += static_cast<size_t>(w);
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);

  const std::string data(1000, 'w');
  pthread_t writer = pthread_self();
  std::string got;
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) {
      usleep(100 * 1000);
      pthread_kill(writer, SIGUSR1);
    }
    char buf[4096];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  });
  ssize_t written = writefull(fds[1], data.data(), data.size());
  int e = errno;
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(written, static_cast<ssize_t>(data.size())) << strerror(e);
  ASSERT_EQ(got.size(), filled + data.size());
  EXPECT_EQ(got.substr(filled), data);
}

int g_deleted = 0;
struct Counted : RefObj {
  ~Counted() override { ++g_deleted; }
  int payload = 7;
};

TEST(RefObjects, HolderSwapSetAndRelease) {
  g_deleted = 0;
  auto* a = new Counted;
  auto* b = new Counted;
  EXPECT_EQ(a->RefCount(), 1);
  {
    RefCounter holder;
    EXPECT_EQ(holder.GetRef(), nullptr);
    EXPECT_EQ(holder.Set(a), nullptr);  // the creator's reference passes to the holder
    EXPECT_EQ(holder.Set(a), a);        // same object: no count changes
    EXPECT_EQ(a->RefCount(), 1);
    RefObj* got = holder.GetRef();
    EXPECT_EQ(got, a);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(holder.Set(b), a);  // holder's reference to a released
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_TRUE(got->Release());  // the last one deletes
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(holder.Swap(nullptr), b);  // the reference comes back to us
    EXPECT_EQ(b->RefCount(), 1);
    holder.Swap(b);
  }  // the holder's destructor releases b
  EXPECT_EQ(g_deleted, 2);

  auto* c = new Counted;  // storage is zero-filled apart from what the constructors set
  EXPECT_EQ(c->payload, 7);
  RefCounter h;
  h.Set(c);
  h.Set(nullptr);  // empties the holder and releases c
  EXPECT_EQ(g_deleted, 3);
  EXPECT_EQ(h.GetRef(), nullptr);
}

TEST(OsVersion, ProcessInfoAndGestaltPaths) {
  struct Case {
    macos::SimulatedSystem system;
    bool ok;
    os_version_t expected;
    const char* text;
  };
  macos::SimulatedSystem current;  // default: a current release
  macos::SimulatedSystem catalina;
  catalina.major = 10, catalina.minor = 15, catalina.patch = 7;
  macos::SimulatedSystem old_bcd;
  old_bcd.major = 10, old_bcd.minor = 3, old_bcd.patch = 9, old_bcd.packed = 0x1039;
  macos::SimulatedSystem old_parts;  // 10.4.11 packs as 0x1049: parts read one by one
  old_parts.major = 10, old_parts.minor = 4, old_parts.patch = 11;
  macos::SimulatedSystem gestalt_fails = old_bcd;
  gestalt_fails.failing_selectors = 1;
  macos::SimulatedSystem part_fails = old_parts;
  part_fails.failing_selectors = 1u << 3;
  macos::SimulatedSystem no_info = current;
  no_info.process_info_version = 0;
  const Case cases[] = {
      {current, true, {14, 5, 0}, "14.5.0"},
      {catalina, true, {10, 15, 7}, "10.15.7"},
      {old_bcd, true, {10, 3, 9}, "10.3.9"},
      {old_parts, true, {10, 4, 11}, "10.4.11"},
      {gestalt_fails, false, {-1, -1, -1}, "untouched"},
      {part_fails, false, {-1, -1, -1}, "untouched"},
      {no_info, true, {14, 5, 0}, "14.5.0"},
  };
  for (const Case& c : cases) {
    macos::SetSimulatedSystem(c.system);
    os_version_t v{-1, -1, -1};
    char text[32] = "untouched";
    EXPECT_EQ(sys_info_get_os_version(&v, text, sizeof text), c.ok) << c.text;
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  macos::SetSimulatedOSVersion(10, 15, 7);
  char small[5];
  EXPECT_TRUE(sys_info_get_os_version(nullptr, small, sizeof small));
  EXPECT_STREQ(small, "10.1");  // bounded
  EXPECT_TRUE(sys_info_get_os_version(nullptr, nullptr, 0));
  macos::SetSimulatedSystem(macos::SimulatedSystem());
}

TEST(OsVersion, Comparisons) {
  const os_version_t ordered[] = {{10, 9, 5}, {10, 10, 0}, {10, 10, 1}, {10, 15, 7}, {11, 0, 0}};
  const size_t n = sizeof ordered / sizeof ordered[0];
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const os_version_t& a = ordered[i];
      const os_version_t& b = ordered[j];
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a > b, i > j);
      EXPECT_EQ(a <= b, i <= j);
      EXPECT_EQ(a >= b, i >= j);
      EXPECT_EQ(a == b, i == j);
      EXPECT_EQ(a != b, i != j);
    }
  }
}

}  // namespace
