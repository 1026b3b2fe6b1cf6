#include "macos/syslog.h"

#include <stdio.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <mutex>

namespace macos {
namespace {

constexpr size_t kMaxRecords = 10000;

struct LogState {
  std::mutex lock;
  std::string ident;
  int option = 0;
  int facility = LOG_USER;
  std::deque<LogRecord> records;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives every exit handler
  return *state;
}

void vsyslog_unguarded(int priority, const char* format, va_list args);

}  // namespace

void openlog(const char* ident, int option, int facility) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.ident = ident ? ident : "";
  s.option = option;
  s.facility = (facility & LOG_FACMASK) ? (facility & LOG_FACMASK) : LOG_USER;
}

void closelog() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.ident.clear();
  s.option = 0;
  s.facility = LOG_USER;
}

void vsyslog(int priority, const char* format, va_list args) {
  try {
    vsyslog_unguarded(priority, format, args);
  } catch (const std::exception&) {
    // Out of memory: the message is lost, the caller goes on.
  }
}

namespace {

void vsyslog_unguarded(int priority, const char* format, va_list args) {
  std::string text;
  if (format) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
      text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
      text.resize(static_cast<size_t>(n) + 1);
      vsnprintf(&text[0], text.size(), format, args);
      text.resize(static_cast<size_t>(n));
    }
  }
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  LogRecord r;
  r.priority = LOG_PRI(priority);
  r.facility = (priority & LOG_FACMASK) ? (priority & LOG_FACMASK) : s.facility;
  r.ident = s.ident;
  r.text = text;
  if (s.option & LOG_PERROR) {
    std::string line = s.ident;
    if (s.option & LOG_PID) line += "[" + std::to_string(getpid()) + "]";
    if (!line.empty()) line += ": ";
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';
    fputs(line.c_str(), stderr);
    fflush(stderr);
  }
  s.records.push_back(std::move(r));
  while (s.records.size() > kMaxRecords) s.records.pop_front();
}

}  // namespace

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

std::vector<LogRecord> CapturedLog() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return std::vector<LogRecord>(s.records.begin(), s.records.end());
}

void ClearCapturedLog() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.records.clear();
}

}  // namespace macos
