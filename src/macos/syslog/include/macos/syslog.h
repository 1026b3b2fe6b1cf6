// The system log as the plug-in and the platform layer see it.
//
// The priorities and options are those of <syslog.h>; LOG_INSTALL, the
// installer facility, is added where the C library lacks it. This machine has
// no log daemon: every message goes to a capture sink that tests (and the host
// program) can read, and also to standard error when the log was opened with
// LOG_PERROR.
#pragma once

#include <stdarg.h>
#include <syslog.h>

#include <string>
#include <vector>

#ifndef LOG_INSTALL
#define LOG_INSTALL (14 << 3)
#endif

namespace macos {

// One message as the log received it.
struct LogRecord {
  int priority;       // LOG_EMERG .. LOG_DEBUG
  int facility;       // LOG_USER, LOG_DAEMON, LOG_INSTALL, ...
  std::string ident;  // identity given to openlog ("" when none)
  std::string text;   // the formatted message
};

void openlog(const char* ident, int option, int facility);
void closelog();
// priority may carry a facility (LOG_DAEMON | LOG_ERR); without one the
// facility of openlog applies, else LOG_USER.
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char* format, va_list args);

// The captured messages, oldest first (the sink keeps the latest 10000).
std::vector<LogRecord> CapturedLog();
void ClearCapturedLog();

}  // namespace macos
