// Levelled, printf-style logging through which the manifest objects report.
// The installer's run logger implements the one virtual operation, log with
// an argument list; callers see only the variadic forms.
#pragma once

#include <cstdarg>

namespace tavrinjson {
class string;
class value;
}  // namespace tavrinjson

namespace Manifest {

class Logger;

namespace detail {

// The one operation an implementer of Logger provides, in a base of its own:
// Logger's variadic log hides it, so that log(level, "%d", 0) passes the 0 as
// an argument instead of taking it for an argument list. An implementer
// overrides it in a private section and brings the variadic forms back into
// its own scope with `using Manifest::Logger::log;`: through the
// implementer's own type such a call then fails to compile instead of
// formatting through a null argument list.
class LoggerSink {
 public:
  enum Level : int { Debug = 1, Info = 2, Warning = 3, Error = 4 };

  virtual ~LoggerSink() = default;

 private:
  friend class Manifest::Logger;

  // Receives every message of the manifest objects; formats as printf does.
  virtual void log(Level level, const char* format, va_list args) const = 0;
};

}  // namespace detail

// Its variadic log hides the sink's argument-list log on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
class Logger : public detail::LoggerSink {
 public:
  void log(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // One debug line naming the key and the kind or value of what was read.
  void debug(const tavrinjson::string& key, const tavrinjson::value& value) const;

 private:
  void forward(Level level, const char* format, va_list args) const;
};
#pragma GCC diagnostic pop

}  // namespace Manifest
