// Montgomery multiplication and the windowed modular exponentiation on it.
//
// Every product is built from one primitive, a multiply-add row
// T[0..n) += x * b[0..n): a multiplication is t rows of the multiplier
// interleaved with t rows of the reduction, a squaring computes the products
// above the diagonal once, doubles them, adds the squares and then runs the t
// reduction rows. The row has a portable form and, on x86-64 processors with
// BMI2 and ADX, a form whose two carry chains (the low and the high halves of
// the products) run side by side.
#include "rsa/montgomery.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qir::crypto::detail {

namespace {

using u32 = uint32_t;
using u64 = uint64_t;
using u128 = unsigned __int128;

// T[0..n) += x * b[0..n); returns the limb carried out of T[n - 1].
inline u64 RowPortable(u64* T, const u64* b, u64 x, unsigned n) {
  u64 carry = 0;
  for (unsigned j = 0; j < n; ++j) {
    const u128 s = u128(x) * b[j] + T[j] + carry;
    T[j] = u64(s);
    carry = u64(s >> 64);
  }
  return carry;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QIR_HAVE_ADX_ROWS 1

// The same row with MULX, ADCX and ADOX: ADCX adds the low halves into T
// along the carry flag, ADOX the high halves of the previous product along
// the overflow flag, so neither waits for the other. n % 4 single steps come
// first, then blocks of four. Only LEA, MOV and JRCXZ run between the steps:
// none of them touches the flags.
inline u64 RowAdx(u64* T, const u64* b, u64 x, unsigned n) {
  u64 lo, hi, carry;
  size_t singles = n % 4;
  const size_t blocks = n / 4;
  __asm__ volatile(
      "xor %%r8d, %%r8d\n\t"  // r8: the high half still to add; clears CF and OF
      "jrcxz 3f\n"
      "4:\n\t"
      "mulx (%[b]), %[lo], %[hi]\n\t"
      "adcx (%[T]), %[lo]\n\t"
      "adox %%r8, %[lo]\n\t"
      "mov %[lo], (%[T])\n\t"
      "mov %[hi], %%r8\n\t"
      "lea 8(%[b]), %[b]\n\t"
      "lea 8(%[T]), %[T]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 3f\n\t"
      "jmp 4b\n"
      "3:\n\t"
      "mov %[blocks], %%rcx\n\t"
      "jrcxz 2f\n"
      "1:\n\t"
      "mulx (%[b]), %[lo], %[hi]\n\t"
      "adcx (%[T]), %[lo]\n\t"
      "adox %%r8, %[lo]\n\t"
      "mov %[lo], (%[T])\n\t"
      "mulx 8(%[b]), %[lo], %%r8\n\t"
      "adcx 8(%[T]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 8(%[T])\n\t"
      "mulx 16(%[b]), %[lo], %[hi]\n\t"
      "adcx 16(%[T]), %[lo]\n\t"
      "adox %%r8, %[lo]\n\t"
      "mov %[lo], 16(%[T])\n\t"
      "mulx 24(%[b]), %[lo], %%r8\n\t"
      "adcx 24(%[T]), %[lo]\n\t"
      "adox %[hi], %[lo]\n\t"
      "mov %[lo], 24(%[T])\n\t"
      "lea 32(%[b]), %[b]\n\t"
      "lea 32(%[T]), %[T]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      // The carry out: the last high half plus both flags (it cannot overflow).
      "mov $0, %[lo]\n\t"
      "adcx %[lo], %%r8\n\t"
      "adox %[lo], %%r8\n\t"
      "mov %%r8, %[carry]\n\t"
      : [b] "+r"(b), [T] "+r"(T), "+c"(singles), [lo] "=&r"(lo), [hi] "=&r"(hi), [carry] "=r"(carry)
      : "d"(x), [blocks] "r"(blocks)
      : "r8", "cc", "memory");
  return carry;
}

bool DetectAdx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;  // BMI2 and ADX
}
#else
bool DetectAdx() { return false; }
#endif

const bool g_cpuRows = DetectAdx();
std::atomic<bool> g_useCpuRows{true};

using RowFn = u64 (*)(u64*, const u64*, u64, unsigned);

// x >= m (t limbs)?
inline bool AtLeast(const u64* x, const u64* m, unsigned t) {
  for (unsigned j = t; j-- > 0;)
    if (x[j] != m[j]) return x[j] > m[j];
  return true;
}

// x -= m (t limbs), the borrow dropped.
inline void SubtractModulus(u64* x, const u64* m, unsigned t) {
  u64 borrow = 0;
  for (unsigned j = 0; j < t; ++j) {
    const u128 d = u128(x[j]) - m[j] - borrow;
    x[j] = u64(d);
    borrow = u64(d >> 64) & 1;
  }
}

// Products modulo m of numbers in Montgomery form (x R mod m), all below m.
// T is the scratch of 2t + 2 limbs; results may be written over an operand.
template <RowFn Row>
class Montgomery {
 public:
  Montgomery(const u64* m, unsigned t, u64* T) : m_m(m), m_t(t), m_T(T) {
    u64 inv = m[0];  // correct to 3 bits for an odd m; each step doubles them
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    m_minv = 0 - inv;  // -m^-1 mod 2^64
  }

  // r = a b R^-1 mod m.
  void Mul(u64* r, const u64* a, const u64* b) const {
    const unsigned t = m_t;
    u64* T = m_T;
    std::memset(T, 0, sizeof(u64) * (2 * t + 1));
    for (unsigned i = 0; i < t; ++i) {
      const u64 c1 = Row(T + i, b, a[i], t);
      const u64 c2 = Row(T + i, m_m, T[i] * m_minv, t);
      const u128 s = u128(T[i + t]) + c1 + c2;
      T[i + t] = u64(s);
      T[i + t + 1] = u64(s >> 64);
    }
    Finish(r, T + t, T[2 * t]);
  }

  // r = a a R^-1 mod m.
  void Sqr(u64* r, const u64* a) const {
    const unsigned t = m_t;
    u64* T = m_T;
    std::memset(T, 0, sizeof(u64) * 2 * t);
    // The products a[i] a[j] for i < j, each once.
    for (unsigned i = 0; i + 1 < t; ++i) T[i + t] = Row(T + 2 * i + 1, a + i + 1, a[i], t - 1 - i);
    // Twice those plus the squares a[i]^2.
    u64 shifted = 0, carry = 0;
    for (unsigned i = 0; i < t; ++i) {
      const u64 lo = T[2 * i], hi = T[2 * i + 1];
      const u128 sq = u128(a[i]) * a[i];
      u128 s = u128((lo << 1) | shifted) + u64(sq) + carry;
      T[2 * i] = u64(s);
      s = u128((hi << 1) | (lo >> 63)) + u64(sq >> 64) + u64(s >> 64);
      T[2 * i + 1] = u64(s);
      carry = u64(s >> 64);
      shifted = hi >> 63;
    }
    Reduce(r);
  }

  // r = a R^-1 mod m: out of Montgomery form.
  void FromMontgomery(u64* r, const u64* a) const {
    const unsigned t = m_t;
    std::memcpy(m_T, a, sizeof(u64) * t);
    std::memset(m_T + t, 0, sizeof(u64) * t);
    Reduce(r);
  }

 private:
  // r = T R^-1 mod m for the 2t limbs in T (below m R).
  void Reduce(u64* r) const {
    const unsigned t = m_t;
    u64* T = m_T;
    u64 extra = 0;  // the carry into T[i + t + 1], added one step later
    for (unsigned i = 0; i < t; ++i) {
      const u64 c = Row(T + i, m_m, T[i] * m_minv, t);
      const u128 s = u128(T[i + t]) + c + extra;
      T[i + t] = u64(s);
      extra = u64(s >> 64);
    }
    Finish(r, T + t, extra);
  }

  // r = res mod m for res (t limbs and the top limb) below 2m.
  void Finish(u64* r, u64* res, u64 top) const {
    if (top || AtLeast(res, m_m, m_t)) SubtractModulus(res, m_m, m_t);
    std::memcpy(r, res, sizeof(u64) * m_t);
  }

  const u64* m_m;
  unsigned m_t;
  u64* m_T;
  u64 m_minv;
};

// Window width for an exponent of `bits` bits: the table of 2^(w-1) odd
// powers against one multiplication per w + 1 bits or so.
unsigned WindowBits(unsigned bits) {
  if (bits > 671) return 6;
  if (bits > 239) return 5;
  if (bits > 79) return 4;
  if (bits > 23) return 3;
  return 1;
}

inline unsigned Bit(const u32* e, unsigned i) { return (e[i / 32] >> (i % 32)) & 1; }

// One power's table of odd powers and its next window: the bits from its
// top, a 1, down to `end`, also a 1, at most w bits, read as `value`.
struct Windows {
  const u32* e;
  unsigned w;
  u64* table;  // x^1, x^3, ..., x^(2^w - 1)
  int end;     // -1: no window left
  unsigned value;

  // The window whose top is the highest set bit at or below `from`.
  void Next(int from) {
    while (from >= 0 && !Bit(e, unsigned(from))) --from;
    end = -1;
    if (from < 0) return;
    int j = from - int(w) + 1;
    if (j < 0) j = 0;
    while (!Bit(e, unsigned(j))) ++j;
    value = 0;
    for (int k = from; k >= j; --k) value = (value << 1) | Bit(e, unsigned(k));
    end = j;
  }
};

// Left to right over the bits of all exponents at once, with a sliding
// window per exponent: one squaring per bit, shared by the powers, and one
// multiplication by an odd power from the table where a window ends.
template <RowFn Row>
void Powm(u64* out, const MontgomeryPower* powers, unsigned count, const u64* m, unsigned t, u64* scratch) {
  u64* T = scratch;
  u64* square = T + 2 * t + 2;
  u64* next = square + t;
  const Montgomery<Row> mont(m, t, T);
  Windows windows[2];
  int top = 0;
  for (unsigned k = 0; k < count; ++k) {
    Windows& win = windows[k];
    win.e = powers[k].e;
    win.w = WindowBits(powers[k].bits);
    win.table = next;
    next += (size_t(1) << (win.w - 1)) * t;
    std::memcpy(win.table, powers[k].xR, sizeof(u64) * t);
    if (win.w > 1) {
      mont.Sqr(square, win.table);
      for (size_t p = 1; p < (size_t(1) << (win.w - 1)); ++p)
        mont.Mul(win.table + p * t, win.table + (p - 1) * t, square);
    }
    win.Next(int(powers[k].bits) - 1);
    if (int(powers[k].bits) - 1 > top) top = int(powers[k].bits) - 1;
  }
  u64* acc = out;
  bool started = false;  // acc is still 1
  for (int i = top; i >= 0; --i) {
    if (started) mont.Sqr(acc, acc);
    for (unsigned k = 0; k < count; ++k) {
      Windows& win = windows[k];
      if (win.end != i) continue;
      const u64* power = win.table + size_t(win.value >> 1) * t;
      if (started) {
        mont.Mul(acc, acc, power);
      } else {
        std::memcpy(acc, power, sizeof(u64) * t);
        started = true;
      }
      win.Next(i - 1);
    }
  }
  mont.FromMontgomery(out, acc);
}

}  // namespace

bool MontgomeryCpuRowsAvailable() { return g_cpuRows; }

void MontgomeryUseCpuRows(bool use) { g_useCpuRows.store(use, std::memory_order_relaxed); }

size_t MontgomeryPowmScratch(unsigned t, unsigned bits1, unsigned bits2) {
  size_t entries = size_t(1) << (WindowBits(bits1) - 1);
  if (bits2) entries += size_t(1) << (WindowBits(bits2) - 1);
  return 2 * size_t(t) + 2 + (entries + 1) * t;
}

void MontgomeryPowm(u64* out, const MontgomeryPower* powers, unsigned count, const u64* m, unsigned t,
                    u64* scratch) {
#ifdef QIR_HAVE_ADX_ROWS
  if (g_cpuRows && g_useCpuRows.load(std::memory_order_relaxed)) {
    Powm<RowAdx>(out, powers, count, m, t, scratch);
    return;
  }
#endif
  Powm<RowPortable>(out, powers, count, m, t, scratch);
}

}  // namespace qir::crypto::detail
