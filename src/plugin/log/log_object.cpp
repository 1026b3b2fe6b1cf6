// The run's logger over the system log.

#include "plugin/log/log_object.h"

#include <exception>
#include <string>

#include "macos/string_format.h"
#include "macos/syslog.h"

namespace {

// Turns messages from the plug-in, the Manifest logger and the Repository logger into system log
// lines under one identity. Each entry point maps its level, drops what lies below the threshold
// and writes with the install facility. Plain C formats at the object's own levels go straight to
// vsyslog; the other overloads build the text first in writeFormatted. The system log is opened by
// the constructor and closed by the destructor.
constexpr const char* kIdentity = "VornLiveInstaller";

}  // namespace

LogObject::LogObject(Level threshold) : m_threshold(threshold) {
  macos::openlog(kIdentity, LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR, LOG_INSTALL);
}

LogObject::~LogObject() { macos::closelog(); }

LogObject::Level LogObject::toLevel(Manifest::Logger::Level level) {
  // The cast relies on the three named levels having the same numeric values in both enumerations;
  // a change to either has to keep them equal. Other values count as debug.
  switch (level) {
    case Manifest::Logger::Info:
    case Manifest::Logger::Warning:
    case Manifest::Logger::Error: return static_cast<Level>(level);
    default: return kDebug;
  }
}

LogObject::Level LogObject::toLevel(Repository::LogLevel level) {
  switch (level) {
    case Repository::LogLevel::Info:
    case Repository::LogLevel::Warning:
    case Repository::LogLevel::Error: return static_cast<Level>(level);
    default: return kDebug;
  }
}

int LogObject::toLevel(Level level) {
  switch (level) {
    case kDebug: return LOG_DEBUG;
    case kInfo: return LOG_INFO;
    case kWarning: return LOG_WARNING;
    case kError: return LOG_ERR;
    // A level outside the four named ones is written at critical priority.
    default: return LOG_CRIT;
  }
}

void LogObject::log(Level level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logv(level, format, args);
  va_end(args);
}

void LogObject::logv(Level level, const char* format, va_list args) const {
  if (level < m_threshold) return;
  macos::vsyslog(LOG_INSTALL | toLevel(level), format, args);
}

void LogObject::log(Level level, const NSString* format, ...) const {
  va_list args;
  va_start(args, format);
  logv(level, format, args);
  va_end(args);
}

void LogObject::logv(Level level, const NSString* format, va_list args) const {
  if (level < m_threshold || !format) return;
  try {
    writeFormatted(level, format->UTF8String().c_str(), args);
  } catch (const std::exception&) {
    // Out of memory: the line is lost, the caller goes on.
  }
}

void LogObject::log(Manifest::Logger::Level level, const char* format, va_list args) const {
  const Level mapped = toLevel(level);
  if (mapped < m_threshold || !format) return;
  try {
    // The added newline ends each message, since these formats come without one.
    writeFormatted(mapped, (std::string(format) + "\n").c_str(), args);
  } catch (const std::exception&) {
  }
}

void LogObject::Log(Repository::LogLevel level, const char* format, va_list args) {
  const Level mapped = toLevel(level);
  if (mapped < m_threshold || !format) return;
  // Unlike the two overloads above, nothing is caught here: running out of memory while the text
  // is built reaches the caller.
  writeFormatted(mapped, format, args);
}

void LogObject::writeFormatted(Level level, const char* format, va_list args) const {
  std::string text;
  if (!macos::FormatUTF8(format, args, &text)) return;
  // The text is the message: a '%' in it is written as it stands.
  macos::syslog(LOG_INSTALL | toLevel(level), "%s", text.c_str());
}
