// Time conversions and clocks, checked against python3's time and calendar.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/time.h>

#include "platform/qir_error.h"
#include "platform/os/qir_time.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::PythonTool;
using testsupport::RunOrFail;
using testsupport::ShellQuote;

// Switches the process to another time zone for one scope. The destructor puts back the earlier TZ
// value, or removes the variable if there was none. The environment belongs to the whole process,
// so nothing else may depend on TZ meanwhile.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    m_had = old != nullptr;
    // The text is copied before setenv, which may invalidate the pointer getenv returned.
    if (m_had) m_old = old;
    setenv("TZ", tz, 1);
    // The C library rereads TZ here; without this call, reentrant conversions may keep using the
    // previous zone.
    tzset();
  }
  ~ScopedTz() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had;
  std::string m_old;
};

TEST(FileTime, EpochsAndUnits) {
  EXPECT_EQ(qir_time_to_filetime(0), 116444736000000000ULL);
  EXPECT_EQ(qir_filetime_to_time(116444736000000000ULL), 0);
  // One second is 10,000,000 units, so a unit is 100 ns.
  EXPECT_EQ(qir_time_to_filetime(1) - qir_time_to_filetime(0), 10000000ULL);
  EXPECT_EQ(qir_filetime_to_time(qir_time_to_filetime(1700000000)), 1700000000);
  // Sub-second units are cut off.
  EXPECT_EQ(qir_filetime_to_time(qir_time_to_filetime(5) + 9999999), 5);
  uint64_t now = qir_get_filetime();
  int64_t t = qir_get_time();
  // The two clocks are read one after the other, so a second may begin in between; a difference of
  // 1 is accepted.
  EXPECT_LE(std::llabs(qir_filetime_to_time(now) - t), 1);
}

// Broken-down time, its inverse and formatting equal python3's under
// several zones, including one with daylight saving and one with a
// half-hour offset.
TEST(TimeConversion, MatchesPython) {
  const char* zones[] = {"UTC", "America/New_York", "Asia/Kolkata", "Europe/Berlin"};
  // Among these are 29 February 2000, the moment Berlin moves to summer time in 2024 (01:00 UTC on
  // 31 March), the first second beyond a signed 32-bit count, and a time before 1970.
  const int64_t times[] = {0, 951782400, 1130000000, 1711846800, 2147483648LL, -86400 * 365};
  for (const char* zone : zones) {
    ScopedTz tz(zone);
    std::string args;
    for (int64_t t : times) args += " " + std::to_string(t);
    std::string out = RunOrFail("TZ=" + ShellQuote(zone) + " " + PythonTool("platform/tools/time_fields.py") +
                                args);
    std::istringstream lines(out);
    // The script's results are read in the order its arguments were given, so both loops must walk
    // the same array.
    for (int64_t t : times) {
      SCOPED_TRACE(std::string(zone) + " t=" + std::to_string(t));
      int y, mo, d, h, mi, s, wd, yd, dst;
      int64_t mk, gm;
      std::string local_fmt, utc_fmt;
      // Reading stops at white space, so the formats below join their fields with "T" and "|" to
      // remain one word each.
      lines >> y >> mo >> d >> h >> mi >> s >> wd >> yd >> dst >> mk >> gm >> local_fmt >> utc_fmt;
      ASSERT_TRUE(lines) << out;
      _qir_tm_t_ tm;
      ASSERT_EQ(qir_localtime(t, &tm), 0);
      EXPECT_EQ(tm.tm_year, y);
      EXPECT_EQ(tm.tm_mon, mo);
      EXPECT_EQ(tm.tm_mday, d);
      EXPECT_EQ(tm.tm_hour, h);
      EXPECT_EQ(tm.tm_min, mi);
      EXPECT_EQ(tm.tm_sec, s);
      // Sunday is 0 in tm_wday, so it becomes (0 + 6) % 7 = 6, and Monday becomes 0.
      EXPECT_EQ((tm.tm_wday + 6) % 7, wd);  // python counts from Monday
      EXPECT_EQ(tm.tm_yday, yd);
      EXPECT_EQ(tm.tm_isdst, dst);
      int64_t back = 0;
      EXPECT_EQ(qir_timelocal(&tm, &back), 0);
      EXPECT_EQ(back, mk);
      ASSERT_EQ(qir_gmtime(t, &tm), 0);
      EXPECT_EQ(qir_timegm(&tm, &back), 0);
      EXPECT_EQ(back, gm);
      EXPECT_EQ(back, t);
      char buf[64];
      ASSERT_EQ(qir_strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", t, 0), 0);
      EXPECT_EQ(local_fmt, buf);
      ASSERT_EQ(qir_strftime(buf, sizeof buf, "%Y-%m-%d|%H:%M|%j", t, 1), 0);
      EXPECT_EQ(utc_fmt, buf);
      wchar_t wbuf[64];
      ASSERT_EQ(qir_wcsftime(wbuf, 64, L"%Y-%m-%d|%H:%M|%j", t, 1), 0);
      EXPECT_EQ(std::wstring(utc_fmt.begin(), utc_fmt.end()), wbuf);
    }
  }
}

TEST(TimeConversion, FailuresAndEmptyFormats) {
  // The second before 1970 is -1, which the call cannot tell from a failure.
  _qir_tm_t_ tm{59, 59, 23, 31, 11, 69, 0, 0, 0};
  int64_t out = 0;
  EXPECT_EQ(qir_timegm(&tm, &out), -1);

  char buf[8];
  // strftime itself returns 0 both for an empty result and for lack of room; here both are
  // reported as -1.
  EXPECT_EQ(qir_strftime(buf, sizeof buf, "", 0, 1), -1);
  // "1970-01-01 00" needs 13 characters and a terminator, against 8 bytes.
  EXPECT_EQ(qir_strftime(buf, sizeof buf, "%Y-%m-%d %H", 0, 1), -1);  // does not fit
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(qir_strftime(buf, sizeof buf, "%Y", 0, 1), 0);
  EXPECT_STREQ(buf, "1970");

  // A year beyond what struct tm holds.
  EXPECT_EQ(qir_gmtime(INT64_MAX, &tm), -1);
  EXPECT_EQ(qir_get_last_error(), qir_get_error_errno(EOVERFLOW));
}

TEST(Clocks, DeltasAndAbsoluteTime) {
  // An end before the start gives 0 instead of wrapping around.
  EXPECT_EQ(qir_hpclock_delta(5, 3), 0u);
  EXPECT_EQ(qir_hpclock_delta(3, 5), 2u);
  uint64_t us = qir_hpclock_get();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint64_t now_us = static_cast<uint64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  // The subtraction is unsigned: a clock reading later than now_us would wrap to a huge number and
  // fail too.
  EXPECT_LE(now_us - us, 1000000u);
  // The millisecond delta counts modulo 2^32.
  uint64_t start = qir_clock_start() - 0x100000005ULL;
  // The start lies 2^32 + 5 ms in the past, so the delta is 5 plus whatever time passed between
  // the calls.
  EXPECT_GE(qir_clock_delta(start), 5u);
  EXPECT_LT(qir_clock_delta(start), 1000u);

  for (int ms : {1500, -300, 0, 999, -1001}) {
    SCOPED_TRACE(ms);
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    struct timespec ts;
    qir_abstime(&ts, ms);
    gettimeofday(&after, nullptr);
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_LT(ts.tv_nsec, 1000000000L);
    int64_t got_us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    // The call ran between the two readings, so its result must lie between them, each shifted by
    // ms. Negative shifts also check that nanoseconds are borrowed from the seconds.
    int64_t lo = static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_usec + ms * 1000LL;
    int64_t hi = static_cast<int64_t>(after.tv_sec) * 1000000 + after.tv_usec + ms * 1000LL;
    EXPECT_GE(got_us, lo);
    EXPECT_LE(got_us, hi);
  }
}

TEST(Clocks, SleepLastsItsTimeThroughSignals) {
  struct sigaction sa {};
  // An empty handler is enough to interrupt a sleep; the default action of SIGALRM would end the
  // process.
  sa.sa_handler = [](int) {};
  struct sigaction old;
  sigaction(SIGALRM, &sa, &old);
  // Interrupt the sleep every 10 ms.
  struct itimerval every = {{0, 10000}, {0, 10000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  uint64_t t0 = qir_monotonic_ms();
  qir_msleep(60);
  uint64_t slept = qir_monotonic_ms() - t0;
  struct itimerval off = {};
  // The timer stops before the old handler returns, or a late signal could meet the default
  // action.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(slept, 60u);
  qir_msleep(0);
  qir_msleep(-5);
}

}  // namespace
