// The standard-assertion stop, for the calling contracts of the text and
// container helpers and of the layers above the platform (cryptography and
// the rest): a violated contract is a fault of the calling code, never of
// outside input. It writes "file:line: Assertion `text' failed." to standard
// error and aborts, in every build type, without the platform layer's
// assertion hook. (The platform layer's own invariants use QIR_ASSERT of
// "platform/qir_error.h".)
#pragma once

namespace qir::detail {
// text null: the condition's own text is written.
[[noreturn]] void ContractFailed(const char* condition, const char* text, const char* file, int line);
}  // namespace qir::detail

// When a caller breaks a function's contract: QIR_CONTRACT(cond) or QIR_CONTRACT(cond, "text").
#define QIR_CONTRACT(...) QIR_CONTRACT_PICK_(#__VA_ARGS__, __VA_ARGS__, nullptr, nullptr)
#define QIR_CONTRACT_PICK_(condition, cond, text, ...) \
  ((cond) ? static_cast<void>(0) : ::qir::detail::ContractFailed((condition), (text), __FILE__, __LINE__))
