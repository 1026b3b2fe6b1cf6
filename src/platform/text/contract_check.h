// Contract checks of the text and container code. A violated contract is a
// fault of the calling code, never of outside input: the condition's text and
// its place go to standard error and the process aborts. The check holds in
// every build type (it does not depend on NDEBUG).
#pragma once

namespace qir_detail {
[[noreturn]] void ContractFailed(const char* condition, const char* file, int line);
}  // namespace qir_detail

#define QIR_CONTRACT(cond) \
  ((cond) ? static_cast<void>(0) : ::qir_detail::ContractFailed(#cond, __FILE__, __LINE__))
