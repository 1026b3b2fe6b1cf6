// Long-path operations: not yet served by the helper process; every one
// reports the helper's failure (EACCES).
#include <cerrno>

#include "file_internal.h"

namespace qir_os {
namespace {
// Answers each operation with the same failure: one shared function sets errno to EACCES and gives
// -1, and the operations pass that on. They neither read their arguments nor write to an
// out-parameter, so a caller finds its buffers as they were before the call.
int Unavailable() {
  errno = EACCES;
  return -1;
}
}  // namespace
int LongOpen(const char*, int) { return Unavailable(); }
int LongRemove(const char*) { return Unavailable(); }
int LongAccess(const char*) { return Unavailable(); }
int LongRename(const char*, const char*) { return Unavailable(); }
int LongLinkStat(const char*, struct stat*, int*) { return Unavailable(); }
// The int -1 widens to a 64-bit -1, so a test for a negative result works here too.
int64_t LongFreeSpace(const char*) { return Unavailable(); }
int LongGetRawInfo(const char*, raw_info_t*) { return Unavailable(); }
int LongSetRawInfo(const char*, const raw_info_t&) { return Unavailable(); }
int LongUtimes(const char*, const struct timeval*) { return Unavailable(); }
int64_t LongGetXattr(const char*, const char*, void*, uint64_t, uint32_t) { return Unavailable(); }
int LongSetXattr(const char*, const char*, const void*, uint64_t, uint32_t) { return Unavailable(); }
int LongRemoveXattr(const char*, const char*) { return Unavailable(); }
}  // namespace qir_os
