// Packet tags and small helpers shared by the OpenPGP packet, key, signature and walk files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/digest/hash_algorithm.h"
#include "crypto/pgp/pgp.h"
#include "crypto/stream.h"

namespace qir::crypto::detail {

enum {
  kTagSignature = 2,
  kTagOnePass = 4,
  kTagPublicKey = 6,
  kTagLiteral = 11,
  kTagUserId = 13,
  kTagExtension = 15
};

// Signature types of a signed document.
enum { kSigBinary = 0x00, kSigText = 0x01 };

// Reads exactly count octets; 15 when fewer arrive, the stream's code when it fails.
inline int ReadExact(IBinaryInputStream* s, void* buffer, size_t count) {
  size_t got = 0;
  int r = s->Read(buffer, count, &got);
  if (r) return r;
  return got == count ? 0 : kPGPMalformed;
}

// Reads exactly count octets, a length the input declared, into a block
// from malloc, placed offset octets into the block (room for a header the
// caller fills). The block grows with the octets that arrive, so a length
// the input does not hold costs at most one step beyond what was read. On
// success *block owns the octets; on failure it is null: 8 when memory runs
// out, 15 when fewer octets arrive, the stream's code when it fails.
int ReadDeclaredLength(IBinaryInputStream* s, size_t offset, size_t count, uint8_t** block);

inline void Put32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline void Feed(HashAlgorithm* h, const uint8_t* p, size_t n) {
  if (n) h->TransformBlock(p, 0, static_cast<unsigned long>(n));
}

}  // namespace qir::crypto::detail
