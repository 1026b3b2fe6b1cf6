// The OS-service files reach the platform core's report-and-stop, its
// close-on-exec and its component table through these few calls.
#include "os_internal.h"

#include "platform/qir_error.h"
#include "platform/qir_init.h"

namespace qir_os {

void ReportAbort(const char* file, int line) { qir_report_and_abort(file, line); }

void ReportExit(const char* kind, const char* file, int line, int status) {
  qir_report_and_exit(kind, file, line, status);
}

void SetCloexec(int fd) { qir_setfd_cloexec(fd); }

int StartComponent(Component* c) {
  return qir_init_subsys(c);
}

}  // namespace qir_os
