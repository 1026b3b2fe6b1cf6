// MD2 (RFC 1319): the block transform with its checksum, and the context
// functions.
#include "crypto/digest/md2.h"

#include <cstring>

const unsigned char MD2_PI_SUBST[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// Mixes one 16-byte block into the state and, separately, into the running checksum. The work area
// holds the state, the block and the XOR of the two; after 18 passes its first 16 bytes become the
// new state.
void md2_block_transform(unsigned char* state, unsigned char* checksum, const unsigned char* block) {
  unsigned char x[48];
  for (int i = 0; i < 16; ++i) {
    x[i] = state[i];
    x[16 + i] = block[i];
    x[32 + i] = static_cast<unsigned char>(state[i] ^ block[i]);
  }
  unsigned t = 0;
  for (int round = 0; round < 18; ++round) {
    // t takes each freshly changed byte and selects the substitution for the next one, so a change
    // spreads along all 48 bytes and into the next pass. It stays within 0 to 255, as the table
    // index requires.
    for (int k = 0; k < 48; ++k) t = x[k] ^= MD2_PI_SUBST[t];
    t = (t + round) & 0xFF;
  }
  std::memcpy(state, x, 16);
  // The chain starts from the last checksum byte left by the previous block, which makes the
  // checksum depend on block order.
  unsigned l = checksum[15];
  for (int j = 0; j < 16; ++j) l = checksum[j] ^= MD2_PI_SUBST[block[j] ^ l];
}

int md2_init(md2_ctx* ctx) {
  if (!ctx) return 1;
  std::memset(ctx->state, 0, sizeof ctx->state);
  std::memset(ctx->checksum, 0, sizeof ctx->checksum);
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->count = 0;
  return 0;
}

// Between calls count stays within 0 to 15, because a full buffer is transformed at once. With 10
// bytes waiting and 20 arriving, 6 complete a block and 14 remain.
void md2_update(md2_ctx* ctx, const unsigned char* data, unsigned long length) {
  while (length > 0) {
    unsigned long take = 16 - ctx->count;
    if (take > length) take = length;
    std::memcpy(ctx->buffer + ctx->count, data, take);
    ctx->count += static_cast<uint32_t>(take);
    data += take;
    length -= take;
    if (ctx->count == 16) {
      md2_block_transform(ctx->state, ctx->checksum, ctx->buffer);
      ctx->count = 0;
    }
  }
}

// Returns 1 for a null pointer and 2 for an output under 16 bytes, in both cases before the
// context changes.
int md2_final(md2_ctx* ctx, unsigned char* out, unsigned long outSize) {
  if (!ctx || !out) return 1;
  if (outSize < 16) return 2;
  // Padding is always added, 1 to 16 bytes that each hold the pad length: 13 waiting bytes get
  // three bytes of 3, and an empty buffer gets sixteen of 16.
  const unsigned pad = 16 - ctx->count;
  unsigned char padding[16];
  std::memset(padding, static_cast<int>(pad), pad);
  md2_update(ctx, padding, pad);
  unsigned char sum[16];
  std::memcpy(sum, ctx->checksum, 16);
  // The padding has just emptied the buffer, so the checksum goes through as exactly one more
  // block.
  md2_update(ctx, sum, 16);
  std::memcpy(out, ctx->state, 16);
  return 0;
}
