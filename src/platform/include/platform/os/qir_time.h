// Time of the platform layer: system time, broken-down time, file time
// (100-nanosecond units since 1601-01-01), formatted time and the clocks used
// for time budgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <cwchar>

// Broken-down time: the nine int fields of struct tm in its order.
struct _qir_tm_t_ {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  int tm_mon;
  int tm_year;
  int tm_wday;
  int tm_yday;
  int tm_isdst;
};

// Seconds between 1601-01-01 and 1970-01-01, and the same in file-time units.
constexpr int64_t QIR_FILETIME_EPOCH_SECONDS = 11644473600LL;
constexpr uint64_t QIR_FILETIME_EPOCH = 116444736000000000ULL;

int64_t qir_get_time();
int64_t qir_filetime_to_time(uint64_t ft);
uint64_t qir_time_to_filetime(int64_t t);
uint64_t qir_get_filetime();

// 0, or -1 with the system error.
int qir_localtime(int64_t t, _qir_tm_t_* out);
int qir_gmtime(int64_t t, _qir_tm_t_* out);

// Inverse conversions (local time, UTC); -1 when the system gives -1, which
// cannot be told from the valid time -1. No last error is stored.
int qir_timelocal(const _qir_tm_t_* tm, int64_t* out);
int qir_timegm(const _qir_tm_t_* tm, int64_t* out);

// Formats t as local time (utc 0) or UTC. -1 with the system error when the
// conversion fails or the formatting yields nothing (empty or too small).
int qir_strftime(char* buf, size_t size, const char* format, int64_t t, int utc);
int qir_wcsftime(wchar_t* buf, size_t size, const wchar_t* format, int64_t t, int utc);

// Microseconds since 1970 from the wall clock; delta b - a, 0 when b < a.
uint64_t qir_hpclock_get();
uint64_t qir_hpclock_delta(uint64_t a, uint64_t b);

// Milliseconds since 1970; milliseconds since start, modulo 2^32.
uint64_t qir_clock_start();
uint32_t qir_clock_delta(uint64_t start);

// Milliseconds of a monotonic clock (arbitrary origin); the clock of the
// layer's own time budgets, which a change of the wall clock must not stretch
// or cut.
uint64_t qir_monotonic_ms();

// Absolute wall-clock time ms milliseconds from now (negative: in the past).
void qir_abstime(struct timespec* out, int ms);

// Sleeps ms milliseconds; a signal does not cut the sleep short.
void qir_msleep(int ms);
