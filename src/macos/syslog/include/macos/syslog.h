// The system log as the plug-in and the platform layer see it.
//
// The priorities and options are those of <syslog.h>; LOG_INSTALL, the
// installer facility, is added where the C library lacks it. No record is
// dropped: each goes to the machine's system log through syslog(3) when a
// process receives on its socket (/dev/log, or the path the environment
// variable QIR_LOG_SOCKET names), else to standard error; to standard error
// as well when the log was opened with LOG_PERROR. A capture sink that tests
// (and the host program) can read keeps every record too.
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

// Receives each record that goes to the machine's system log: the priority
// with its facility, the identity of openlog ("" when none), its options and
// the text. By default it passes them to syslog(3); a test puts its own in
// place (null restores the default). Returns the writer that was in place.
using SystemLogWriter = void (*)(int priority, const char* ident, int option, const char* text);
SystemLogWriter SetSystemLogWriter(SystemLogWriter writer);

}  // namespace macos
