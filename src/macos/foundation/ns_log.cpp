// The application log on standard error.

#include "macos/NSLog.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "macos/NSProcessInfo.h"

namespace {

// Formats a message, writes it to standard error behind a time stamp, process name and ids, and
// keeps its bare text in memory. One mutex covers both the output and the kept list, so lines from
// several threads do not mix. When message 1001 arrives, the first is dropped.
constexpr size_t kKept = 1000;

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::deque<std::string>& Kept() {
  static std::deque<std::string>* kept = new std::deque<std::string>;
  return *kept;
}

}  // namespace

void NSLogv(const char* format, va_list args) {
  if (!format) return;
  va_list copy;
  // The measuring pass uses up a va_list, so it works on a copy and args stays fresh for the
  // second pass.
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  // One byte more than the text, for the terminator; the resize below drops it again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(n));

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string name = NSProcessInfo::processInfo()->processName();
  std::string line = text;
  // Only the printed line gains a newline; the kept text stays as formatted.
  if (line.empty() || line.back() != '\n') line += '\n';

  std::lock_guard<std::mutex> g(Lock());
  fprintf(stderr, "%s.%03d %s[%d:%ld] %s", stamp, static_cast<int>(tv.tv_usec / 1000), name.c_str(),
          static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)), line.c_str());
  fflush(stderr);
  Kept().push_back(std::move(text));
  if (Kept().size() > kKept) Kept().pop_front();
}

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  NSLogv(format, args);
  va_end(args);
}

namespace macos {

std::vector<std::string> AppLogMessages() {
  std::lock_guard<std::mutex> g(Lock());
  return std::vector<std::string>(Kept().begin(), Kept().end());
}

void ClearAppLog() {
  std::lock_guard<std::mutex> g(Lock());
  Kept().clear();
}

}  // namespace macos
