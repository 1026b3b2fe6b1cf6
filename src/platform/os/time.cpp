// Time conversions and clocks.
#include "platform/os/qir_time.h"

#include <cerrno>
#include <sys/select.h>
#include <sys/time.h>

#include "os_internal.h"

namespace {

// Converts t to UTC or local fields. A null out only tests whether t can be converted.
bool ToTm(int64_t t, _qir_tm_t_* out, bool utc) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  // Clearing errno first shows whether the conversion set it; a failure that leaves it at 0 is
  // recorded as EOVERFLOW.
  errno = 0;
  struct tm* r = utc ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm);
  if (!r) {
    if (errno == 0) errno = EOVERFLOW;
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    return false;
  }
  if (out) {
    out->tm_sec = tm.tm_sec;
    out->tm_min = tm.tm_min;
    out->tm_hour = tm.tm_hour;
    out->tm_mday = tm.tm_mday;
    out->tm_mon = tm.tm_mon;
    out->tm_year = tm.tm_year;
    out->tm_wday = tm.tm_wday;
    out->tm_yday = tm.tm_yday;
    out->tm_isdst = tm.tm_isdst;
  }
  return true;
}

// Fields not copied here stay zero. Since mktime() and timegm() normalise this copy, the caller's
// structure is not changed.
struct tm FromQir(const _qir_tm_t_* in) {
  struct tm tm {};
  tm.tm_sec = in->tm_sec;
  tm.tm_min = in->tm_min;
  tm.tm_hour = in->tm_hour;
  tm.tm_mday = in->tm_mday;
  tm.tm_mon = in->tm_mon;
  tm.tm_year = in->tm_year;
  tm.tm_wday = in->tm_wday;
  tm.tm_yday = in->tm_yday;
  tm.tm_isdst = in->tm_isdst;
  return tm;
}

// Same conversion and error rule as ToTm(), but it fills the system's struct tm, which strftime()
// and wcsftime() need.
bool BrokenDown(int64_t t, int utc, struct tm* tm) {
  time_t tt = static_cast<time_t>(t);
  errno = 0;
  struct tm* r = utc ? gmtime_r(&tt, tm) : localtime_r(&tt, tm);
  if (!r) {
    if (errno == 0) errno = EOVERFLOW;
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    return false;
  }
  return true;
}

}  // namespace

int64_t qir_get_time() { return static_cast<int64_t>(time(nullptr)); }

// A file time counts 100 ns units, 10000000 to the second; the division drops the fraction.
// Subtracting after the cast to signed lets earlier times come out negative.
int64_t qir_filetime_to_time(uint64_t ft) {
  return static_cast<int64_t>(ft / 10000000ULL) - QIR_FILETIME_EPOCH_SECONDS;
}

uint64_t qir_time_to_filetime(int64_t t) {
  // A negative t wraps in unsigned arithmetic and the addition wraps it back: t = -1 gives
  // QIR_FILETIME_EPOCH - 10000000.
  return static_cast<uint64_t>(t) * 10000000ULL + QIR_FILETIME_EPOCH;
}

uint64_t qir_get_filetime() {
  struct timeval tv;
  QIR_ASSERT(gettimeofday(&tv, nullptr) == 0);
  // One microsecond is ten units of 100 ns.
  return qir_time_to_filetime(tv.tv_sec) + static_cast<uint64_t>(tv.tv_usec) * 10ULL;
}

int qir_localtime(int64_t t, _qir_tm_t_* out) { return ToTm(t, out, false) ? 0 : -1; }
int qir_gmtime(int64_t t, _qir_tm_t_* out) { return ToTm(t, out, true) ? 0 : -1; }

int qir_timelocal(const _qir_tm_t_* in, int64_t* out) {
  if (!in) return -1;
  struct tm tm = FromQir(in);
  // Reads the fields as local time; a negative tm_isdst lets mktime() decide about daylight
  // saving. A failure's -1 is also stored in *out.
  time_t r = mktime(&tm);
  if (out) *out = static_cast<int64_t>(r);
  return r == static_cast<time_t>(-1) ? -1 : 0;
}

int qir_timegm(const _qir_tm_t_* in, int64_t* out) {
  if (!in) return -1;
  struct tm tm = FromQir(in);
  // Same contract as qir_timelocal(), but the fields are read as UTC whatever the local zone is.
  time_t r = timegm(&tm);
  if (out) *out = static_cast<int64_t>(r);
  return r == static_cast<time_t>(-1) ? -1 : 0;
}

int qir_strftime(char* buf, size_t size, const char* format, int64_t t, int utc) {
  if (!buf || !format || size == 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
    errno = EINVAL;
    return -1;
  }
  struct tm tm {};
  if (!BrokenDown(t, utc, &tm)) return -1;
  // strftime() returns 0 when the text and its terminator do not fit, and also when the text is
  // empty, as with an empty format. The buffer contents are then unspecified, so it is made an
  // empty string.
  if (strftime(buf, size, format, &tm) == 0) {
    buf[0] = '\0';
    errno = ERANGE;
    qir_set_errno(QIR_ETYPE_ERRNO, ERANGE);
    return -1;
  }
  return 0;
}

// Wide counterpart of qir_strftime() with the same errors; size counts wide characters, not bytes.
int qir_wcsftime(wchar_t* buf, size_t size, const wchar_t* format, int64_t t, int utc) {
  if (!buf || !format || size == 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
    errno = EINVAL;
    return -1;
  }
  struct tm tm {};
  if (!BrokenDown(t, utc, &tm)) return -1;
  if (wcsftime(buf, size, format, &tm) == 0) {
    buf[0] = L'\0';
    errno = ERANGE;
    qir_set_errno(QIR_ETYPE_ERRNO, ERANGE);
    return -1;
  }
  return 0;
}

// Microseconds of the wall clock, which can jump when the system time is set.
uint64_t qir_hpclock_get() {
  struct timeval tv;
  QIR_ASSERT(gettimeofday(&tv, nullptr) == 0);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
}

// A clock that went backwards gives 0 rather than a huge unsigned value: a = 500, b = 300 returns
// 0.
uint64_t qir_hpclock_delta(uint64_t a, uint64_t b) { return b < a ? 0 : b - a; }

uint64_t qir_clock_start() { return qir_hpclock_get() / 1000ULL; }

// The result is kept to 32 bits, so it starts again from 0 after about 49.7 days.
uint32_t qir_clock_delta(uint64_t start) { return static_cast<uint32_t>(qir_clock_start() - start); }

// Unaffected by changes to the system time, which is why the waits compute their deadlines from
// it.
uint64_t qir_monotonic_ms() {
  struct timespec ts;
  QIR_ASSERT(clock_gettime(CLOCK_MONOTONIC, &ts) == 0);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000000ULL;
}

namespace qir::detail {
// Adds ms milliseconds to a time, keeping 0 <= tv_nsec < 1e9.
void AddMs(struct timespec* ts, int ms) {
  // Division and remainder both round toward zero, so a negative ms can leave nsec below 0 for the
  // first loop to repair. With tv_nsec = 200000000 and ms = -1500, nsec is -300000000, then
  // 700000000, and sec drops by 2 in all.
  int64_t sec = ts->tv_sec + ms / 1000;
  int64_t nsec = ts->tv_nsec + static_cast<int64_t>(ms % 1000) * 1000000LL;
  while (nsec < 0) {
    nsec += 1000000000LL;
    sec -= 1;
  }
  while (nsec >= 1000000000LL) {
    nsec -= 1000000000LL;
    sec += 1;
  }
  ts->tv_sec = static_cast<time_t>(sec);
  ts->tv_nsec = static_cast<long>(nsec);
}
}  // namespace qir::detail

// Gives a wall-clock point in time ms from now, the form that pthread timed waits take by default.
void qir_abstime(struct timespec* out, int ms) {
  struct timeval tv;
  QIR_ASSERT(gettimeofday(&tv, nullptr) == 0);
  out->tv_sec = tv.tv_sec;
  out->tv_nsec = tv.tv_usec * 1000L;
  qir::detail::AddMs(out, ms);
}

void qir_msleep(int ms) {
  if (ms <= 0) return;
  // Sleep the whole time even when signals interrupt the wait.
  uint64_t end = qir_monotonic_ms() + static_cast<uint64_t>(ms);
  for (;;) {
    uint64_t now = qir_monotonic_ms();
    if (now >= end) return;
    uint64_t left = end - now;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(left / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    // The result is ignored because the loop checks the clock again, whether the wait ran out or a
    // signal ended it.
    select(0, nullptr, nullptr, nullptr, &tv);
  }
}
