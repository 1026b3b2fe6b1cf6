// The stop of QIR_CONTRACT: the standard assertion message, then abort().
#include "platform/contract_check.h"

#include <stdio.h>
#include <stdlib.h>

namespace qir::detail {

void ContractFailed(const char* condition, const char* text, const char* file, int line) {
  fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, text ? text : condition);
  fflush(stderr);
  abort();
}

}  // namespace qir::detail
