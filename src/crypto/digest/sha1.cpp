// SHA-1: the portable block function, the choice of the processor's one, and
// the context functions.
#include "crypto/digest/sha1.h"

#include <cstring>

#include "digest/digest_internal.h"

using namespace qir::crypto::detail;

namespace qir::crypto::detail {

// Hashes a byte stream with SHA-1. After sha1_init, sha1_compute gathers input in the context's
// buffer and sends whole 64-byte blocks through Sha1Blocks; sha1_flush pads what is left, and
// sha1_get_signature writes out the digest. The calls must come in that order, and a finished
// context needs sha1_init again, since the flush resets the buffered count but not the chaining
// words or the block count.
void Sha1BlocksPortable(uint32_t state[5], const unsigned char* data, size_t blocks) {
  uint32_t a, b, c, d, e, w[16];
  while (blocks--) {
    a = state[0];
    b = state[1];
    c = state[2];
    d = state[3];
    e = state[4];
#define W0(i) (w[i] = Load32BE(data + 4 * (i)))
// The 16 words form a ring, so index i + 13 stands for word i - 3, i + 8 for i - 8 and i + 2 for i
// - 14. Word 16 comes from w[13], w[8], w[2] and w[0], and replaces w[0].
#define WN(i) (w[(i)&15] = Rol32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define R(v, wv, f, k, a, b, c, d, e)    \
  do {                                   \
    e += Rol32(a, 5) + (f) + (k) + (wv); \
    b = Rol32(b, 30);                    \
  } while (0)
#define F1(b, c, d) (d ^ (b & (c ^ d)))
#define F2(b, c, d) (b ^ c ^ d)
#define F3(b, c, d) ((b & c) | (d & (b | c)))
#define R0(i, a, b, c, d, e) R(i, W0(i), F1(b, c, d), 0x5A827999u, a, b, c, d, e)
#define R1(i, a, b, c, d, e) R(i, WN(i), F1(b, c, d), 0x5A827999u, a, b, c, d, e)
#define R2(i, a, b, c, d, e) R(i, WN(i), F2(b, c, d), 0x6ED9EBA1u, a, b, c, d, e)
#define R3(i, a, b, c, d, e) R(i, WN(i), F3(b, c, d), 0x8F1BBCDCu, a, b, c, d, e)
#define R4(i, a, b, c, d, e) R(i, WN(i), F2(b, c, d), 0xCA62C1D6u, a, b, c, d, e)
#define FIVE(RX, i)         \
  RX(i, a, b, c, d, e);     \
  RX(i + 1, e, a, b, c, d); \
  RX(i + 2, d, e, a, b, c); \
  RX(i + 3, c, d, e, a, b); \
  RX(i + 4, b, c, d, e, a)
    FIVE(R0, 0);
    FIVE(R0, 5);
    FIVE(R0, 10);
    // Round 15 loads the last message word; rounds 16 to 19 keep F1 but take expanded words, so
    // this group cannot go through FIVE.
    R0(15, a, b, c, d, e);
    R1(16, e, a, b, c, d);
    R1(17, d, e, a, b, c);
    R1(18, c, d, e, a, b);
    R1(19, b, c, d, e, a);
    FIVE(R2, 20);
    FIVE(R2, 25);
    FIVE(R2, 30);
    FIVE(R2, 35);
    FIVE(R3, 40);
    FIVE(R3, 45);
    FIVE(R3, 50);
    FIVE(R3, 55);
    FIVE(R4, 60);
    FIVE(R4, 65);
    FIVE(R4, 70);
    FIVE(R4, 75);
#undef W0
#undef WN
#undef R
#undef F1
#undef F2
#undef F3
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4
#undef FIVE
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    data += 64;
  }
}

}  // namespace qir::crypto::detail

namespace {

void Sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  if (blocks == 0) return;
#ifdef QIR_HAVE_CPU_SHA
  if (UseCpuSha()) {
    Sha1BlocksCpu(state, data, blocks);
    return;
  }
#endif
  Sha1BlocksPortable(state, data, blocks);
}

}  // namespace

void sha1_init(sha1_data_struct* ctx) {
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xEFCDAB89u;
  ctx->h[2] = 0x98BADCFEu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xC3D2E1F0u;
  ctx->buffered = 0;
  ctx->blocks = 0;
}

// Moves data past the whole blocks and cuts length to the remainder, which the caller has to
// buffer.
void sha1_block(sha1_data_struct* ctx, const unsigned char*& data, unsigned long& length) {
  const unsigned long n = length / 64;
  Sha1Blocks(ctx->h, data, n);
  data += n * 64;
  length %= 64;
  ctx->blocks += n;
}

// With 60 bytes buffered and 200 more, 4 bytes complete the buffer for one block, three blocks run
// straight from data and the last 4 bytes are kept.
void sha1_compute(sha1_data_struct* ctx, const unsigned char* data, unsigned long length) {
  if (length == 0) return;
  const unsigned long room = 64 - static_cast<unsigned long>(ctx->buffered);
  const unsigned long take = length < room ? length : room;
  std::memcpy(ctx->buffer + ctx->buffered, data, take);
  if (ctx->buffered + take < 64) {
    ctx->buffered += take;
    return;
  }
  Sha1Blocks(ctx->h, ctx->buffer, 1);
  ctx->blocks += 1;
  data += take;
  length -= take;
  sha1_block(ctx, data, length);
  if (length) std::memcpy(ctx->buffer, data, length);
  ctx->buffered = length;
}

void sha1_flush(sha1_data_struct* ctx) {
  unsigned char work[128];
  const size_t n = static_cast<size_t>(ctx->buffered);
  std::memcpy(work, ctx->buffer, n);
  work[n] = 0x80;
  const uint64_t bits = ctx->blocks * 512 + uint64_t(n) * 8;
  // The 0x80 byte and the length take 9 bytes: 55 buffered bytes still fit one block, 56 need a
  // second.
  if (n < 56) {
    std::memset(work + n + 1, 0, 56 - n - 1);
    Store64BE(work + 56, bits);
    Sha1Blocks(ctx->h, work, 1);
  } else {
    std::memset(work + n + 1, 0, 120 - n - 1);
    Store64BE(work + 120, bits);
    Sha1Blocks(ctx->h, work, 2);
  }
  ctx->buffered = 0;
}

// Returns a pointer into the context, so copy the digest before sha1_compute writes to the buffer
// again.
unsigned char* sha1_get_signature(sha1_data_struct* ctx) {
  for (int i = 0; i < 5; ++i) Store32BE(ctx->buffer + 4 * i, ctx->h[i]);
  return ctx->buffer;
}

// Works on the low 32 bits: 0x11223344 becomes 0x44332211.
unsigned long bswap(unsigned long value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return static_cast<unsigned long>((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}
