// Manifest::Logger: the variadic logging forms over the one virtual log call.
#include "manifest/manifest_logger.h"

#include "json_util.h"

namespace Manifest {

// Turns the variadic logging calls into one call that takes a va_list. Every printf-like form
// opens its argument list, passes it to forward and closes it again. The cast to the sink picks
// its va_list overload; a plain log call here could pick the variadic one, which calls forward
// again without end. The JSON form chooses a format by value type and goes through debug.
void Logger::forward(Level level, const char* format, va_list args) const {
  static_cast<const detail::LoggerSink&>(*this).log(level, format, args);
}

void Logger::log(Level level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  forward(level, format, args);
  va_end(args);
}

#define MANIFEST_LOG_AT(name, level)                 \
  void Logger::name(const char* format, ...) const { \
    va_list args;                                    \
    va_start(args, format);                          \
    forward(level, format, args);                    \
    va_end(args);                                    \
  }

MANIFEST_LOG_AT(debug, Debug)
MANIFEST_LOG_AT(info, Info)
MANIFEST_LOG_AT(warning, Warning)
MANIFEST_LOG_AT(error, Error)

#undef MANIFEST_LOG_AT

void Logger::debug(const tavrinjson::string& key, const tavrinjson::value& value) const {
  const std::string k = detail::text(key);
  if (value.is_null()) {
    debug("'%s': null", k.c_str());
  } else if (value.is_bool()) {
    debug("'%s': %s", k.c_str(), value.get(false) ? "true" : "false");
  } else if (value.is_int()) {
    debug("'%s': %d", k.c_str(), value.get(0));
  } else if (value.is_string()) {
    debug("'%s': '%s'", k.c_str(), detail::text(value.get("")).c_str());
  } else if (value.is_array()) {
    // Arrays and objects are logged as a marker only, so one line stays short however large the
    // value is.
    debug("'%s': []", k.c_str());
  } else if (value.is_object()) {
    debug("'%s': {o}", k.c_str());
  } else {
    debug("'%s': ???", k.c_str());
  }
}

}  // namespace Manifest
