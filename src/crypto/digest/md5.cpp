// MD5 (RFC 1321): the block function and the context functions.
#include "crypto/digest/md5.h"

#include <cstring>

namespace {

// n must lie within 1 to 31, since shifting a 32-bit value by 32 is undefined; the steps below use
// 4 to 23.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Copying through memcpy allows any alignment of p. The bytes 01 02 03 04 load as 0x04030201.
inline uint32_t Load32LE(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // the host is little-endian, the byte order MD5 uses
  return v;
}

// Runs the compression over consecutive 64-byte blocks, carrying the state from one to the next;
// with zero blocks the state is unchanged.
void Blocks(uint32_t* state, const unsigned char* p, size_t blocks) {
  while (blocks--) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// The result lands in the first word argument. The calls rotate the names a, d, c, b instead of
// moving values between variables, so the argument order of each line matters.
#define STEP(f, a, b, c, d, xk, s, t) a = b + Rol(a + f(b, c, d) + (xk) + (t), s)
// Picks the bits of y where x is set and those of z elsewhere, without needing a NOT.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is set, y elsewhere.
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
    STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    STEP(F, b, c, d, a, x[15], 22, 0x49b40821);
    // The second round reads word (5i + 1) mod 16 at step i: 1, 6, 11, 0 and so on.
    STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);
    // The third round reads word (3i + 5) mod 16: 5, 8, 11, 14 and so on.
    STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);
    // The fourth round reads word 7i mod 16: 0, 7, 14, 5 and so on.
    STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);
#undef STEP
#undef F
#undef G
#undef H
#undef I
    // The state from before the block is added back in, as MD5 requires; without this the steps
    // could be run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    p += 64;
  }
}

}  // namespace

// Compresses one 64-byte block only; counting and padding are left to the caller.
void md5_block_transform(unsigned int* state, const unsigned char* block) { Blocks(state, block, 1); }

int md5_init(md5_ctx* ctx) {
  static const uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  return md5_init(ctx, kInit);
}

// Starts from 16 bytes of state given by the caller, in host word order. The bit count starts at
// 0, so data hashed earlier to reach that state is not included in the final length.
int md5_init(md5_ctx* ctx, const void* state) {
  if (!ctx) return 1;
  std::memcpy(ctx->state, state, sizeof ctx->state);
  ctx->count_lo = ctx->count_hi = 0;
  return 0;
}

void md5_update(md5_ctx* ctx, const unsigned char* data, unsigned long length) {
  if (length == 0) return;
  // The count is in bits, so the bytes waiting in the buffer follow from it: after 70 bytes it is
  // 560, and the index is 6.
  const size_t index = (ctx->count_lo >> 3) & 63;
  // The bit count is kept modulo 2^64 in full, so one call of 4 GiB or more
  // is counted exactly.
  uint64_t bits = (uint64_t(ctx->count_hi) << 32) | ctx->count_lo;
  bits += uint64_t(length) << 3;
  ctx->count_lo = static_cast<uint32_t>(bits);
  ctx->count_hi = static_cast<uint32_t>(bits >> 32);

  const size_t room = 64 - index;
  if (length < room) {
    std::memcpy(ctx->buffer + index, data, length);
    return;
  }
  // The buffer is compressed as soon as it fills, so it never holds 64 bytes between calls. With 6
  // waiting and 200 arriving, 58 complete the block, two blocks are read straight from data, and
  // 14 are stored.
  std::memcpy(ctx->buffer + index, data, room);
  Blocks(ctx->state, ctx->buffer, 1);
  data += room;
  length -= room;
  const size_t blocks = length / 64;
  Blocks(ctx->state, data, blocks);
  std::memcpy(ctx->buffer, data + blocks * 64, length % 64);
}

int md5_final(md5_ctx* ctx, unsigned char* out, unsigned long outSize) {
  if (!ctx || !out) return 1;
  if (outSize < 16) return 2;
  unsigned char bits[8];
  // The length is saved before padding, because the md5_update calls below advance the count.
  std::memcpy(bits, &ctx->count_lo, 4);
  std::memcpy(bits + 4, &ctx->count_hi, 4);
  static const unsigned char kPad[64] = {0x80};
  const size_t index = (ctx->count_lo >> 3) & 63;
  // Pads to 56 bytes within a block, leaving 8 for the length, and always adds at least the 0x80
  // byte. Index 55 needs 1 byte, while 56 needs 64, the whole of kPad.
  const size_t padLen = index < 56 ? 56 - index : 120 - index;
  md5_update(ctx, kPad, padLen);
  md5_update(ctx, bits, 8);
  std::memcpy(out, ctx->state, 16);
  return 0;
}

// A zero or negative length adds nothing; the test keeps a negative value from turning into a huge
// unsigned one.
void md5_append(md5_ctx* ctx, const unsigned char* data, int length) {
  if (length > 0) md5_update(ctx, data, static_cast<unsigned long>(length));
}

// out must have room for 16 bytes, the size promised to md5_final here.
void md5_finish(md5_ctx* ctx, unsigned char* out) { md5_final(ctx, out, 16); }
