// The allocation helpers that stop when memory runs out, the out-of-memory
// report, and writefull.
#include "platform/os/memory.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/text/tutils.h"

EventLogSink* tavrin_event_log = nullptr;

void qir_out_of_memory(const char* file, int line) {
  if (EventLogSink* sink = tavrin_event_log) {
    EventLogArgNull a;
    sink->Log(QIR_EVENT_LEVEL_NOMEM, QIR_RESID_NOMEM, a, a, a, a, a, a, a);
  }
  qir_report_and_abort(file, line);
}

char* xmalloc(size_t size) {
  // A zero-byte request still gets a block of its own, never null.
  char* p = static_cast<char*>(malloc(size ? size : 1));
  if (!p) qir_out_of_memory(__FILE__, __LINE__);
  return p;
}

char* xstrdup(const char* text) {
  if (!text) return nullptr;
  char* p = strdup(text);
  if (!p) qir_out_of_memory(__FILE__, __LINE__);
  return p;
}

char* xstrndup(const char* text, size_t n) {
  if (!text) return nullptr;
  size_t len = strnlen(text, n);
  char* p = xmalloc(len + 1);
  memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

void* xmemdup(const void* data, size_t n) {
  if (!data) return nullptr;
  char* p = xmalloc(n);
  if (n) memcpy(p, data, n);
  return p;
}

int xvasprintf(char** out, const char* format, va_list args) {
  int n = qir_vasprintf(out, format, args);
  if (n < 0) qir_out_of_memory(__FILE__, __LINE__);
  return n;
}

int xasprintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = xvasprintf(out, format, args);
  va_end(args);
  return n;
}

ssize_t writefull(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t left = n;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;  // a signal came before any byte went
    if (w < 0) return -1;
    if (w == 0) {  // nothing went and no error came: the file's answer, reported as one
      errno = EIO;
      return -1;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(n);
}
