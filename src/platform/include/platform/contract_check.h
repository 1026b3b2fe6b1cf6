// The standard-assertion flavour of contract check used by a few helpers of
// the text and container code: a violated contract is a fault of the calling
// code, never of outside input. The condition's text and its place go to
// standard error and the process aborts. Unlike assert() it holds in every
// build type. (The layer's other checks report through QIR_ASSERT.)
#pragma once

namespace qir_detail {
[[noreturn]] void ContractFailed(const char* condition, const char* file, int line);
}  // namespace qir_detail

#define QIR_CONTRACT(cond) \
  ((cond) ? static_cast<void>(0) : ::qir_detail::ContractFailed(#cond, __FILE__, __LINE__))
