// BigInteger: fixed-width multi-precision arithmetic over 64-bit limbs for the
// public-key operations (multiplication, squaring, division, modular
// exponentiation).
#include "crypto/rsa/bigint.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/contract_check.h"
#include "rsa/montgomery.h"

// The arithmetic runs on 64-bit limbs (pairs of the 32-bit words, which have
// the same layout on a little-endian machine once padded to an even count) so
// that each partial product covers four times the bits of a word product.

namespace {

using u32 = uint32_t;
using u64 = uint64_t;
using u128 = unsigned __int128;

// Memory comes from malloc, so it must go back through free; the default delete[] of unique_ptr
// would not match.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using MallocPtr = std::unique_ptr<T[], FreeDeleter>;

// Returns null on failure instead of throwing, so each caller tests the pointer. The elements are
// uninitialised. A count of 0 is raised to 1 because malloc(0) may return null, which would look
// like a failure.
template <class T>
MallocPtr<T> AllocArray(size_t count) {
  if (count == 0) count = 1;
  return MallocPtr<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

// Rounds up: 5 words need 3 limbs, the last one half used.
inline unsigned Limbs(unsigned words) { return (words + 1) / 2; }

// Words -> limbs (out has Limbs(n) entries).
void ToLimbs(const u32* w, unsigned n, u64* out) {
  unsigned full = n / 2;
  for (unsigned i = 0; i < full; ++i) out[i] = u64(w[2 * i]) | (u64(w[2 * i + 1]) << 32);
  // An odd count leaves the upper half of the last limb 0, so the value is unchanged by the
  // padding.
  if (n & 1) out[full] = w[n - 1];
}

// Limbs -> the low n words.
void FromLimbs(const u64* l, u32* w, unsigned n) {
  for (unsigned i = 0; i < n; ++i) w[i] = u32(l[i / 2] >> (32 * (i & 1)));
}

// 128-by-64 division with hi < d, so the quotient fits 64 bits.
inline u64 Div128(u64 hi, u64 lo, u64 d, u64* rem) {
#if defined(__x86_64__)
  u64 q, r;
  // divq faults when the quotient does not fit 64 bits, which is why hi < d must hold on entry.
  // That condition also excludes d = 0.
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  *rem = r;
  return q;
#else
  u128 x = (u128(hi) << 64) | lo;
  *rem = u64(x % d);
  return u64(x / d);
#endif
}

// out[0 .. 2n) = a x b, n limbs each.
void MulLimbs(const u64* a, const u64* b, unsigned n, u64* out) {
  // out is cleared before the inputs are read, so it must not overlap a or b.
  std::memset(out, 0, sizeof(u64) * 2 * n);
  for (unsigned i = 0; i < n; ++i) {
    u64 ai = a[i];
    // A skipped row leaves o[n] at the 0 from memset, just what its carry would have been.
    if (ai == 0) continue;
    u64 carry = 0;
    u64* o = out + i;
    for (unsigned j = 0; j < n; ++j) {
      // Cannot overflow: (2^64-1)^2 + 2(2^64-1) = 2^128-1, exactly the largest u128.
      u128 t = u128(ai) * b[j] + o[j] + carry;
      o[j] = u64(t);
      carry = u64(t >> 64);
    }
    // Plain assignment is enough, as the earlier rows reached only as far as o[n - 1].
    o[n] = carry;
  }
}

// out[0 .. 2n) = a x a: the cross products once, doubled, plus the squares.
void SqrLimbs(const u64* a, unsigned n, u64* out) {
  std::memset(out, 0, sizeof(u64) * 2 * n);
  for (unsigned i = 0; i < n; ++i) {
    u64 ai = a[i];
    if (ai == 0) continue;
    u64 carry = 0;
    u64* o = out + i;
    // Starting at i + 1 takes each pair of different limbs once. For a = {3, 5} this leaves 15 in
    // limb 1; the doubling makes it 30, and the squares 9 and 25 go into limbs 0 and 2, giving 9 +
    // 30B + 25B^2 with B = 2^64.
    for (unsigned j = i + 1; j < n; ++j) {
      u128 t = u128(ai) * a[j] + o[j] + carry;
      o[j] = u64(t);
      carry = u64(t >> 64);
    }
    o[n] = carry;
  }
  u64 top = 0;
  // Doubles the whole array by a shift of one bit. Nothing is lost at the end, since twice the
  // cross products is at most a x a, which fits 2n limbs.
  for (unsigned i = 0; i < 2 * n; ++i) {
    u64 v = out[i];
    out[i] = (v << 1) | top;
    top = v >> 63;
  }
  u64 carry = 0;
  // Each square covers two limbs, so the carry passes from limb 2i to 2i + 1 and on to the next
  // square.
  for (unsigned i = 0; i < n; ++i) {
    u128 sq = u128(a[i]) * a[i];
    u128 t = u128(out[2 * i]) + u64(sq) + carry;
    out[2 * i] = u64(t);
    t = u128(out[2 * i + 1]) + u64(sq >> 64) + u64(t >> 64);
    out[2 * i + 1] = u64(t);
    carry = u64(t >> 64);
  }
}

// A divisor prepared once for many reductions: shifted left until its top bit
// is set, with scratch room for the shifted dividend.
class Divisor {
 public:
  // d has dn limbs, not all 0.
  bool Init(const u64* d, unsigned dn, unsigned maxDividend) {
    while (dn > 1 && d[dn - 1] == 0) --dn;
    // m_t counts only the significant limbs. The top one must be nonzero, since __builtin_clzll is
    // undefined for 0; callers therefore rule out a zero divisor first.
    m_t = dn;
    m_shift = unsigned(__builtin_clzll(d[dn - 1]));
    m_v = AllocArray<u64>(dn);
    // The extra limb receives the bits that the shift pushes out of the dividend. A later DivMod
    // must not pass more than maxDividend limbs.
    m_u = AllocArray<u64>(maxDividend + 1);
    if (!m_v || !m_u) return false;
    // No top limb is needed here: the shift equals the count of leading zeros, so no set bit
    // leaves the divisor.
    ShiftLeft(d, dn, m_v.get(), nullptr);
    return true;
  }

  // rem (t limbs, zero-extended to remLimbs) = num mod d; q (optional,
  // qLimbs entries, truncated) = num div d. num has nn limbs.
  void DivMod(const u64* num, unsigned nn, u64* q, unsigned qLimbs, u64* rem, unsigned remLimbs) {
    const unsigned t = m_t;
    u64* u = m_u.get();
    const u64* v = m_v.get();
    if (q) std::memset(q, 0, sizeof(u64) * qLimbs);
    // With fewer limbs than the divisor, num is already the remainder, and q stays 0 from the
    // memset above. remLimbs must be at least nn.
    if (nn < t) {
      std::memcpy(rem, num, sizeof(u64) * nn);
      std::memset(rem + nn, 0, sizeof(u64) * (remLimbs - nn));
      return;
    }
    // Shifting dividend and divisor by the same amount leaves the quotient unchanged and scales
    // the remainder by 2^m_shift, which is undone at the end. The work happens in m_u, as the long
    // division overwrites its dividend.
    ShiftLeft(num, nn, u, &u[nn]);
    if (t == 1) {
      // The limb shifted out is below 2^m_shift, and v[0] has its top bit set, so r < v[0] holds
      // for the first Div128. Afterwards r is a remainder of v[0], which keeps the condition true.
      u64 r = u[nn];
      for (unsigned j = nn; j-- > 0;) {
        u64 qd = Div128(r, u[j], v[0], &r);
        if (q && j < qLimbs) q[j] = qd;
      }
      rem[0] = r >> m_shift;
      std::memset(rem + 1, 0, sizeof(u64) * (remLimbs - 1));
      return;
    }
    const u64 vt = v[t - 1], vt2 = v[t - 2];
    // Schoolbook long division from the top digit down. Before each step the window u[j .. j + t]
    // is less than v x 2^64, so its quotient digit fits one limb; subtracting digit x v restores
    // this for the next j.
    for (unsigned j = nn - t + 1; j-- > 0;) {
      // Estimate the digit from the top two limbs of the window, then correct
      // it with the next limb; it is then at most one too large.
      u64 uh = u[j + t], ul = u[j + t - 1];
      u64 qhat, rhat;
      bool rhatOverflow = false;
      // Only uh == vt can occur here, given the bound on the window. Div128 would overflow then,
      // so the largest digit is taken and its remainder computed directly; that is vt + ul, which
      // may itself need more than 64 bits.
      if (uh >= vt) {
        qhat = ~u64(0);
        u128 r = (u128(uh) << 64 | ul) - u128(qhat) * vt;
        rhatOverflow = (r >> 64) != 0;
        rhat = u64(r);
      } else {
        qhat = Div128(uh, ul, vt, &rhat);
      }
      // In decimal digits, 410 / 59: 41 / 5 gives qhat 8, rhat 1. 8 x 9 > 10 lowers it to 7, rhat
      // 6; 7 x 9 > 60 lowers it to 6, rhat 11. Once rhat outgrows a digit the test can no longer
      // hold, so the loop must stop; here rhatOverflow signals that, since the shifted rhat would
      // lose its top bit.
      while (!rhatOverflow && u128(qhat) * vt2 > ((u128(rhat) << 64) | u[j + t - 2])) {
        --qhat;
        u64 old = rhat;
        rhat += vt;
        if (rhat < old) rhatOverflow = true;
      }
      if (qhat != 0) {
        // window -= qhat x v
        u64 borrow = 0, carry = 0;
        for (unsigned i = 0; i < t; ++i) {
          u128 p = u128(qhat) * v[i] + carry;
          carry = u64(p >> 64);
          u64 pl = u64(p);
          u64 x = u[j + i];
          u64 d1 = x - pl;
          u64 b1 = d1 > x;
          u64 d2 = d1 - borrow;
          u64 b2 = d2 > d1;
          u[j + i] = d2;
          // At most one of b1 and b2 is 1: if the first subtraction wrapped, d1 is at least 1 and
          // taking off the borrow cannot wrap again. borrow thus stays 0 or 1.
          borrow = b1 + b2;
        }
        u64 x = u[j + t];
        u64 d1 = x - carry;
        u64 b1 = d1 > x;
        u64 d2 = d1 - borrow;
        u64 b2 = d2 > d1;
        u[j + t] = d2;
        if (b1 + b2) {
          // The window went negative: add the divisor back once.
          --qhat;
          u64 c = 0;
          for (unsigned i = 0; i < t; ++i) {
            u128 s = u128(u[j + i]) + v[i] + c;
            u[j + i] = u64(s);
            c = u64(s >> 64);
          }
          // The carry of the addition cancels the earlier borrow, so this limb wraps back to 0.
          u[j + t] += c;
        }
      }
      // Digits at or above qLimbs are dropped, which is the truncation promised for q.
      if (q && j < qLimbs) q[j] = qhat;
    }
    // Remainder: the low t limbs shifted back.
    if (m_shift == 0) {
      std::memcpy(rem, u, sizeof(u64) * t);
    } else {
      // The zero shift is handled apart because hi << 64 would be undefined. Nothing has to come
      // in above limb t - 1, as the remainder is less than the divisor.
      for (unsigned i = 0; i < t; ++i) {
        u64 hi = (i + 1 < t) ? u[i + 1] : 0;
        rem[i] = (u[i] >> m_shift) | (hi << (64 - m_shift));
      }
    }
    std::memset(rem + t, 0, sizeof(u64) * (remLimbs - t));
  }

  unsigned limbs() const { return m_t; }

 private:
  // out[0..n) = in << m_shift, the bits shifted out go to *top (when given).
  void ShiftLeft(const u64* in, unsigned n, u64* out, u64* top) const {
    // Without this case the loop would shift right by 64, which is undefined for a 64-bit value.
    if (m_shift == 0) {
      if (out != in) std::memmove(out, in, sizeof(u64) * n);
      if (top) *top = 0;
      return;
    }
    u64 carry = 0;
    for (unsigned i = 0; i < n; ++i) {
      u64 x = in[i];
      out[i] = (x << m_shift) | carry;
      carry = x >> (64 - m_shift);
    }
    if (top) *top = carry;
  }

  // m_t, m_shift and m_v stay fixed after Init, while m_u is overwritten by DivMod. One Divisor
  // can serve many divisions in turn, but not two at the same time.
  unsigned m_t = 0;
  unsigned m_shift = 0;
  MallocPtr<u64> m_v;
  MallocPtr<u64> m_u;
};

bool AllZero(const u64* a, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (a[i]) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Storage

BigInteger::BigInteger() : m_data(nullptr), m_length(0) {}

BigInteger::~BigInteger() { FreeData(); }

// Leaves the empty state, null data with length 0. It may be called again on an empty number,
// since free(nullptr) does nothing.
void BigInteger::FreeData() {
  std::free(m_data);
  m_data = nullptr;
  m_length = 0;
}

// The old number is released first, so after a failed allocation the object is empty. New words
// are uninitialised, and 0 words is a success with null data.
bool BigInteger::Reallocate(unsigned words) {
  FreeData();
  if (words == 0) return true;
  m_data = static_cast<u32*>(std::malloc(size_t(words) * sizeof(u32)));
  if (!m_data) return false;
  m_length = words;
  return true;
}

bool BigInteger::AllocateData(unsigned count) {
  QIR_CONTRACT(m_data == nullptr, "__null == m_data");
  return Reallocate(count);
}

bool BigInteger::SetBitLength(unsigned bits) {
  // The sum is formed in 64 bits so that a bit count near the top of the range does not wrap. 1025
  // bits give 33 words.
  unsigned words = unsigned((u64(bits) + 31) / 32);
  if (words == m_length && m_data) return true;
  return Reallocate(words);
}

// An unchanged length keeps the buffer and its contents; any other length discards the value.
// Callers that need the value use ResizeWithData.
bool BigInteger::SetLength(unsigned words) {
  if (words == m_length && m_data) return true;
  return Reallocate(words);
}

// Growing adds zero words at the top, so the value is kept. Shrinking from 4 words to 2 keeps
// words 0 and 1, or words 2 and 3 with keepHigh. The new buffer is filled before the old one is
// freed, so a failed allocation leaves the number as it was.
bool BigInteger::ResizeWithData(unsigned count, bool keepHigh) {
  if (count == m_length) return true;
  if (count == 0) {
    FreeData();
    return true;
  }
  u32* n = static_cast<u32*>(std::malloc(size_t(count) * sizeof(u32)));
  if (!n) return false;
  if (count > m_length) {
    if (m_length) std::memcpy(n, m_data, size_t(m_length) * sizeof(u32));
    std::memset(n + m_length, 0, size_t(count - m_length) * sizeof(u32));
  } else {
    unsigned from = keepHigh ? m_length - count : 0;
    std::memcpy(n, m_data + from, size_t(count) * sizeof(u32));
  }
  std::free(m_data);
  m_data = n;
  m_length = count;
  return true;
}

// Reads big-endian bytes: the last byte becomes the low 8 bits of word 0. For 01 02 03 04 05, word
// 0 is 0x02030405 and word 1 is 1. A buffer that is already long enough keeps its length, with
// zeros above the value.
bool BigInteger::Set(const unsigned char* bytes, unsigned size) {
  if (!bytes || size == 0) return false;
  unsigned need = BytesToAllocationUnit(size);
  if (m_length < need || !m_data) {
    if (!Reallocate(need)) return false;
  }
  std::memset(m_data, 0, size_t(m_length) * sizeof(u32));
  for (unsigned i = 0; i < size; ++i) {
    u32 b = bytes[size - 1 - i];
    m_data[i / 4] |= b << (8 * (i % 4));
  }
  return true;
}

void BigInteger::Clear() {
  if (m_data) std::memset(m_data, 0, size_t(m_length) * sizeof(u32));
}

// Keeps the length and sets the words above the first to 0. Storage must have been allocated
// before.
void BigInteger::Seti(unsigned value) {
  QIR_CONTRACT(m_data != nullptr, "__null != m_data");
  Clear();
  m_data[0] = value;
}

bool BigInteger::IsZero() const {
  QIR_CONTRACT(m_data != nullptr, "__null != m_data");
  return IsZero_h(m_data, m_length);
}

// Takes over the length as well as the value; an empty source empties this number. If the
// allocation fails, the old value is already gone.
bool BigInteger::CopyFrom(const BigInteger& other) {
  if (this == &other) return true;
  if (!other.m_data) {
    FreeData();
    return true;
  }
  if (!SetLength(other.m_length)) return false;
  std::memcpy(m_data, other.m_data, size_t(m_length) * sizeof(u32));
  return true;
}

// Unlike CopyFrom this never allocates and so cannot fail, at the price of requiring equal
// lengths.
void BigInteger::CopyData(const BigInteger& from) {
  QIR_CONTRACT(m_data != nullptr, "__null!=m_data");
  QIR_CONTRACT(from.m_data != nullptr, "__null != from.m_data");
  QIR_CONTRACT(m_length == from.m_length, "m_length == from.m_length");
  std::memmove(m_data, from.m_data, size_t(m_length) * sizeof(u32));
}

// Exchanges the buffers only, so it cannot fail and the lengths may differ. PowerProduct and Invm
// use it to hand over a finished result.
void BigInteger::Swap(BigInteger& a, BigInteger& b) {
  u32* d = a.m_data;
  a.m_data = b.m_data;
  b.m_data = d;
  u32 l = a.m_length;
  a.m_length = b.m_length;
  b.m_length = l;
}

// Exchanges the values through a temporary copy while each object keeps its own buffer. A failed
// copy leaves both unchanged.
bool BigInteger::Xchg(BigInteger& a, BigInteger& b) {
  QIR_CONTRACT(a.m_length == b.m_length, "a.m_length == b.m_length");
  BigInteger t;
  if (!t.CopyFrom(a)) return false;
  a.CopyData(b);
  b.CopyData(t);
  return true;
}

bool BigInteger::bi2dbi(BigInteger& dbl, const BigInteger& a) {
  QIR_CONTRACT(a.m_data != nullptr, "__null != src.m_data");
  // In place the number must be resized with its data, as SetLength would free the source before
  // it was copied.
  if (&dbl == &a) return dbl.ResizeWithData(a.m_length * 2, false);
  if (!dbl.SetLength(a.m_length * 2)) return false;
  std::memcpy(dbl.m_data, a.m_data, size_t(a.m_length) * sizeof(u32));
  std::memset(dbl.m_data + a.m_length, 0, size_t(a.m_length) * sizeof(u32));
  return true;
}

// Keeps the low half and drops the high half without a check, so the result is the value mod 2^(32
// x half).
bool BigInteger::dbi2bi(BigInteger& a, const BigInteger& dbl) {
  QIR_CONTRACT(dbl.m_length > 0, "src.m_length>0");
  if (&a == &dbl) return a.ResizeWithData(dbl.m_length / 2, false);
  unsigned half = dbl.m_length / 2;
  if (half == 0) {
    a.FreeData();
    return true;
  }
  if (!a.SetLength(half)) return false;
  std::memcpy(a.m_data, dbl.m_data, size_t(half) * sizeof(u32));
  return true;
}

// ---------------------------------------------------------------------------
// Comparison

int BigInteger::Compare(const BigInteger& right) const {
  QIR_CONTRACT(m_data != nullptr && right.m_data != nullptr, "__null != m_data");
  unsigned n = m_length < right.m_length ? m_length : right.m_length;
  // Words beyond the shorter number decide only if one is nonzero, so numbers of different lengths
  // compare by value: {5, 0} equals {5}.
  for (unsigned i = m_length; i > n; --i)
    if (m_data[i - 1]) return 1;
  for (unsigned i = right.m_length; i > n; --i)
    if (right.m_data[i - 1]) return -1;
  return Cmp_h(m_data, right.m_data, n);
}

// ---------------------------------------------------------------------------
// Word-array primitives

u32 BigInteger::Add_h(u32* a, const u32* b, int n) {
  u64 carry = 0;
  for (int i = 0; i < n; ++i) {
    u64 s = u64(a[i]) + b[i] + carry;
    a[i] = u32(s);
    carry = s >> 32;
  }
  return u32(carry);
}

u32 BigInteger::Sub_h(u32* a, const u32* b, int n) {
  u32 borrow = 0;
  for (int i = 0; i < n; ++i) {
    // A negative difference wraps in 64 bits and sets bit 63, which becomes the next borrow. For 0
    // - 1 the word is 0xFFFFFFFF and the borrow 1. A final borrow of 1 means that a holds a - b +
    // 2^(32n).
    u64 d = u64(a[i]) - b[i] - borrow;
    a[i] = u32(d);
    borrow = u32(d >> 63);
  }
  return borrow;
}

// out needs n + 1 words, as the last carry is stored as well as returned. out may be a itself,
// since each word is read before it is written.
u32 BigInteger::Mul_h(const u32* a, u32 m, u32* out, u32 n) {
  u64 carry = 0;
  for (u32 i = 0; i < n; ++i) {
    u64 p = u64(a[i]) * m + carry;
    out[i] = u32(p);
    carry = p >> 32;
  }
  out[n] = u32(carry);
  return u32(carry);
}

bool BigInteger::IsZero_h(const u32* a, u32 n) {
  QIR_CONTRACT(a != nullptr, "__null != a");
  for (u32 i = 0; i < n; ++i)
    if (a[i]) return false;
  return true;
}

bool BigInteger::Is_equal_h(const u32* a, const u32* b, u32 n) {
  return n == 0 || std::memcmp(a, b, size_t(n) * sizeof(u32)) == 0;
}

int BigInteger::Cmp_h(const u32* a, const u32* b, u32 n) {
  for (u32 i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Shifts the pair (top, next) left until the top bit of *top is set and returns the shift; next
// itself is not changed. For 1 and 0x80000000 the shift is 31 and *top becomes 0xC0000000. Zero is
// left alone because __builtin_clz(0) is undefined, and s = 0 because a shift by 32 would be.
u32 BigInteger::qw_shl_h(u32* top, u32 next) {
  u32 t = *top;
  if (t == 0) return 0;
  u32 s = u32(__builtin_clz(t));
  if (s) *top = (t << s) | (next >> (32 - s));
  return s;
}

// words[-1] must be readable, since its bits move into x during the shift. x moves left only until
// its top bit is set; the rest of the shift is applied to the divisor as a right shift. With shift
// 4 and two free bits in x, x moves by 2 and divisorTop is halved twice. If the divisor becomes 0,
// the quotient is all ones.
BigInteger::DivEstimate BigInteger::Div_h(const u32* words, u32 divisorTop, u32 shift) {
  u64 x = (u64(words[1]) << 32) | words[0];
  u32 lower = words[-1];
  u32 done = 0;
  while (done < shift && !(x >> 63)) {
    x = (x << 1) | ((lower >> 31) & 1);
    lower <<= 1;
    ++done;
  }
  u32 left = shift - done;
  u64 d = left >= 32 ? 0 : (u64(divisorTop) >> left);
  if (d == 0) return {~u64(0), 0};
  return {x / d, x % d};
}

// ---------------------------------------------------------------------------
// Arithmetic

u32 BigInteger::Add(BigInteger& a, const BigInteger& b) {
  QIR_CONTRACT(a.m_length == b.m_length, "a.m_length == b.m_length");
  return Add_h(a.m_data, b.m_data, int(a.m_length));
}

u32 BigInteger::Sub(BigInteger& a, const BigInteger& b) {
  QIR_CONTRACT(a.m_length == b.m_length, "a.m_length == b.m_length");
  return Sub_h(a.m_data, b.m_data, int(a.m_length));
}

// The product is complete in limb buffers before dbl is resized, so dbl may be a or b. Squaring is
// chosen by object identity, not by comparing values.
bool BigInteger::dbi_mul(BigInteger& dbl, const BigInteger& a, const BigInteger& b) {
  if (a.m_length != b.m_length || !a.m_data || !b.m_data) return false;
  const unsigned n = a.m_length, L = Limbs(n);
  auto la = AllocArray<u64>(L), lb = AllocArray<u64>(L), lp = AllocArray<u64>(2 * L);
  if (!la || !lb || !lp) return false;
  ToLimbs(a.m_data, n, la.get());
  if (&a == &b) {
    SqrLimbs(la.get(), L, lp.get());
  } else {
    ToLimbs(b.m_data, n, lb.get());
    MulLimbs(la.get(), lb.get(), L, lp.get());
  }
  if (!dbl.SetLength(2 * n)) return false;
  FromLimbs(lp.get(), dbl.m_data, 2 * n);
  return true;
}

// Returns the low n words of the product. Invm depends on this truncation for its two's complement
// arithmetic.
bool BigInteger::Mul(BigInteger& r, const BigInteger& a, const BigInteger& b) {
  if (a.m_length != b.m_length || !a.m_data || !b.m_data) return false;
  BigInteger dbl;
  if (!dbi_mul(dbl, a, b)) return false;
  return dbi2bi(r, dbl);
}

// The operands are copied to limbs before q and r are resized, so a result may share an object
// with dbl or m. Quotient bits beyond n words are dropped. A zero divisor sets q and r to 0 and
// returns false.
bool BigInteger::dbi_div(BigInteger& q, BigInteger& r, const BigInteger& dbl, const BigInteger& m) {
  if (!dbl.m_data || !m.m_data || dbl.m_length != 2 * m.m_length) return false;
  const unsigned n = m.m_length, L = Limbs(n), DL = Limbs(2 * n);
  auto lm = AllocArray<u64>(L), ld = AllocArray<u64>(DL), lq = AllocArray<u64>(L), lr = AllocArray<u64>(L);
  if (!lm || !ld || !lq || !lr) return false;
  ToLimbs(m.m_data, n, lm.get());
  ToLimbs(dbl.m_data, 2 * n, ld.get());
  bool zero = AllZero(lm.get(), L);
  Divisor div;
  if (!zero && !div.Init(lm.get(), L, DL)) return false;
  if (!q.SetLength(n) || !r.SetLength(n)) return false;
  if (zero) {
    q.Clear();
    r.Clear();
    return false;
  }
  div.DivMod(ld.get(), DL, lq.get(), L, lr.get(), L);
  FromLimbs(lq.get(), q.m_data, n);
  FromLimbs(lr.get(), r.m_data, n);
  return true;
}

bool BigInteger::Div(BigInteger& q, BigInteger& r, const BigInteger& a, const BigInteger& m) {
  if (!a.m_data || !m.m_data || a.m_length != m.m_length) return false;
  BigInteger dbl;
  if (!bi2dbi(dbl, a)) return false;
  return dbi_div(q, r, dbl, m);
}

// The full 2n-word product is reduced, so a and b need not be below m. The quotient is discarded.
bool BigInteger::Mulm(BigInteger& r, BigInteger& a, const BigInteger& b, const BigInteger& m) {
  if (!a.m_data || !b.m_data || !m.m_data) return false;
  if (a.m_length != b.m_length || a.m_length != m.m_length) return false;
  BigInteger dbl, q;
  if (!dbi_mul(dbl, a, b)) return false;
  return dbi_div(q, r, dbl, m);
}

namespace {

// The number of significant bits of the n words at e.
unsigned BitLength(const u32* e, unsigned n) {
  // For the words {0, 1} the result is 32 + 32 - 31 = 33. Zero gives 0, which PowerProduct uses to
  // detect a zero exponent.
  for (unsigned i = n; i-- > 0;)
    if (e[i]) return i * 32 + 32 - unsigned(__builtin_clz(e[i]));
  return 0;
}

// out (L limbs, the top ones 0) = (x mod m) R mod m with R = 2^(64 t), for
// x of n words; wide holds 2L limbs of scratch.
void ToMontgomery(Divisor& div, const u32* x, unsigned n, unsigned L, u64* out, u64* wide) {
  // out first serves as scratch for the limbs of x. Placing x mod m above t zero limbs multiplies
  // it by R, and the second division reduces that. With R = 100, m = 7, x = 10: 10 mod 7 = 3, and
  // 300 mod 7 = 6, the same as 1000 mod 7.
  const unsigned t = div.limbs();
  ToLimbs(x, n, out);
  div.DivMod(out, L, nullptr, 0, wide + t, t);
  std::memset(wide, 0, sizeof(u64) * t);
  div.DivMod(wide, 2 * t, nullptr, 0, out, L);
}

}  // namespace

// The product of bases[k]^exps[k] mod m. Callers must have checked that every operand has data and
// m's length, and count may be at most 2, the size of the local arrays.
bool BigInteger::PowerProduct(BigInteger& r, const BigInteger* const* bases, const BigInteger* const* exps,
                              unsigned count, const BigInteger& m) {
  const unsigned n = m.m_length, L = Limbs(n);
  unsigned bits[2] = {0, 0};
  for (unsigned k = 0; k < count; ++k) bits[k] = BitLength(exps[k]->m_data, n);
  // One block for every number of the computation: nothing is allocated on the way.
  auto block = AllocArray<u64>(
      6 * size_t(L) + (bits[0] ? qir::crypto::detail::MontgomeryPowmScratch(L, bits[0], bits[1]) : 0));
  if (!block) return false;
  // lm, lt, lr and lt2 take L limbs each and prod takes 2L, which makes up the 6L of the block;
  // the Montgomery scratch follows. A change to this layout must change the allocation too.
  u64* const lm = block.get();
  u64* const lt = lm + L;
  u64* const lr = lt + L;
  u64* const lt2 = lr + L;
  u64* const prod = lt2 + L;  // 2L
  u64* const scratch = prod + 2 * L;
  ToLimbs(m.m_data, n, lm);
  if (AllZero(lm, L)) return false;  // a modulus of 0
  Divisor div;
  if (!div.Init(lm, L, 2 * L)) return false;
  // Work in a separate result so that r may be an operand.
  BigInteger out;
  if (!out.SetLength(n)) return false;

  // With bits[0] equal to 0 neither branch below runs, and this 1 is the result.
  std::memset(lr, 0, sizeof(u64) * L);
  lr[0] = 1;
  const unsigned t = div.limbs();
  // Montgomery reduction needs an inverse of the modulus mod 2^64, which exists only for an odd
  // modulus.
  if (bits[0] && (lm[0] & 1)) {
    // Odd modulus: Montgomery form over t limbs.
    qir::crypto::detail::MontgomeryPower powers[2];
    u64* const converted[2] = {lt, lt2};
    for (unsigned k = 0; k < count; ++k) {
      ToMontgomery(div, bases[k]->m_data, n, L, converted[k], prod);
      powers[k] = {converted[k], exps[k]->m_data, bits[k]};
    }
    qir::crypto::detail::MontgomeryPowm(lr, powers, count, lm, t, scratch);
    // The power fills only the t significant limbs; the ones above are cleared because FromLimbs
    // may read them.
    std::memset(lr + t, 0, sizeof(u64) * (L - t));
  } else if (bits[0]) {
    // Even modulus, one power: right-to-left binary exponentiation with a
    // division per step. The squarings after the top set bit of e are left out.
    QIR_CONTRACT(count == 1, "count == 1");
    const u32* e = exps[0]->m_data;
    const int topWord = int((bits[0] - 1) / 32);
    ToLimbs(bases[0]->m_data, n, lt);
    bool first = true;  // r is still 1: take t instead of multiplying
    // lt runs through a, a^2, a^4 and so on. For e = 5, bit 0 sets lr to a, two squarings bring lt
    // to a^4, and bit 2 multiplies to a^5; the loop then ends before another squaring.
    for (int w = 0; w <= topWord; ++w) {
      u32 word = e[w];
      for (int b = 0; b < 32; ++b, word >>= 1) {
        if (word & 1) {
          if (first) {
            // 1 x t mod m = t mod m
            div.DivMod(lt, L, nullptr, 0, lr, L);
            first = false;
          } else {
            MulLimbs(lr, lt, L, prod);
            div.DivMod(prod, 2 * L, nullptr, 0, lr, L);
          }
        }
        if (w == topWord && (word >> 1) == 0) break;
        SqrLimbs(lt, L, prod);
        div.DivMod(prod, 2 * L, nullptr, 0, lt, L);
      }
    }
  }
  FromLimbs(lr, out.m_data, n);
  // r changes only here, so a failure above leaves it untouched. Its old buffer is freed together
  // with out.
  Swap(r, out);
  return true;
}

bool BigInteger::Powm(BigInteger& r, const BigInteger& a, const BigInteger& e, const BigInteger& m) {
  if (!a.m_data || !e.m_data || !m.m_data) return false;
  if (a.m_length != e.m_length || a.m_length != m.m_length) return false;
  const BigInteger* base = &a;
  const BigInteger* exp = &e;
  return PowerProduct(r, &base, &exp, 1, m);
}

bool BigInteger::Powm2(BigInteger& r, const BigInteger& a1, const BigInteger& e1, const BigInteger& a2,
                       const BigInteger& e2, const BigInteger& m) {
  if (!a1.m_data || !e1.m_data || !a2.m_data || !e2.m_data || !m.m_data) return false;
  const unsigned n = m.m_length;
  if (a1.m_length != n || e1.m_length != n || a2.m_length != n || e2.m_length != n) return false;
  // PowerProduct handles just one power for an even modulus, and it chooses its path by the first
  // exponent alone: with e1 = 0 it would return 1 and ignore the second power. These cases
  // therefore go through two separate powers.
  if ((m.m_data[0] & 1) == 0 || e1.IsZero() || e2.IsZero()) {
    // The product of the two powers.
    BigInteger p1, p2;
    return Powm(p1, a1, e1, m) && Powm(p2, a2, e2, m) && Mulm(r, p1, p2, m);
  }
  const BigInteger* bases[2] = {&a1, &a2};
  const BigInteger* exps[2] = {&e1, &e2};
  return PowerProduct(r, bases, exps, 2, m);
}

// Extended Euclid, keeping r0 = s0 x a and r1 = s1 x a (mod m). For a = 3, m = 7 the quotients are
// 0, 2, 3 and s0 runs 1, 0, 1, -2 while r0 ends at 1; adding 7 gives 5, and 3 x 5 = 15 = 1 mod 7.
// s0 is the inverse when r0 ends as 1.
bool BigInteger::Invm(BigInteger& r, const BigInteger& a, const BigInteger& m) {
  if (!a.m_data || !m.m_data || a.m_length != m.m_length) return false;
  const unsigned n = m.m_length;
  if (m.IsZero()) return false;
  // Euclid's steps run at the width of m's significant words (a DSA q of 256
  // bits inside numbers of p's 2048), on a mod m: the steps of a itself
  // would begin with that very reduction. The coefficients are kept in two's
  // complement one word wider, so that a coefficient whose magnitude fills
  // the top word of m is not read as negative.
  unsigned used = n;
  while (used > 1 && m.m_data[used - 1] == 0) --used;
  const unsigned w = used + 1;
  BigInteger s0, s1, r0, r1, quo, rem, prod, tmp;
  if (a.Compare(m) >= 0) {
    if (!Div(quo, r0, a, m)) return false;
  } else if (!r0.CopyFrom(a)) {
    return false;
  }
  // Cutting to w words loses nothing: m is zero above its used words, and r0 is already below m.
  if (!s0.SetLength(w) || !s1.SetLength(w) || !r1.CopyFrom(m) || !r0.ResizeWithData(w, false) ||
      !r1.ResizeWithData(w, false))
    return false;
  s0.Clear();
  s0.m_data[0] = 1;
  s1.Clear();
  while (!r1.IsZero()) {
    if (!Div(quo, rem, r0, r1)) return false;
    // Keeping the low w words is right for a negative s1 too, since two's complement products
    // agree mod 2^(32w).
    if (!Mul(prod, quo, s1)) return false;
    if (!tmp.CopyFrom(s0)) return false;
    Sub(tmp, prod);  // s_new = s0 - q x s1 (mod 2^(32w))
    // The three swaps on s and r shift the pairs by one step without copying: the old second value
    // becomes the first and the new one the second.
    Swap(s0, s1);
    Swap(s1, tmp);
    Swap(r0, r1);
    Swap(r1, rem);
  }
  // The top bit marks a negative coefficient. Adding m once brings it into range, and the carry
  // out of the top word is meant to be lost, as it cancels the two's complement sign.
  if (s0.m_data[w - 1] & 0x80000000u) {
    BigInteger mw;
    if (!mw.CopyFrom(m) || !mw.ResizeWithData(w, false)) return false;
    Add(s0, mw);
  }
  if (!s0.ResizeWithData(n, false)) return false;
  // Handing over the result last allows r to be the same object as a or m.
  Swap(r, s0);
  return true;
}

bool BigInteger::CpuArithmeticAvailable() { return qir::crypto::detail::MontgomeryCpuRowsAvailable(); }

// The setting is passed to the Montgomery code and belongs to no single BigInteger. MulLimbs,
// SqrLimbs and Divisor do not consult it.
void BigInteger::UseCpuArithmetic(bool use) { qir::crypto::detail::MontgomeryUseCpuRows(use); }
