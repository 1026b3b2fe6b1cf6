// The OS-service files reach the platform core's close-on-exec and its
// component table through these few calls.
#include "os_internal.h"

#include "platform/qir_error.h"
#include "platform/qir_init.h"

namespace qir::detail {

void SetCloexec(int fd) { qir_setfd_cloexec(fd); }

int StartComponent(Component* c) { return qir_init_subsys(c); }

}  // namespace qir::detail
