// The run's logger: every line of the plug-in, of the manifest objects and of
// the repository client goes through one LogObject to the system log
// (identity "VornLiveInstaller", facility LOG_INSTALL, a copy on standard
// error).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "macos/Foundation.h"
#include "manifest/manifest_logger.h"
#include "repository/repository_logger.h"

// A message below the threshold is dropped before anything is formatted. A
// level outside the four named ones is written at LOG_CRIT when it is not
// below the threshold.
//
// The logger takes no lock: its threshold is fixed at construction, so the
// main thread and the background tasks log through it at the same time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
class LogObject : public Manifest::Logger, public Repository::Logger {
 public:
  // The levels; the manifest's and the repository's use the same numbers.
  enum Level : int32_t { kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

  // Opens the system log at once (LOG_PID, LOG_CONS, LOG_NDELAY, LOG_PERROR).
  explicit LogObject(Level threshold);
  // Closes the system log.
  ~LogObject() override;

  LogObject(const LogObject&) = delete;
  LogObject& operator=(const LogObject&) = delete;

  // Plain text: `format` is a printf format, handed to the system log as such.
  void log(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void logv(Level level, const char* format, va_list args) const;

  // Platform string: formatted once with Foundation's formatting (printf
  // conversions plus "%@" for objects); the result is written as plain text
  // and never read as a format again.
  void log(Level level, const NSString* format, ...) const;
  void logv(Level level, const NSString* format, va_list args) const;

  // The manifest objects' and the repository client's variadic forms.
  using Manifest::Logger::log;
  using Repository::Logger::Log;

  // The manifest's and the repository's levels: info, warning and error
  // stay, any other value becomes kDebug.
  static Level toLevel(Manifest::Logger::Level level);
  static Level toLevel(Repository::LogLevel level);
  // The bare system-log severity of a level: LOG_DEBUG, LOG_INFO,
  // LOG_WARNING, LOG_ERR, any other level LOG_CRIT.
  static int toLevel(Level level);

  Level threshold() const { return m_threshold; }

 private:
  // Manifest::Logger: a line feed is appended to the format.
  void log(Manifest::Logger::Level level, const char* format, va_list args) const override;
  // Repository::Logger: the format as it stands.
  void Log(Repository::LogLevel level, const char* format, va_list args) override;

  // Formats `format` (UTF-8, with "%@") once and writes the text.
  void writeFormatted(Level level, const char* format, va_list args) const;

  const Level m_threshold;
};
#pragma GCC diagnostic pop
