/*
 * Prints the failed expression with its place to stderr, then aborts, so control never returns.
 */
#include "crypto/crypto_assert.h"

#include <cstdio>
#include <cstdlib>

namespace qir_crypto_detail {

void AssertFailed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qir_crypto_detail
