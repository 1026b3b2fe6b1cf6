// SHA-512 block function with the message schedule on AVX2, for processors
// that have AVX2 and BMI2 (see digest_cpu.cpp). The schedule of four blocks
// runs side by side in the four lanes of the vector registers, one message
// word of every block per register, with the round constants added; the
// rounds read those sums and run on the integer registers with BMI2's
// rotates, block after block, while the vector registers compute the
// schedule of the next four blocks.
#include "digest/digest_internal.h"

#ifdef QIR_HAVE_CPU_SHA

#include <immintrin.h>

#include "crypto/digest/sha2.h"

#define QIR_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))

namespace qir::crypto::detail {

namespace {

template <int n>
QIR_AVX2_TARGET inline __m256i Ror(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// The schedule of four blocks: w holds the last 16 message words (w[t % 16]
// is word t of each block), wk[t][b] = W[t] + K[t] of block b.
using Sums = uint64_t[80][4];

QIR_AVX2_TARGET inline void StoreSum(const __m256i* w, Sums& wk, unsigned t) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk[t]),
                     _mm256_add_epi64(w[t % 16], _mm256_set1_epi64x(static_cast<long long>(sha512_k[t]))));
}

// Word t (16 to 79) of the four blocks.
QIR_AVX2_TARGET inline void Step(__m256i* w, Sums& wk, unsigned t) {
  const __m256i w15 = w[(t - 15) % 16], w2 = w[(t - 2) % 16];
  const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(Ror<1>(w15), Ror<8>(w15)), _mm256_srli_epi64(w15, 7));
  const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(Ror<19>(w2), Ror<61>(w2)), _mm256_srli_epi64(w2, 6));
  w[t % 16] = _mm256_add_epi64(_mm256_add_epi64(w[t % 16], s0), _mm256_add_epi64(w[(t - 7) % 16], s1));
  StoreSum(w, wk, t);
}

// Words 0 to 15 of the `count` (1 to 4) blocks at data; the lanes of missing
// blocks hold zeros.
QIR_AVX2_TARGET void Load(const unsigned char* data, size_t count, __m256i* w, Sums& wk) {
  const __m256i swap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                       13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  for (unsigned i = 0; i < 16; i += 4) {
    __m256i r[4];
    for (size_t b = 0; b < 4; ++b)
      r[b] = b < count
                 ? _mm256_shuffle_epi8(
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 128 * b + 8 * i)), swap)
                 : _mm256_setzero_si256();
    // Rows of four words of a block into columns of one word of four blocks.
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]), t1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]), t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    w[i] = _mm256_permute2x128_si256(t0, t2, 0x20);
    w[i + 1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    w[i + 2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    w[i + 3] = _mm256_permute2x128_si256(t1, t3, 0x31);
  }
  for (unsigned t = 0; t < 16; ++t) StoreSum(w, wk, t);
}

// The 80 rounds of one block from its column of wk (stride 4). With `next`,
// 16 words of the next four blocks' schedule from word `step` on, two after
// each of the first eight groups of eight rounds, so that the vector work
// runs beside the rounds' integer work.
QIR_AVX2_TARGET void Rounds(uint64_t state[8], const uint64_t* wk, __m256i* next, Sums* nextWk,
                            unsigned step) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint64_t x = b ^ c, y = 0;
#define RND(a, b, c, d, e, f, g, h, i, x, y) QIR_SHA512_ROUND(a, b, c, d, e, f, g, h, wk[4 * (i)], x, y)
#pragma GCC unroll 10
  for (unsigned i = 0; i < 80; i += 8) {
    RND(a, b, c, d, e, f, g, h, i, x, y);
    RND(h, a, b, c, d, e, f, g, i + 1, y, x);
    RND(g, h, a, b, c, d, e, f, i + 2, x, y);
    RND(f, g, h, a, b, c, d, e, i + 3, y, x);
    RND(e, f, g, h, a, b, c, d, i + 4, x, y);
    RND(d, e, f, g, h, a, b, c, i + 5, y, x);
    RND(c, d, e, f, g, h, a, b, i + 6, x, y);
    RND(b, c, d, e, f, g, h, a, i + 7, y, x);
    if (next && i < 64) {
      Step(next, *nextWk, step + i / 4);
      Step(next, *nextWk, step + i / 4 + 1);
    }
  }
#undef RND
  AddState(state, a, b, c, d, e, f, g, h);
}

}  // namespace

QIR_AVX2_TARGET void Sha512BlocksAvx2(uint64_t state[8], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
  alignas(32) Sums wk[2];
  alignas(32) __m256i w[16];
  // The first four blocks' schedule alone; each next one during the rounds
  // of the four before it, while there are four.
  Load(data, blocks < 4 ? blocks : 4, w, wk[0]);
  for (unsigned t = 16; t < 80; ++t) Step(w, wk[0], t);
  unsigned cur = 0;
  while (blocks) {
    const size_t count = blocks < 4 ? blocks : 4;
    const size_t rest = blocks - count;
    const unsigned char* following = data + 128 * count;
    if (count == 4 && rest) {
      Load(following, rest < 4 ? rest : 4, w, wk[cur ^ 1]);
      for (unsigned k = 0; k < 4; ++k) Rounds(state, &wk[cur][0][k], w, &wk[cur ^ 1], 16 + 16 * k);
    } else {
      for (unsigned k = 0; k < count; ++k) Rounds(state, &wk[cur][0][k], nullptr, nullptr, 0);
    }
    cur ^= 1;
    data = following;
    blocks = rest;
  }
}

}  // namespace qir::crypto::detail

#endif
