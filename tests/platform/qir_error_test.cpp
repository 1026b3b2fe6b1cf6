// The last-error record: errno folding (against python3), kinds, tables and reports.
// ctest-property: LABELS tsan
#include "platform/qir_error.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/qir_init.h"
#include "testsupport/testsupport.h"

namespace {

// The fold of system error numbers, by name.
const std::map<std::string, int> kErrnoFold = {
    {"EPERM", 29},
    {"ENOENT", 11},
    {"ESRCH", 30},
    {"EINTR", 17},
    {"EIO", 3},
    {"ENXIO", 31},
    {"E2BIG", 32},
    {"ENOEXEC", 33},
    {"EBADF", 34},
    {"ECHILD", 35},
    {"ENOMEM", 2},
    {"EACCES", 13},
    {"EFAULT", 10},
    {"ENOTBLK", 36},
    {"EBUSY", 37},
    {"EEXIST", 38},
    {"EXDEV", 39},
    {"ENODEV", 40},
    {"ENOTDIR", 11},
    {"EISDIR", 41},
    {"EINVAL", 10},
    {"ENFILE", 42},
    {"EMFILE", 43},
    {"ENOTTY", 44},
    {"ETXTBSY", 45},
    {"EFBIG", 46},
    {"ENOSPC", 47},
    {"ESPIPE", 48},
    {"EROFS", 49},
    {"EMLINK", 50},
    {"EPIPE", 25},
    {"ERANGE", 8},
    {"EAGAIN", 16},
    {"EINPROGRESS", 16},
    {"EALREADY", 81},
    {"ENOTSOCK", 63},
    {"EDESTADDRREQ", 64},
    {"EMSGSIZE", 65},
    {"EPROTOTYPE", 66},
    {"ENOPROTOOPT", 67},
    {"EPROTONOSUPPORT", 68},
    {"ESOCKTNOSUPPORT", 69},
    {"EPFNOSUPPORT", 70},
    {"EAFNOSUPPORT", 71},
    {"EADDRINUSE", 72},
    {"EADDRNOTAVAIL", 73},
    {"ENETDOWN", 74},
    {"ENETUNREACH", 75},
    {"ENETRESET", 76},
    {"ECONNABORTED", 77},
    {"ECONNRESET", 27},
    {"ENOBUFS", 78},
    {"ENOTCONN", 26},
    {"ETIMEDOUT", 15},
    {"ECONNREFUSED", 23},
    {"ELOOP", 53},
    {"ENAMETOOLONG", 8},
    {"EHOSTDOWN", 79},
    {"EHOSTUNREACH", 80},
    {"ENOTEMPTY", 52},
    {"EUSERS", 62},
    {"EDQUOT", 83},
    {"ENOSYS", 51},
    {"EOVERFLOW", 60},
    {"ECANCELED", 85},
    {"ENOMSG", 54},
    {"EBADMSG", 59},
    {"ENODATA", 55},
    {"EPROTO", 58},
    {"ETIME", 56},
};

// The numbers of every errno name python3 knows on this system.
std::map<std::string, int> PythonErrnoNames() {
  // The script prints pairs of a name and a number; reading ends at the first pair that does not
  // parse.
  std::string out = testsupport::RunOrFail(testsupport::PythonTool("platform/tools/errno_names.py"));
  std::map<std::string, int> names;
  std::istringstream in(out);
  std::string name;
  int value;
  while (in >> name >> value) names[name] = value;
  return names;
}

TEST(ErrorFold, SystemErrorNumbersFoldByName) {
  std::map<std::string, int> names = PythonErrnoNames();
  // An empty or cut-off listing would make the loop over the unlisted names pass without checking
  // much.
  ASSERT_GT(names.size(), 100u);
  for (const auto& [name, expected] : kErrnoFold) {
    // Presence is checked first because names[name] would insert a missing name with the number 0.
    ASSERT_TRUE(names.count(name)) << name;
    EXPECT_EQ(qir_get_error_errno(names[name]), expected) << name;
  }
  // Every other name gives 1, except aliases of a listed number (EWOULDBLOCK
  // is EAGAIN here, EDEADLOCK is EDEADLK).
  std::map<int, int> by_number;
  // Keyed by number, the listed errors also cover their aliases: EWOULDBLOCK has EAGAIN's number
  // and folds to 16, so expecting 1 for it would fail.
  for (const auto& [name, expected] : kErrnoFold) by_number[names[name]] = expected;
  for (const auto& [name, number] : names) {
    if (kErrnoFold.count(name) || by_number.count(number)) continue;
    EXPECT_EQ(qir_get_error_errno(number), 1) << name << " = " << number;
  }
  // The loop above passes over names the script did not print. These must exist, and none of them
  // has a fold of its own.
  for (const char* name :
       {"EDEADLK", "EDOM", "ENOTSUP", "EISCONN", "ESHUTDOWN", "ETOOMANYREFS", "ESTALE", "EREMOTE", "ENOLCK",
        "EIDRM", "EILSEQ", "EMULTIHOP", "ENOLINK", "ENOSR", "ENOSTR"}) {
    ASSERT_TRUE(names.count(name)) << name;
    EXPECT_EQ(qir_get_error_errno(names[name]), 1) << name;
  }
  // Only 0 reads as success here; a negative number and one far above the system's range both give
  // the general error 1.
  EXPECT_EQ(qir_get_error_errno(0), 0);
  EXPECT_EQ(qir_get_error_errno(-1), 1);
  EXPECT_EQ(qir_get_error_errno(100000), 1);
}

TEST(ErrorRecord, FreshThreadReadsSuccessAndErrorsStayUntilTheNextOne) {
  // The test's main thread may already hold an error from earlier tests, so the initial state is
  // read in a new thread.
  std::thread([] {
    EXPECT_EQ(qir_get_last_error(), 0);
    EXPECT_EQ(qir_get_error_raw(), 0u);
    errno = ETIMEDOUT;
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    EXPECT_EQ(errno, ETIMEDOUT);  // storing keeps the caller's errno
    EXPECT_EQ(qir_get_last_error(), 15);
    EXPECT_EQ(qir_get_last_error(), 15);  // reading does not clear
    // The raw value holds the code in its upper 32 bits and the kind in its lower 32. The lower
    // half is 0 here, which is the kind of a system error number.
    EXPECT_EQ(qir_get_error_raw(), static_cast<qir_error_raw_t>(ETIMEDOUT) << 32);
    qir_set_last_error(QIR_ERROR_EOF);
    // Code 6 in the upper half, kind 2 in the lower: qir_set_last_error stores the library's own
    // kind along with the code.
    EXPECT_EQ(qir_get_error_raw(), 0x600000002ULL);
  }).join();
  // Another thread's record is its own.
  qir_set_last_error(QIR_ERROR_READ);
  std::thread([] { EXPECT_EQ(qir_get_last_error(), 0); }).join();
  // QIR_ERROR_READ, which is 3, is still there after the other thread has read its own empty
  // record.
  EXPECT_EQ(qir_get_last_error(), 3);
}

// Threads that make their first records at the same time (ctest runs this
// test in a process of its own, so the first record of the process is among
// them) each keep their own.
TEST(ErrorRecord, ConcurrentFirstUseGivesEachThreadItsOwnRecord) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        // The code changes on each round and differs between most threads in the same round, so a
        // record shared by mistake would soon show a foreign code. Threads 0 and 7 do coincide,
        // since the offsets repeat after 7.
        unsigned code = static_cast<unsigned>(QIR_ERROR_FILE_OPEN + (t + i) % 7);
        qir_set_last_error(code);
        // Yielding between the store and the read gives the other threads a chance to overwrite a
        // shared record.
        std::this_thread::yield();
        // The shift binds tighter than the bitwise or, so this is the code in the upper half
        // joined with the kind in the lower.
        if (qir_get_error_raw() != (static_cast<qir_error_raw_t>(code) << 32 | QIR_ETYPE_QIR)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ErrorRecord, KindsFold) {
  // A kind and a code as stored, with the number qir_get_last_error must then return. The address
  // lookup constants are negative on some systems, so they are cast to unsigned for the call.
  struct Case {
    qir_etype_t kind;
    unsigned code;
    int own;
  } cases[] = {
      {QIR_ETYPE_EAI, static_cast<unsigned>(EAI_MEMORY), 2},
      {QIR_ETYPE_EAI, static_cast<unsigned>(EAI_NONAME), 1},
      {QIR_ETYPE_QIR, 2003, 2003},
      {QIR_ETYPE_ISTREL, 0, 0},
      {QIR_ETYPE_ISTREL, 8000, 2003},
      {QIR_ETYPE_ISTREL, 4242, 2002},
      {QIR_ETYPE_ISTREL, 14011, 7},
      {QIR_ETYPE_ISTREL, 7022, 15},
      {QIR_ETYPE_ISTREL, 15001, 47},
      {QIR_ETYPE_ISTREL, 11501, 46},
      {static_cast<qir_etype_t>(7), 1, 5},
  };
  // Each store replaces the one before it, so the cases need no reset. A code does not pass
  // through unchanged for every kind: 8000 of the QIR_ETYPE_ISTREL kind reads back as 2003, while
  // 2003 of the library's own kind stays 2003.
  for (const Case& c : cases) {
    qir_set_errno(c.kind, c.code);
    EXPECT_EQ(qir_get_last_error(), c.own) << c.kind << "/" << c.code;
  }
  qir_set_errno(QIR_ETYPE_ERRNO, EINPROGRESS);
  EXPECT_EQ(qir_get_last_error(), 16);
  qir_set_errno(QIR_ETYPE_ERRNO, ENAMETOOLONG);
  EXPECT_EQ(qir_get_last_error(), 8);
}

TEST(ErrorTables, ResourceIdsAndEngineConversions) {
  struct {
    unsigned code;
    unsigned index;
  } resid[] = {{0, 0},   {1, 1},   {2, 2},   {24, 24},  {25, 93}, {26, 94},   {27, 25},   {28, 26},
               {29, 36}, {85, 92}, {86, 95}, {92, 101}, {93, 1},  {2000, 31}, {2003, 34}, {2004, 1}};
  // The index follows the code only in stretches: 24 gives 24, 25 jumps to 93, and 27 goes back to
  // 25. Codes 93 and 2004 share index 1 with code 1. For 2003 the id is 0x14100000 + 34 =
  // 0x14100022.
  for (const auto& r : resid) EXPECT_EQ(qir_get_resid_error(r.code), 0x14100000u + r.index) << r.code;
  EXPECT_EQ(QIR_RESID_NOMEM, qir_get_resid_error(QIR_ERROR_NOMEM));

  const int own[] = {0, 5000, 7002, 7004, 7005, 5000, 5000, 5000, 7009, 5000, 7010, 7016, 7020, 7018, 7019};
  // The position in the array is the argument. The first number past the table, 15, gives 5000, as
  // code 1 does.
  for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(qir_error_to_istrel_error(i), own[i]) << i;
  EXPECT_EQ(qir_error_to_istrel_error(15), 5000);
  // This older numbering agrees with the one above for 0 to 10 except at 6, 7 and 9.
  const long old[] = {0, 5000, 7002, 7004, 7005, 5000, 7004, 7004, 7009, 3104, 7010};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(osapi_to_istrel_error(i), old[i]) << i;
  EXPECT_EQ(osapi_to_istrel_error(11), 5000);
  EXPECT_EQ(osapi_to_istrel_error(-1), 5000);
}

TEST(ProcessHelpers, CloexecIsSetAndOtherFlagsKept) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A new pipe starts with the flag clear, which makes the later checks evidence of the call's
  // effect.
  EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  qir_setfd_cloexec(fds[0]);
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  qir_setfd_cloexec(fds[0]);  // already set: unchanged
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(qir_getpid(), static_cast<int>(getpid()));
}

using ErrorDeathTest = ::testing::Test;

TEST(ErrorDeathTest, ReportGoesToStandardErrorWithoutHook) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With a hook installed the report would go to the hook, and the patterns below are matched
  // against standard error.
  tavrins_print_error_before = nullptr;
  EXPECT_DEATH(qir_report_and_abort("/src/x/file.cpp", 42), "\\[ABORT: /src/x/file\\.cpp : 42\\]");
  // This variant ends in a normal exit with the given status, here 2, so EXPECT_EXIT checks the
  // status as well as the text.
  EXPECT_EXIT(qir_report_and_exit("EXIT", "walk.cpp", 7, 2), ::testing::ExitedWithCode(2),
              "\\[EXIT: walk\\.cpp : 7\\]");
  int fd = -1;  // a closed descriptor is a broken contract of the caller
  EXPECT_DEATH(qir_setfd_cloexec(fd), "\\[ABORT: .*qir_error\\.cpp : [0-9]+\\]");
  // The empty pattern matches any output; only the death itself is checked.
  EXPECT_DEATH(qir_abort(), "");
}

// Written by the hook and read by the test after the report returns.
std::string g_hook_line;
void RecordingHook(const char* kind, const char* file, int line) {
  g_hook_line = std::string(kind) + "|" + file + "|" + std::to_string(line);
}

TEST(ErrorReport, HookReceivesKindFileAndLine) {
  tavrins_print_error_before = RecordingHook;
  qir_report_error("ABORT", "getstring", 78);
  // The hook is a global pointer, so it is cleared before other tests can report through it.
  tavrins_print_error_before = nullptr;
  EXPECT_EQ(g_hook_line, "ABORT|getstring|78");
}

}  // namespace
