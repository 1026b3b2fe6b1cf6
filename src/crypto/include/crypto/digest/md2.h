// MD2 (RFC 1319) over a caller-owned context.
#pragma once

#include <cstdint>

// Carries a message through MD2 in 16-byte blocks: each block updates both state and checksum,
// while buffer keeps the tail that does not yet fill one.
struct md2_ctx {
  unsigned char state[16];
  unsigned char checksum[16];
  unsigned char buffer[16];
  uint32_t count;  // pending bytes, 0 to 15
};

int md2_init(md2_ctx* ctx);
void md2_update(md2_ctx* ctx, const unsigned char* data, unsigned long length);
int md2_final(md2_ctx* ctx, unsigned char* out, unsigned long outSize);
void md2_block_transform(unsigned char* state, unsigned char* checksum, const unsigned char* block);

extern const unsigned char MD2_PI_SUBST[256];
