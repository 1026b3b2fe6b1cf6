// Repository::LogTo: the one forwarding of a log line to a logger.
#include "repository/repository_logger.h"

namespace Repository {

// Turns the variadic logging calls into one argument-list call on a sink. The Logger forms pack
// their arguments and pass themselves to LogTo, which may reach the private virtual Log as a
// friend of ILoggable.
void LogTo(ILoggable* sink, LogLevel level, const char* format, va_list args) {
  if (sink != nullptr) sink->Log(level, format, args);
}

// A macro, because va_start has to run inside the variadic function itself, whose last named
// parameter must be called format.
#define QIR_FORWARD(level)          \
  va_list args;                     \
  va_start(args, format);           \
  LogTo(this, level, format, args); \
  va_end(args)

void Logger::Log(LogLevel level, const char* format, ...) { QIR_FORWARD(level); }
void Logger::Debug(const char* format, ...) { QIR_FORWARD(LogLevel::Debug); }
void Logger::Info(const char* format, ...) { QIR_FORWARD(LogLevel::Info); }
void Logger::Warning(const char* format, ...) { QIR_FORWARD(LogLevel::Warning); }
void Logger::Error(const char* format, ...) { QIR_FORWARD(LogLevel::Error); }

#undef QIR_FORWARD

}  // namespace Repository
