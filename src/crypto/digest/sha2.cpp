// SHA-224/256 and SHA-384/512: the portable block functions, the choice of the
// processor's ones, the context functions and the one-shot digests.
#include "crypto/digest/sha2.h"

#include <cstring>

#include "platform/contract_check.h"
#include "digest/digest_internal.h"

using namespace qir::crypto::detail;

// Computes the four SHA-2 digests with two engines, one on 32-bit words and 64-byte blocks, one on
// 64-bit words and 128-byte blocks. An init function loads the start values, Update buffers
// partial input and passes whole blocks to sha256_block or sha512_block, and a final function
// pads, runs the last blocks and writes as many state words as the digest needs. The context
// carries the state words, the bytes already compressed (total) and the bytes waiting (buffered),
// so the calls must run init, update, final. The one-shot functions do this on a local context.
const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Indexed by round number. The AVX2 schedule reads this table too, so order and length must suit
// both block functions.
const uint64_t sha512_k[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

namespace {

const uint32_t kSha224H0[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t kSha256H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// Declared unsigned long long to match the parameter of sha512_common_init: where uint64_t is
// unsigned long, a pointer to it would not convert, though the sizes agree.
const unsigned long long kSha384H0[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                         0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                         0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const unsigned long long kSha512H0[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                         0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                         0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

}  // namespace

// Shared by the SHA-256 and SHA-512 block functions below, which differ in
// word size, constants and rotations: each defines its own RND, S0, S1, s0
// and s1 around these. WX extends the message schedule in place; EIGHT is
// eight rounds with the working variables rotated by renaming.
#define WX(i) (w[(i)&15] += s1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + s0(w[((i) + 1) & 15]))
// After eight rounds the names are back where they began, so groups can follow one another without
// moving values. x and y swap roles each round: the a ^ b stored by one round is the b ^ c of the
// next. W is the name of a macro, which lets the same text load words at first and expand them
// later. WX changes w, so a round must evaluate its word argument exactly once.
#define EIGHT(W, i)                                   \
  RND(a, b, c, d, e, f, g, h, i, W(i), x, y);         \
  RND(h, a, b, c, d, e, f, g, i + 1, W(i + 1), y, x); \
  RND(g, h, a, b, c, d, e, f, i + 2, W(i + 2), x, y); \
  RND(f, g, h, a, b, c, d, e, i + 3, W(i + 3), y, x); \
  RND(e, f, g, h, a, b, c, d, i + 4, W(i + 4), x, y); \
  RND(d, e, f, g, h, a, b, c, i + 5, W(i + 5), y, x); \
  RND(c, d, e, f, g, h, a, b, i + 6, W(i + 6), x, y); \
  RND(b, c, d, e, f, g, h, a, i + 7, W(i + 7), y, x)

namespace qir::crypto::detail {

void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks) {
  uint32_t w[16];
  while (blocks--) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Majority is computed as b ^ ((a ^ b) & (b ^ c)); for bits 1, 0, 1 that is 0 ^ (1 & 1) = 1. x
    // has to start as b ^ c for the first round, while y is written before it is read.
    uint32_t x = b ^ c, y = 0;
#define S0(x) (Ror32(x, 2) ^ Ror32(x, 13) ^ Ror32(x, 22))
#define S1(x) (Ror32(x, 6) ^ Ror32(x, 11) ^ Ror32(x, 25))
// The lower-case pair works on schedule words and ends in a plain shift, where the upper-case pair
// rotates three times.
#define s0(x) (Ror32(x, 7) ^ Ror32(x, 18) ^ ((x) >> 3))
#define s1(x) (Ror32(x, 17) ^ Ror32(x, 19) ^ ((x) >> 10))
// Takes the bit of y where x is 1 and the bit of z where x is 0. It stays defined until the end of
// Sha512BlocksPortable.
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Maj through the a ^ b that the next round reuses as its b ^ c (see the
// SHA-512 rounds below).
#define RND(a, b, c, d, e, f, g, h, i, wv, x, y)   \
  do {                                             \
    h += S1(e) + CH(e, f, g) + sha256_k[i] + (wv); \
    d += h;                                        \
    y = a ^ b;                                     \
    h += S0(a) + (b ^ (y & x));                    \
  } while (0)
// The word is stored as well as used, because rounds 16 and up build on it.
#define WL(i) (w[i] = Load32BE(data + 4 * (i)))
    EIGHT(WL, 0);
    EIGHT(WL, 8);
    // From here w[i & 15] still holds word i - 16, and WX adds the other three terms to it. Word
    // 16 is w[0] + s1(w[14]) + w[9] + s0(w[1]), written back to w[0]; the rounds must therefore
    // run in ascending order.
    EIGHT(WX, 16);
    EIGHT(WX, 24);
    EIGHT(WX, 32);
    EIGHT(WX, 40);
    EIGHT(WX, 48);
    EIGHT(WX, 56);
#undef WL
#undef RND
#undef S0
#undef S1
#undef s0
#undef s1
    // Sixty-four rounds are eight full turns of the names, so a to h line up with state[0] to
    // state[7] again.
    AddState(state, a, b, c, d, e, f, g, h);
    data += 64;
  }
}

}  // namespace qir::crypto::detail

// The portable block function; with AVX2 and BMI2, sha512_cpu.cpp has the
// one that sha512_block takes.
static void Sha512BlocksPortable(uint64_t state[8], const unsigned char* data, size_t blocks) {
  uint64_t w[16];
  while (blocks--) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t x = b ^ c, y = 0;
#define s0(x) (Ror64(x, 1) ^ Ror64(x, 8) ^ ((x) >> 7))
#define s1(x) (Ror64(x, 19) ^ Ror64(x, 61) ^ ((x) >> 6))
// Constant and message word go in as one sum, which lets the AVX2 code use the same round macro
// with sums it has prepared beforehand.
#define RND(a, b, c, d, e, f, g, h, i, wv, x, y) \
  QIR_SHA512_ROUND(a, b, c, d, e, f, g, h, sha512_k[i] + (wv), x, y)
#define WL(i) (w[i] = Load64BE(data + 8 * (i)))
    EIGHT(WL, 0);
    EIGHT(WL, 8);
    EIGHT(WX, 16);
    EIGHT(WX, 24);
    EIGHT(WX, 32);
    EIGHT(WX, 40);
    EIGHT(WX, 48);
    EIGHT(WX, 56);
    EIGHT(WX, 64);
    EIGHT(WX, 72);
#undef WL
#undef RND
#undef s0
#undef s1
#undef CH
#undef MAJ
    AddState(state, a, b, c, d, e, f, g, h);
    data += 128;
  }
}

#undef WX
#undef EIGHT

// Changes only the state words; total and buffered are left to the caller. Update may pass zero
// blocks, which return here before either implementation is chosen.
void sha256_block(sha256_ctx_t* ctx, const unsigned char* data, unsigned long blocks) {
  if (blocks == 0) return;
#ifdef QIR_HAVE_CPU_SHA
  if (UseCpuSha()) {
    Sha256BlocksCpu(ctx->h, data, blocks);
    return;
  }
#endif
  Sha256BlocksPortable(ctx->h, data, blocks);
}

// Tests for AVX2 rather than the SHA extensions, which serve SHA-1 and SHA-256 in this library.
void sha512_block(sha512_ctx_t* ctx, const unsigned char* data, unsigned long blocks) {
  if (blocks == 0) return;
#ifdef QIR_HAVE_CPU_SHA
  if (UseCpuAvx2()) {
    Sha512BlocksAvx2(ctx->h, data, blocks);
    return;
  }
#endif
  Sha512BlocksPortable(ctx->h, data, blocks);
}

// A null context is reported as 1, while a null h0 is a broken contract of the caller. The buffer
// keeps its old bytes; with buffered at 0 they are not read.
int sha256_common_init(sha256_ctx_t* ctx, const unsigned int* h0) {
  if (!ctx) return 1;
  QIR_CONTRACT(h0 != nullptr, "sha224_256_h0");
  for (int i = 0; i < 8; ++i) ctx->h[i] = h0[i];
  ctx->total = 0;
  ctx->buffered = 0;
  return 0;
}

int sha512_common_init(sha512_ctx_t* ctx, const unsigned long long* h0) {
  if (!ctx) return 1;
  QIR_CONTRACT(h0 != nullptr, "sha384_512_h0");
  for (int i = 0; i < 8; ++i) ctx->h[i] = h0[i];
  ctx->total = 0;
  ctx->buffered = 0;
  return 0;
}

// SHA-224 and SHA-256 share a context type, as do SHA-384 and SHA-512, so the compiler cannot
// catch a final function that does not match the init function.
int sha224_init(sha256_ctx_t* ctx) { return sha256_common_init(ctx, kSha224H0); }
int sha256_init(sha256_ctx_t* ctx) { return sha256_common_init(ctx, kSha256H0); }
int sha384_init(sha512_ctx_t* ctx) { return sha512_common_init(ctx, kSha384H0); }
int sha512_init(sha512_ctx_t* ctx) { return sha512_common_init(ctx, kSha512H0); }

namespace {

// Between calls the message length so far is total + buffered, and buffered stays below B. With B
// = 64, 50 bytes buffered and 150 more, 14 bytes complete the first block, two blocks run from
// data and 8 bytes remain: total grows by 192, and 192 + 8 = 200. A null data pointer gives 1 even
// when length is 0.
template <class Ctx, size_t B, void (*Block)(Ctx*, const unsigned char*, unsigned long)>
int Update(Ctx* ctx, const unsigned char* data, unsigned long length) {
  if (!ctx || !data) return 1;
  const size_t n = static_cast<size_t>(ctx->buffered);
  const size_t take = length < B - n ? length : B - n;
  std::memcpy(ctx->buffer + n, data, take);
  if (n + length < B) {
    ctx->buffered += length;
    return 0;
  }
  // The buffered block comes first, since its bytes precede the rest of data in the message.
  Block(ctx, ctx->buffer, 1);
  data += take;
  length -= take;
  const unsigned long blocks = length / B;
  Block(ctx, data, blocks);
  const size_t rest = length % B;
  // The remainder is less than a block, which leaves room for the 0x80 byte in the final function.
  std::memcpy(ctx->buffer, data + blocks * B, rest);
  ctx->buffered = rest;
  ctx->total += (blocks + 1) * B;
  return 0;
}

}  // namespace

int sha256_update(sha256_ctx_t* ctx, const unsigned char* data, unsigned long length) {
  return Update<sha256_ctx_t, 64, sha256_block>(ctx, data, length);
}

int sha512_update(sha512_ctx_t* ctx, const unsigned char* data, unsigned long length) {
  return Update<sha512_ctx_t, 128, sha512_block>(ctx, data, length);
}

// Both error returns come before the context is touched, so a caller told 2 can try again with a
// larger output. For eight words, 31 bytes are refused because 31 / 4 is 7; a larger output than
// needed is accepted and its tail left alone.
int sha256_common_final(sha256_ctx_t* ctx, unsigned char* out, unsigned long outSize, unsigned words) {
  if (!ctx || !out) return 1;
  if (outSize / 4 < words) return 2;
  const size_t n = static_cast<size_t>(ctx->buffered);
  const uint64_t bits = (ctx->total + n) * 8;
  // Padding needs 9 bytes, the 0x80 and a 64-bit length: 55 + 9 = 64 fits, 56 does not. It is
  // built in the context's buffer, which must therefore hold two blocks.
  const size_t blocks = n >= 56 ? 2 : 1;
  // The zeros go in first; clearing after the next line would wipe out the 0x80 byte.
  std::memset(ctx->buffer + n, 0, blocks * 64 - n);
  ctx->buffer[n] = 0x80;
  Store64BE(ctx->buffer + blocks * 64 - 8, bits);
  // total now holds bits instead of bytes, so the context needs an init before it can take another
  // message.
  ctx->total = bits;
  sha256_block(ctx, ctx->buffer, blocks);
  for (unsigned i = 0; i < words; ++i) Store32BE(out + 4 * i, ctx->h[i]);
  return 0;
}

int sha512_common_final(sha512_ctx_t* ctx, unsigned char* out, unsigned long outSize, unsigned words) {
  if (!ctx || !out) return 1;
  if (outSize / 8 < words) return 2;
  const size_t n = static_cast<size_t>(ctx->buffered);
  const uint64_t bits = (ctx->total + n) * 8;
  // SHA-512 reserves 16 bytes for the length, so the limit is 111 + 1 + 16 = 128.
  const size_t blocks = n >= 112 ? 2 : 1;
  std::memset(ctx->buffer + n, 0, blocks * 128 - n);
  ctx->buffer[n] = 0x80;
  // Fills the low half of the 16-byte length field; the high half keeps the zeros of the memset.
  Store64BE(ctx->buffer + blocks * 128 - 8, bits);
  ctx->total = bits;
  sha512_block(ctx, ctx->buffer, blocks);
  for (unsigned i = 0; i < words; ++i) Store64BE(out + 8 * i, ctx->h[i]);
  return 0;
}

// Seven of the eight state words make the 28-byte digest; the last one is dropped.
int sha224_final(sha256_ctx_t* ctx, unsigned char* out, unsigned long outSize) {
  return sha256_common_final(ctx, out, outSize, 7);
}
int sha256_final(sha256_ctx_t* ctx, unsigned char* out, unsigned long outSize) {
  return sha256_common_final(ctx, out, outSize, 8);
}
// Six 64-bit words, 48 bytes.
int sha384_final(sha512_ctx_t* ctx, unsigned char* out, unsigned long outSize) {
  return sha512_common_final(ctx, out, outSize, 6);
}
int sha512_final(sha512_ctx_t* ctx, unsigned char* out, unsigned long outSize) {
  return sha512_common_final(ctx, out, outSize, 8);
}

namespace {

// The results of Init and Upd can be ignored, as they fail on null pointers and none can reach
// them here. A null or short output is found by Final, after the data has been hashed. An empty
// message still needs a non-null data pointer.
template <class Ctx, int (*Init)(Ctx*), int (*Upd)(Ctx*, const unsigned char*, unsigned long),
          int (*Final)(Ctx*, unsigned char*, unsigned long)>
int OneShot(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize) {
  if (!data) return 1;
  Ctx ctx;
  Init(&ctx);
  Upd(&ctx, data, length);
  return Final(&ctx, out, outSize);
}

}  // namespace

int sha224(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize) {
  return OneShot<sha256_ctx_t, sha224_init, sha256_update, sha224_final>(data, length, out, outSize);
}
int sha256(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize) {
  return OneShot<sha256_ctx_t, sha256_init, sha256_update, sha256_final>(data, length, out, outSize);
}
int sha384(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize) {
  return OneShot<sha512_ctx_t, sha384_init, sha512_update, sha384_final>(data, length, out, outSize);
}
int sha512(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize) {
  return OneShot<sha512_ctx_t, sha512_init, sha512_update, sha512_final>(data, length, out, outSize);
}
