// SHA-224/256 and SHA-384/512 (FIPS 180-4) over caller-owned contexts.
// Results: 0 success, 1 null argument, 2 output too small.
#pragma once

#include <cstdint>

// Runs four hashes on two engines: SHA-224 shares the 32-bit context and block function with
// SHA-256, SHA-384 the 64-bit ones with SHA-512. Within a pair the starting h words and the digest
// length differ, so a context must be finished by the final that matches its init. Updates go
// between the two; the one-shot functions take the whole message at once.
struct sha256_ctx_t {
  uint64_t total;             // bytes hashed in complete blocks
  uint64_t buffered;          // pending bytes, 0 to 63
  // With 60 bytes pending, 0x80 and the 8-byte length make 69, too many for one 64-byte block.
  unsigned char buffer[128];  // pending input; two blocks for the final padding
  uint32_t h[8];
};

struct sha512_ctx_t {
  uint64_t total;
  uint64_t buffered;  // 0 to 127
  // The length field takes 16 bytes here, so padding spills into a second 128-byte block from 112
  // pending bytes on.
  unsigned char buffer[256];
  uint64_t h[8];
};

int sha224_init(sha256_ctx_t* ctx);
int sha256_init(sha256_ctx_t* ctx);
int sha384_init(sha512_ctx_t* ctx);
int sha512_init(sha512_ctx_t* ctx);
int sha256_common_init(sha256_ctx_t* ctx, const unsigned int* h0);
int sha512_common_init(sha512_ctx_t* ctx, const unsigned long long* h0);

int sha256_update(sha256_ctx_t* ctx, const unsigned char* data, unsigned long length);
int sha512_update(sha512_ctx_t* ctx, const unsigned char* data, unsigned long length);

int sha224_final(sha256_ctx_t* ctx, unsigned char* out, unsigned long outSize);
int sha256_final(sha256_ctx_t* ctx, unsigned char* out, unsigned long outSize);
int sha384_final(sha512_ctx_t* ctx, unsigned char* out, unsigned long outSize);
int sha512_final(sha512_ctx_t* ctx, unsigned char* out, unsigned long outSize);
int sha256_common_final(sha256_ctx_t* ctx, unsigned char* out, unsigned long outSize, unsigned words);
// Words are 8 bytes here: SHA-384's 48-byte digest is 6 of them, SHA-512's is all 8.
int sha512_common_final(sha512_ctx_t* ctx, unsigned char* out, unsigned long outSize, unsigned words);

void sha256_block(sha256_ctx_t* ctx, const unsigned char* data, unsigned long blocks);
void sha512_block(sha512_ctx_t* ctx, const unsigned char* data, unsigned long blocks);

int sha224(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize);
int sha256(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize);
int sha384(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize);
int sha512(const unsigned char* data, unsigned long length, unsigned char* out, unsigned long outSize);

extern const uint32_t sha256_k[64];
extern const uint64_t sha512_k[80];
