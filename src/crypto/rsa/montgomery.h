// Montgomery multiplication and the modular exponentiation built on it, over
// 64-bit limbs (least significant first), for the big integers' Powm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qir::crypto::detail {

// Whether the multiply-add rows run on the processor's BMI2 and ADX
// instructions (x86-64, detected at run time) or on the portable code.
bool MontgomeryCpuRowsAvailable();
void MontgomeryUseCpuRows(bool use);

// One factor x^e of a product of powers: xR = x R mod m (t limbs, R = 2^(64 t))
// and e with `bits` significant bits (at least 1) in 32-bit words, least
// significant first.
struct MontgomeryPower {
  const uint64_t* xR;
  const uint32_t* e;
  unsigned bits;
};

// The limbs of scratch that MontgomeryPowm needs for a modulus of t limbs and
// exponents of bits1 and bits2 significant bits (bits2 0 for one power).
size_t MontgomeryPowmScratch(unsigned t, unsigned bits1, unsigned bits2 = 0);

// out (t limbs) = the product of the `count` (1 or 2) powers mod m, for an
// odd m of t limbs whose top limb is not 0. out may be one of the xR.
// scratch holds MontgomeryPowmScratch(t, ...) limbs; nothing is allocated.
void MontgomeryPowm(uint64_t* out, const MontgomeryPower* powers, unsigned count, const uint64_t* m,
                    unsigned t, uint64_t* scratch);

}  // namespace qir::crypto::detail
