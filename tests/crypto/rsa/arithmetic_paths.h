// The big integers' two arithmetic paths for the tests that run a check on each:
// the portable code, and the processor's multiply-add instructions where present.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "crypto/rsa/bigint.h"

namespace cryptotest {

// Runs check once per path, traced with the path's name; the processor's
// instructions are switched back on afterwards.
inline void OnEachArithmeticPath(const std::function<void()>& check) {
  for (bool cpu : {false, true}) {
    if (cpu && !BigInteger::CpuArithmeticAvailable()) continue;
    SCOPED_TRACE(cpu ? "BMI2/ADX instructions" : "portable code");
    BigInteger::UseCpuArithmetic(cpu);
    check();
    BigInteger::UseCpuArithmetic(true);
  }
}

}  // namespace cryptotest
