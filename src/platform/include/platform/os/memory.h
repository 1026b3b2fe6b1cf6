// Allocation helpers that never hand back null for a real request: when memory
// (or formatting) runs out they announce it to the event-log sink, when one is
// set, and stop the process through the layer's report-and-stop ("ABORT").
// Blocks are released by the caller with free().
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#include "platform/qir_error.h"

namespace CMacroUtils {
class CCreateMacroStr;  // message-text builder of the event log (not part of this system)
}

// One argument of an event-log message.
class EventLogArgBase {
 public:
  virtual void AddToCMacro(CMacroUtils::CCreateMacroStr& macro) const = 0;
  virtual ~EventLogArgBase() = default;
};

// The empty argument.
class EventLogArgNull : public EventLogArgBase {
 public:
  void AddToCMacro(CMacroUtils::CCreateMacroStr&) const override {}

 protected:
  void* m_unused = nullptr;  // the argument's one field, always 0
};

// The event-log sink: level, message resource id and seven arguments.
class EventLogSink {
 public:
  virtual void Log(unsigned level, qir_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
                   const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
                   const EventLogArgBase& a6, const EventLogArgBase& a7) = 0;

 protected:
  ~EventLogSink() = default;
};

// The process-wide event-log sink; null unless something sets it.
extern EventLogSink* tavrin_event_log;

// Level with which running out of memory is announced.
#define QIR_EVENT_LEVEL_NOMEM 0x80000000u

// Announces running out of memory to the sink and stops the process.
[[noreturn]] void qir_out_of_memory(const char* file, int line);

char* xmalloc(size_t size);
// null for a null text, else a copy.
char* xstrdup(const char* text);
// null for a null text; else the first n bytes of text (fewer when a NUL comes
// earlier) followed by a NUL. Reads no byte past the text's NUL.
char* xstrndup(const char* text, size_t n);
// null for null data, else an n-byte copy.
void* xmemdup(const void* data, size_t n);
// Format into a new block (*out); the length of the text.
int xasprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int xvasprintf(char** out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Writes all n bytes at data to fd: n when every byte went (0 for n of 0), -1
// with errno otherwise. The one write-everything loop of the system (module
// memory, the lock trace, package files, configuration files, a piped
// command's input): every caller wants these same rules.
// - A write interrupted by a signal before any byte went is retried.
// - A short write goes on with the rest; a write that takes no byte of a
//   non-zero rest and gives no error fails with EIO, because the file system
//   or device gave that answer (no stop: it is not a fault of this program).
// - For blocking descriptors: on a non-blocking one a full buffer is EAGAIN,
//   a failure like any other.
// - After a failure the bytes before it may have been written; the caller
//   removes or discards what it wrote.
ssize_t writefull(int fd, const void* data, size_t n);
