// SHA-1 and SHA-256 block functions on the x86 SHA extensions. Only called
// when the processor reports them (see digest_cpu.cpp).
#include "digest/digest_internal.h"

#ifdef QIR_HAVE_CPU_SHA

#include <immintrin.h>

#include "crypto/digest/sha2.h"

// Runs SHA-1 and SHA-256 blocks four rounds at a time in 128-bit registers. Both functions
// rearrange the state into the lane order the instructions expect, keep it so from block to block
// and restore the order once at the end. The 16 message words sit in four registers used as a
// ring, and later words are prepared in them while the rounds run. The target attribute enables
// the instructions for these functions alone, so the caller must have checked the processor.
#define QIR_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace qir::crypto::detail {

QIR_SHA_TARGET void Sha1BlocksCpu(uint32_t state[5], const unsigned char* data, size_t blocks) {
  // Reverses all 16 bytes, which turns each word from big-endian and also puts the first word in
  // the top lane, where the SHA-1 instructions look for it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  // E sits alone in the top lane; the zeros below let the first group add four message words to it
  // directly.
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  abcd = _mm_shuffle_epi32(abcd, 0x1B);

  while (blocks--) {
    const __m128i abcdSave = abcd;
    const __m128i e0Save = e0;
    __m128i e1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0)), mask);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), mask);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), mask);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), mask);

    // Rounds 0-15.
    e0 = _mm_add_epi32(e0, m0);
    // The A from before four rounds, rotated left by 30, is the E after them. The old abcd is
    // therefore kept, and sha1nexte later rotates its top lane and adds the next message words. e0
    // and e1 take turns in this role.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    // Words 16 to 19 grow in m0 in three steps that must keep this order: msg1 with m1, xor with
    // m2, then msg2 with m3. The other registers follow, one group behind another.
    m0 = _mm_sha1msg1_epu32(m0, m1);

    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);

    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    m0 = _mm_sha1msg2_epu32(m0, m3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);

    // Four rounds with message words cur; the schedule advances next (msg2),
    // prev3 (msg1) and next2 (xor) as far as later rounds need them.
#define QIR_SHA1_STEP(EX, EY, cur, next, next2, prev3, func, doMsg2, doXor, doMsg1) \
  EX = _mm_sha1nexte_epu32(EX, cur);                                                \
  EY = abcd;                                                                        \
  if (doMsg2) next = _mm_sha1msg2_epu32(next, cur);                                 \
  abcd = _mm_sha1rnds4_epu32(abcd, EX, func);                                       \
  if (doMsg1) prev3 = _mm_sha1msg1_epu32(prev3, cur);                               \
  if (doXor) next2 = _mm_xor_si128(next2, cur);

    // The message registers move on by one per line. The function number changes every 20 rounds,
    // so after rounds 16-19 it goes from 0 to 1. The last lines switch off msg1, then xor, then
    // msg2, as no words past 79 are needed.
    QIR_SHA1_STEP(e0, e1, m0, m1, m2, m3, 0, 1, 1, 1)  // 16-19
    QIR_SHA1_STEP(e1, e0, m1, m2, m3, m0, 1, 1, 1, 1)  // 20-23
    QIR_SHA1_STEP(e0, e1, m2, m3, m0, m1, 1, 1, 1, 1)  // 24-27
    QIR_SHA1_STEP(e1, e0, m3, m0, m1, m2, 1, 1, 1, 1)  // 28-31
    QIR_SHA1_STEP(e0, e1, m0, m1, m2, m3, 1, 1, 1, 1)  // 32-35
    QIR_SHA1_STEP(e1, e0, m1, m2, m3, m0, 1, 1, 1, 1)  // 36-39
    QIR_SHA1_STEP(e0, e1, m2, m3, m0, m1, 2, 1, 1, 1)  // 40-43
    QIR_SHA1_STEP(e1, e0, m3, m0, m1, m2, 2, 1, 1, 1)  // 44-47
    QIR_SHA1_STEP(e0, e1, m0, m1, m2, m3, 2, 1, 1, 1)  // 48-51
    QIR_SHA1_STEP(e1, e0, m1, m2, m3, m0, 2, 1, 1, 1)  // 52-55
    QIR_SHA1_STEP(e0, e1, m2, m3, m0, m1, 2, 1, 1, 1)  // 56-59
    QIR_SHA1_STEP(e1, e0, m3, m0, m1, m2, 3, 1, 1, 1)  // 60-63
    QIR_SHA1_STEP(e0, e1, m0, m1, m2, m3, 3, 1, 1, 1)  // 64-67
    QIR_SHA1_STEP(e1, e0, m1, m2, m3, m0, 3, 1, 1, 0)  // 68-71
    QIR_SHA1_STEP(e0, e1, m2, m3, m0, m1, 3, 1, 0, 0)  // 72-75
    QIR_SHA1_STEP(e1, e0, m3, m0, m1, m2, 3, 0, 0, 0)  // 76-79
#undef QIR_SHA1_STEP

    e0 = _mm_sha1nexte_epu32(e0, e0Save);
    // E was handled just above: sha1nexte derived it from the old A and added the saved E in one
    // step, leaving the lower lanes zero for the next block.
    abcd = _mm_add_epi32(abcd, abcdSave);
    data += 64;
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

QIR_SHA_TARGET void Sha256BlocksCpu(uint32_t state[8], const unsigned char* data, size_t blocks) {
  // Swaps bytes within each word but keeps the word order, unlike the SHA-1 mask.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);        // CDAB
  s1 = _mm_shuffle_epi32(s1, 0x1B);          // EFGH
  // Must come before the blend, which overwrites the EFGH that both results need.
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);  // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);       // CDGH
  const __m128i* k = reinterpret_cast<const __m128i*>(sha256_k);

  while (blocks--) {
    const __m128i s0Save = s0;
    const __m128i s1Save = s1;
    __m128i msg;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);

// Each sha256rnds2 does two rounds with the low two sums, so 0x0E brings down the upper two for
// the second call. The old ABEF becomes the new CDGH, which is why s1 and s0 swap roles and are
// back in place after both calls. For g = 3, alignr picks words 9 to 12, the i - 7 terms of words
// 16 to 19, and msg2 completes these in m[0]. It has to read m[(g + 3) & 3] before msg1 changes
// it.
#define QIR_SHA256_ROUNDS(g)                                             \
  msg = _mm_add_epi32(m[(g)&3], _mm_loadu_si128(k + (g)));               \
  s1 = _mm_sha256rnds2_epu32(s1, s0, msg);                               \
  if ((g) >= 3 && (g) <= 14) {                                           \
    tmp = _mm_alignr_epi8(m[(g)&3], m[((g) + 3) & 3], 4);                \
    m[((g) + 1) & 3] = _mm_add_epi32(m[((g) + 1) & 3], tmp);             \
    m[((g) + 1) & 3] = _mm_sha256msg2_epu32(m[((g) + 1) & 3], m[(g)&3]); \
  }                                                                      \
  msg = _mm_shuffle_epi32(msg, 0x0E);                                    \
  s0 = _mm_sha256rnds2_epu32(s0, s1, msg);                               \
  if ((g) >= 1 && (g) <= 12) m[((g) + 3) & 3] = _mm_sha256msg1_epu32(m[((g) + 3) & 3], m[(g)&3]);

    // With a literal g the range tests are settled at compile time.
    QIR_SHA256_ROUNDS(0)
    QIR_SHA256_ROUNDS(1)
    QIR_SHA256_ROUNDS(2)
    QIR_SHA256_ROUNDS(3)
    QIR_SHA256_ROUNDS(4)
    QIR_SHA256_ROUNDS(5)
    QIR_SHA256_ROUNDS(6)
    QIR_SHA256_ROUNDS(7)
    QIR_SHA256_ROUNDS(8)
    QIR_SHA256_ROUNDS(9)
    QIR_SHA256_ROUNDS(10)
    QIR_SHA256_ROUNDS(11)
    QIR_SHA256_ROUNDS(12)
    QIR_SHA256_ROUNDS(13)
    QIR_SHA256_ROUNDS(14)
    QIR_SHA256_ROUNDS(15)
#undef QIR_SHA256_ROUNDS

    s0 = _mm_add_epi32(s0, s0Save);
    s1 = _mm_add_epi32(s1, s1Save);
    data += 64;
  }
  tmp = _mm_shuffle_epi32(s0, 0x1B);    // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);     // DCHG
  // Must read DCHG before the next line replaces s1.
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);  // DCBA
  s1 = _mm_alignr_epi8(s1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), s1);
}

}  // namespace qir::crypto::detail

#endif
