// Calling-contract checks of the cryptography code. A violated contract is a
// programming error that no outside input can cause: it prints the failed
// condition with its place and aborts, in every build type.
#pragma once

namespace qir_crypto_detail {
[[noreturn]] void AssertFailed(const char* expr, const char* file, int line);
}  // namespace qir_crypto_detail

#define QIR_CRYPTO_ASSERT(cond, text) \
  ((cond) ? (void)0 : ::qir_crypto_detail::AssertFailed(text, __FILE__, __LINE__))
