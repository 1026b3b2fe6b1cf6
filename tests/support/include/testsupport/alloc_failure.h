// Allocation-failure injection for container tests. Include in exactly one
// source file of a test program (directly or through alloc_sweep.h, whose
// sweeps run on it): it replaces malloc, calloc and realloc of
// the whole program with versions that fail on demand (the real allocator of
// the C library does the work otherwise). Under AddressSanitizer, which owns
// the allocator, nothing is replaced and AllocFailureAvailable() is false.
#pragma once

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define QIR_TEST_NO_ALLOC_INJECTION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIR_TEST_NO_ALLOC_INJECTION 1
#endif
#endif

namespace alloc_failure {
// Number of allocations that still succeed before every later one fails;
// negative: no failures. Per thread, so other threads are not disturbed.
inline thread_local long g_allow = -1;
inline thread_local long g_failed = 0;

inline bool ShouldFail() {
  if (g_allow < 0) return false;
  if (g_allow == 0) {
    ++g_failed;
    return true;
  }
  --g_allow;
  return false;
}

// Fails every allocation after the first `allow` ones until destroyed.
struct Scope {
  explicit Scope(long allow) {
    g_failed = 0;
    g_allow = allow;
  }
  ~Scope() { g_allow = -1; }
  long failed() const { return g_failed; }
};

#ifdef QIR_TEST_NO_ALLOC_INJECTION
inline bool AllocFailureAvailable() { return false; }
#else
inline bool AllocFailureAvailable() { return true; }
#endif
}  // namespace alloc_failure

#ifndef QIR_TEST_NO_ALLOC_INJECTION
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) { return alloc_failure::ShouldFail() ? nullptr : __libc_malloc(n); }
void* calloc(size_t n, size_t m) { return alloc_failure::ShouldFail() ? nullptr : __libc_calloc(n, m); }
void* realloc(void* p, size_t n) { return alloc_failure::ShouldFail() ? nullptr : __libc_realloc(p, n); }
}
#endif
