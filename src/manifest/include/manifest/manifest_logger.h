// Levelled, printf-style logging through which the manifest objects report.
// The installer's run logger implements the one virtual operation.
#pragma once

#include <cstdarg>

namespace tavrinjson {
class string;
class value;
}  // namespace tavrinjson

namespace Manifest {

class Logger {
 public:
  enum Level : int { Debug = 1, Info = 2, Warning = 3, Error = 4 };

  virtual ~Logger() = default;

  // Receives every message of the manifest objects; formats as printf does.
  virtual void log(Level level, const char* format, va_list args) const = 0;

  void log(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // One debug line naming the key and the kind or value of what was read.
  void debug(const tavrinjson::string& key, const tavrinjson::value& value) const;
};

}  // namespace Manifest
