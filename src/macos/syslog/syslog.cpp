// The system log stand-in: capture, the machine's log through syslog(3), standard error.
#include "macos/syslog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <mutex>

namespace macos {
namespace {

constexpr size_t kMaxRecords = 10000;

// The machine's log socket, unless QIR_LOG_SOCKET names another path (the
// tests point it at a file that does not exist).
constexpr const char* kLogSocket = _PATH_LOG;
constexpr const char* kLogSocketVariable = "QIR_LOG_SOCKET";

void WriteThroughSyslog(int priority, const char* ident, int option, const char* text) {
  // The C library keeps the identity pointer; closelog() and openlog() below
  // drop it again whenever the string it points into changes.
  ::openlog(ident[0] != '\0' ? ident : nullptr, option & LOG_PID, 0);
  ::syslog(priority, "%s", text);
}

struct LogState {
  std::mutex lock;
  std::string ident;
  int option = 0;
  int facility = LOG_USER;
  std::deque<LogRecord> records;
  SystemLogWriter writer = WriteThroughSyslog;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives every exit handler
  return *state;
}

// True when a process receives on the log socket: a datagram socket, or a
// stream socket as syslog(3) also accepts. A socket file nobody listens on
// any more, a missing path or any other file is no log.
bool LogSocketListens() {
  const char* path = getenv(kLogSocketVariable);
  if (path == nullptr || path[0] == '\0') path = kLogSocket;
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const size_t length = strlen(path);
  if (length >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path, length + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int cause = errno;
    close(fd);
    if (rc == 0) return true;
    if (cause != EPROTOTYPE) return false;  // only a socket of the other type is worth a second try
  }
  return false;
}

void vsyslog_unguarded(int priority, const char* format, va_list args);

}  // namespace

void openlog(const char* ident, int option, int facility) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  ::closelog();  // the C library must not keep a pointer into the old identity
  s.ident = ident ? ident : "";
  s.option = option;
  s.facility = (facility & LOG_FACMASK) ? (facility & LOG_FACMASK) : LOG_USER;
}

void closelog() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  ::closelog();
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
  // A record is never dropped: without a system log it goes to standard
  // error, and LOG_PERROR asks for standard error as well.
  const bool toSystemLog = LogSocketListens();
  if (toSystemLog) s.writer(r.facility | r.priority, s.ident.c_str(), s.option, text.c_str());
  if (!toSystemLog || (s.option & LOG_PERROR)) {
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

SystemLogWriter SetSystemLogWriter(SystemLogWriter writer) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  SystemLogWriter previous = s.writer;
  s.writer = writer ? writer : WriteThroughSyslog;
  return previous;
}

}  // namespace macos
