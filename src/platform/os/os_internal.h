// Internal glue of the OS-service files (files, streams, sockets, time,
// threads, locks, directories): the two failure helpers over the layer's
// last-error setters, close-on-exec and component start-up, reached through
// one place so that the service files do not each repeat them.
//
// The last error itself is set with the setters of "platform/qir_error.h"
// only: qir_set_errno(QIR_ETYPE_ERRNO, errno) right after a failing system
// call, qir_set_errno(QIR_ETYPE_EAI, rc) after a failing address lookup, and
// qir_set_last_error(QIR_ERROR_...) for one of the layer's own numbers. The
// service files stop through QIR_ASSERT and QIR_ASSERT_EXIT of that header.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/qir_error.h"
#include "platform/qir_init.h"

namespace qir::detail {

// `return Fail(errno);`: a failure with the system error number e. Both the
// last error (errno kind) and errno itself are set to e; the result is -1.
inline int Fail(int e) {
  qir_set_errno(QIR_ETYPE_ERRNO, e);
  errno = e;
  return -1;
}

// `return FailOwn(QIR_ERROR_INVALID_ARG);`: a failure with one of the layer's
// own numbers; errno is left alone; the result is -1.
inline int FailOwn(qir_error_code_t code) {
  qir_set_last_error(code);
  return -1;
}

void SetCloexec(int fd);

// Starts a layer component once (under the start-up lock); 0 when running.
using Component = qir_subsys_t;
int StartComponent(Component* c);

}  // namespace qir::detail
