// SHA-1 (FIPS 180-4) over a caller-owned context.
// Order: sha1_init, any number of sha1_compute, one sha1_flush, then
// sha1_get_signature as often as wanted. A context is reused only after a new
// sha1_init.
#pragma once

#include <cstdint>

struct sha1_data_struct {
  uint32_t h[5];             // chaining words
  uint64_t buffered;         // pending input bytes, 0 to 63
  uint64_t blocks;           // 64-byte blocks hashed
  unsigned char buffer[64];  // pending input; the digest after sha1_get_signature
};

void sha1_init(sha1_data_struct* ctx);
void sha1_compute(sha1_data_struct* ctx, const unsigned char* data, unsigned long length);
void sha1_flush(sha1_data_struct* ctx);
// The 20-byte digest, written into the context's buffer; valid while the
// context lives and no other function is called on it.
unsigned char* sha1_get_signature(sha1_data_struct* ctx);
// Hashes every complete 64-byte block at data, advances data past them and
// leaves length modulo 64 in length.
void sha1_block(sha1_data_struct* ctx, const unsigned char*& data, unsigned long& length);
// The low 32 bits of value with their byte order reversed.
unsigned long bswap(unsigned long value);
