// MD5 (RFC 1321) over a caller-owned context.
#pragma once

#include <cstdint>

struct md5_ctx {
  uint32_t state[4];
  uint32_t count_lo;  // message length in bits, low word
  uint32_t count_hi;  // high word
  unsigned char buffer[64];
};

int md5_init(md5_ctx* ctx);
int md5_init(md5_ctx* ctx, const void* state);
void md5_update(md5_ctx* ctx, const unsigned char* data, unsigned long length);
int md5_final(md5_ctx* ctx, unsigned char* out, unsigned long outSize);
void md5_append(md5_ctx* ctx, const unsigned char* data, int length);
void md5_finish(md5_ctx* ctx, unsigned char* out);
void md5_block_transform(unsigned int* state, const unsigned char* block);
