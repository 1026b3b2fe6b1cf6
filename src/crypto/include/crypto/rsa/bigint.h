// Unsigned multi-precision integers for public-key signature checks.
//
// A fixed-width design: the operands of one operation all have the same number
// of 32-bit words (the modulus's), a double-width number holds full products and
// results take the common width. Words are stored least significant first in a
// malloc'd block. Only public values pass through these numbers, so nothing is
// done in constant time.
#pragma once

#include <cstdint>

class BigInteger {
 public:
  BigInteger();
  ~BigInteger();
  BigInteger(const BigInteger&) = delete;
  BigInteger& operator=(const BigInteger&) = delete;

  // --- storage and conversion ---
  void FreeData();
  // Allocates count words (not cleared); the number must have no words yet.
  bool AllocateData(unsigned count);
  static unsigned BytesToAllocationUnit(unsigned bytes) { return (bytes + 3) / 4; }
  unsigned Length() const { return m_length; }
  const uint32_t* GetData() const { return m_data; }
  unsigned GetSizeInBytes() const { return m_length * 4; }
  // Makes the number (bits + 31) / 32 words long; new words are not cleared.
  bool SetBitLength(unsigned bits);
  bool SetLength(unsigned words);
  // Changes the length keeping the value's words: growing pads with zero words,
  // shrinking keeps the low words (keepHigh false) or the top words (true).
  bool ResizeWithData(unsigned count, bool keepHigh);
  // Value from size big-endian bytes; the length becomes the larger of the
  // former length and (size + 3) / 4. Size 0 or null bytes: false, unchanged.
  bool Set(const unsigned char* bytes, unsigned size);
  void Clear();
  void Seti(unsigned value);
  bool IsZero() const;
  bool CopyFrom(const BigInteger& other);
  void CopyData(const BigInteger& from);
  static void Swap(BigInteger& a, BigInteger& b);
  static bool Xchg(BigInteger& a, BigInteger& b);
  // dbl = a widened to twice a's words; a = the low half of dbl.
  static bool bi2dbi(BigInteger& dbl, const BigInteger& a);
  static bool dbi2bi(BigInteger& a, const BigInteger& dbl);

  // --- comparison (by value; a shorter number counts as widened with zeros) ---
  int Compare(const BigInteger& right) const;
  bool IsEqual(const BigInteger& other) const { return Compare(other) == 0; }
  bool operator==(const BigInteger& other) const { return IsEqual(other); }

  // --- arithmetic; lengths must agree, else false and nothing changes ---
  static uint32_t Add(BigInteger& a, const BigInteger& b);
  static uint32_t Sub(BigInteger& a, const BigInteger& b);
  // dbl (2n words) = a x b.
  static bool dbi_mul(BigInteger& dbl, const BigInteger& a, const BigInteger& b);
  // r (n words) = the low n words of a x b.
  static bool Mul(BigInteger& r, const BigInteger& a, const BigInteger& b);
  // q, r (n words) = dbl (2n words) div / mod m (n words). A zero m gives
  // q = r = 0 and false. The quotient is truncated to n words.
  static bool dbi_div(BigInteger& q, BigInteger& r, const BigInteger& dbl, const BigInteger& m);
  // q = a div m, r = a mod m; r may be the same object as a.
  static bool Div(BigInteger& q, BigInteger& r, const BigInteger& a, const BigInteger& m);
  // r = a x b mod m; r may be a or b.
  static bool Mulm(BigInteger& r, BigInteger& a, const BigInteger& b, const BigInteger& m);
  // r = a to the power e mod m.
  static bool Powm(BigInteger& r, const BigInteger& a, const BigInteger& e, const BigInteger& m);
  // r = a1 to the power e1 times a2 to the power e2, mod m: for an odd m in
  // about the time of one Powm with the longer exponent.
  static bool Powm2(BigInteger& r, const BigInteger& a1, const BigInteger& e1, const BigInteger& a2,
                    const BigInteger& e2, const BigInteger& m);
  // r = the inverse of a modulo m (a coprime to m; not tested).
  static bool Invm(BigInteger& r, const BigInteger& a, const BigInteger& m);

  // --- the processor's multiply-add instructions ---
  // Powm and Powm2 run their products on the processor's BMI2 and ADX
  // instructions where it has them (detected at run time); tests and
  // benchmarks switch them off to run the portable code. The results are the
  // same either way.
  static bool CpuArithmeticAvailable();
  static void UseCpuArithmetic(bool use);

  // --- word-array primitives ---
  static uint32_t Add_h(uint32_t* a, const uint32_t* b, int n);
  static uint32_t Sub_h(uint32_t* a, const uint32_t* b, int n);
  // out[0..n] = a x m (n + 1 words); returns the top word.
  static uint32_t Mul_h(const uint32_t* a, uint32_t m, uint32_t* out, uint32_t n);
  static bool IsZero_h(const uint32_t* a, uint32_t n);
  static bool Is_equal_h(const uint32_t* a, const uint32_t* b, uint32_t n);
  static int Cmp_h(const uint32_t* a, const uint32_t* b, uint32_t n);
  // Shifts the pair (top, next) left until the top bit of top is set; stores
  // the new top word and returns the shift count. top must not be 0.
  static uint32_t qw_shl_h(uint32_t* top, uint32_t next);
  struct DivEstimate {
    uint64_t quotient;
    uint64_t remainder;
  };
  // Quotient-digit estimate of the long division: words[1]:words[0] (with bits
  // from words[-1] shifted in) shifted left by at most shift bits, stopping at
  // the top bit, divided by divisorTop shifted right by the shift left over.
  static DivEstimate Div_h(const uint32_t* words, uint32_t divisorTop, uint32_t shift);

 private:
  bool Reallocate(unsigned words);
  // r = the product of bases[k] to the power exps[k] mod m for `count` (1 or
  // 2) powers; two only for an odd m and exponents not 0.
  static bool PowerProduct(BigInteger& r, const BigInteger* const* bases, const BigInteger* const* exps,
                           unsigned count, const BigInteger& m);

  uint32_t* m_data;
  uint32_t m_length;
};
