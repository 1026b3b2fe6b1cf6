// The run-time check for the processor's SHA, AVX2 and BMI2 instructions and
// the switch that lets the digest cores use them or not.
#include "crypto/digest/digest_cpu.h"

#include "digest/digest_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qir::crypto::detail {

namespace {
bool Detect() {
#if defined(__x86_64__) || defined(__i386__)
  // Asked through CPUID directly: not every compiler knows "sha" as a
  // feature name of __builtin_cpu_supports.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b & (1u << 29)) != 0;
  return sha && sse41 && ssse3;
#else
  return false;
#endif
}

bool DetectAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // These names every compiler knows; the check includes the system's
  // support of the vector registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}
}  // namespace

const bool g_cpuShaAvailable = Detect();
const bool g_cpuAvx2Available = DetectAvx2();
std::atomic<bool> g_useCpuExtensions{true};

}  // namespace qir::crypto::detail

bool qir_digest_cpu_sha_available() { return qir::crypto::detail::g_cpuShaAvailable; }

bool qir_digest_cpu_avx2_available() { return qir::crypto::detail::g_cpuAvx2Available; }

void qir_digest_use_cpu_sha(bool use) {
  qir::crypto::detail::g_useCpuExtensions.store(use, std::memory_order_relaxed);
}
