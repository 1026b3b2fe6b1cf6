#include "crypto/digest_cpu.h"

#include "digest/digest_internal.h"

namespace qir_crypto_detail {

namespace {
bool Detect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}
}  // namespace

const bool g_cpuShaAvailable = Detect();
std::atomic<bool> g_useCpuSha{g_cpuShaAvailable};

}  // namespace qir_crypto_detail

bool qir_digest_cpu_sha_available() { return qir_crypto_detail::g_cpuShaAvailable; }

void qir_digest_use_cpu_sha(bool use) {
  qir_crypto_detail::g_useCpuSha.store(use && qir_crypto_detail::g_cpuShaAvailable,
                                       std::memory_order_relaxed);
}
