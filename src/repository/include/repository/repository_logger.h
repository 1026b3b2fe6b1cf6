// Levelled, printf-style logging interface of the repository client. The
// plug-in's logger object implements ILoggable::Log; everything in this layer
// reports through it.
#pragma once

#include <cstdarg>

namespace Repository {

enum class LogLevel : int { Debug = 1, Info = 2, Warning = 3, Error = 4 };

class ILoggable {
 public:
  virtual ~ILoggable() = default;
  // Formats `format` with `args` once, when the message passes the sink's
  // threshold. Must be safe to call from several threads at once.
  virtual void Log(LogLevel level, const char* format, va_list args) = 0;
};

// Variadic front of ILoggable.
class Logger : public ILoggable {
 public:
  using ILoggable::Log;
  void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Forwards to `sink` when it is not null; the helper behind the private Log of
// the classes that hold a borrowed ILoggable*.
void LogTo(ILoggable* sink, LogLevel level, const char* format, va_list args);

}  // namespace Repository
