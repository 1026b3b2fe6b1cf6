// Internal glue of the OS-service files (files, streams, sockets, time,
// threads, locks, directories): the last-error setters, the layer's
// report-and-stop, close-on-exec and component start-up, reached through one
// place so that the service files do not each repeat them.
#pragma once

#include <cstdint>

#include "platform/qir_init.h"

namespace qir_os {

// Kinds of the per-thread last-error record.
enum ErrorKind { kSystemError = 0, kLookupError = 1, kOwnError = 2 };

// Own error numbers used by the OS services.
enum OwnError : unsigned {
  kErrNoMemory = 2,
  kErrEof = 6,
  kErrInsufficientBuffer = 8,
  kErrInvalidArgument = 10,
  kErrTimeout = 15,
  kErrNoModMapDir = 18,
  kErrExists = 20,
};

void SetError(int kind, int code);
inline void SetSystemError(int e) { SetError(kSystemError, e); }
inline void SetOwnError(unsigned code) { SetError(kOwnError, static_cast<int>(code)); }

// Report-and-stop of the platform layer: "ABORT" then abort().
[[noreturn]] void ReportAbort(const char* file, int line);
// The "EXIT" (or "_EXIT") flavour: reports, then _exit(status) without
// running the process's exit handlers.
[[noreturn]] void ReportExit(const char* kind, const char* file, int line, int status);

void SetCloexec(int fd);

// Starts a layer component once (under the start-up lock); 0 when running.
using Component = qir_subsys_t;
int StartComponent(Component* c);

}  // namespace qir_os

#define QIR_OS_CHECK(cond) \
  do { if (!(cond)) ::qir_os::ReportAbort(__FILE__, __LINE__); } while (0)
