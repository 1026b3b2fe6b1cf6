// Block functions shared by the digest cores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qir::crypto::detail {

extern const bool g_cpuShaAvailable;
extern const bool g_cpuAvx2Available;  // AVX2 and BMI2
extern std::atomic<bool> g_useCpuExtensions;

inline bool UseCpuSha() { return g_cpuShaAvailable && g_useCpuExtensions.load(std::memory_order_relaxed); }
inline bool UseCpuAvx2() { return g_cpuAvx2Available && g_useCpuExtensions.load(std::memory_order_relaxed); }

void Sha1BlocksPortable(uint32_t state[5], const unsigned char* data, size_t blocks);
void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks);
#if defined(__x86_64__) || defined(__i386__)
void Sha1BlocksCpu(uint32_t state[5], const unsigned char* data, size_t blocks);
void Sha256BlocksCpu(uint32_t state[8], const unsigned char* data, size_t blocks);
void Sha512BlocksAvx2(uint64_t state[8], const unsigned char* data, size_t blocks);
#define QIR_HAVE_CPU_SHA 1
#endif

inline uint32_t Load32BE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void Store32BE(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline uint64_t Load64BE(const unsigned char* p) { return (uint64_t(Load32BE(p)) << 32) | Load32BE(p + 4); }
inline void Store64BE(unsigned char* p, uint64_t v) {
  Store32BE(p, static_cast<uint32_t>(v >> 32));
  Store32BE(p + 4, static_cast<uint32_t>(v));
}
inline uint32_t Rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// The working variables added into a SHA-2 state after a block.
template <typename Word>
inline __attribute__((always_inline)) void AddState(Word state[8], Word a, Word b, Word c, Word d, Word e,
                                                    Word f, Word g, Word h) {
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// One SHA-512 round, for both block functions; kw is K[t] + W[t]. Maj(a, b,
// c) = b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's
// b ^ c: x carries it in, y out. The sum that makes the next e takes its
// terms in the order they are ready: h and kw first, Ch(e, f, g) next,
// Sigma1(e) last.
#define QIR_SHA512_S0(x) (Ror64(x, 28) ^ Ror64(x, 34) ^ Ror64(x, 39))
#define QIR_SHA512_S1(x) (Ror64(x, 14) ^ Ror64(x, 18) ^ Ror64(x, 41))
#define QIR_SHA512_ROUND(a, b, c, d, e, f, g, h, kw, x, y) \
  do {                                                     \
    h += (kw);                                             \
    h += (e & f) ^ (~e & g);                               \
    h += QIR_SHA512_S1(e);                                 \
    d += h;                                                \
    y = a ^ b;                                             \
    h += QIR_SHA512_S0(a) + (b ^ (y & x));                 \
  } while (0)

}  // namespace qir::crypto::detail
