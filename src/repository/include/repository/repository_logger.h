// Levelled, printf-style logging interface of the repository client. The
// plug-in's logger object implements ILoggable::Log; everything in this layer
// reports through it.
#pragma once

#include <cstdarg>

namespace Repository {

enum class LogLevel : int { Debug = 1, Info = 2, Warning = 3, Error = 4 };

class ILoggable;

// Forwards to `sink` when it is not null; the helper behind the private Log of
// the classes that hold a borrowed ILoggable*.
void LogTo(ILoggable* sink, LogLevel level, const char* format, va_list args);

// The sink. Its Log with an argument list is reached only through LogTo and
// the variadic forms of Logger, never by a call that could take a literal 0
// or NULL for the argument list. An implementer overrides it in a private
// section and brings the variadic forms back into its own scope with
// `using Repository::Logger::Log;`: through the implementer's own type such
// a call then fails to compile instead of formatting through a null list.
class ILoggable {
 public:
  virtual ~ILoggable() = default;

 private:
  friend void LogTo(ILoggable* sink, LogLevel level, const char* format, va_list args);

  // Formats `format` with `args` once, when the message passes the sink's
  // threshold. Must be safe to call from several threads at once.
  virtual void Log(LogLevel level, const char* format, va_list args) = 0;
};

// Variadic front of ILoggable. Its Log hides the sink's argument-list Log
// on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
class Logger : public ILoggable {
 public:
  void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
#pragma GCC diagnostic pop

}  // namespace Repository
