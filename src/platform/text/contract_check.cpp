/*
 * Reports a failed contract on standard error, flushed because abort need not flush streams.
 */
#include "text/contract_check.h"

#include <stdio.h>
#include <stdlib.h>

namespace qir_detail {

void ContractFailed(const char* condition, const char* file, int line) {
  fprintf(stderr, "[%s: %s : %d]\n", condition, file, line);
  fflush(stderr);
  abort();
}

}  // namespace qir_detail
