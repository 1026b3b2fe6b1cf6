// OpenPGP packet framing: multiprecision integers, packet headers and subpacket headers.
#include "crypto/pgp/pgp.h"

#include <cstdlib>
#include <cstring>

#include "crypto/digest/hash_algorithm.h"
#include "crypto/stream.h"
#include "pgp/pgp_internal.h"

using namespace qir::crypto::detail;

// ---------------------------------------------------------------------------
// Declared lengths

namespace qir::crypto::detail {

// Reads count octets into a new malloc block behind offset octets that are left unfilled for the
// caller. On success the caller owns the block and frees it with std::free; on failure *block
// stays null and nothing is left to free.
int ReadDeclaredLength(IBinaryInputStream* s, size_t offset, size_t count, uint8_t** block) {
  constexpr size_t kStep = 4096;
  *block = nullptr;
  // The first allocation is capped at kStep, so a large declared count costs memory only as its
  // octets arrive. A count of 10000 grows the block through 4096, 8192 and 10000.
  size_t capacity = count < kStep ? count : kStep;
  uint8_t* p = static_cast<uint8_t*>(std::malloc(offset + capacity ? offset + capacity : 1));
  if (!p) return kPGPNoMemory;
  size_t got = 0;
  while (got < count) {
    if (got == capacity) {
      // Comparing with count - capacity avoids overflow in the doubling, and the last step lands
      // exactly on count.
      capacity = capacity > count - capacity ? count : 2 * capacity;
      uint8_t* grown = static_cast<uint8_t*>(std::realloc(p, offset + capacity));
      // A failed realloc leaves the old block allocated, so it must be freed here.
      if (!grown) {
        std::free(p);
        return kPGPNoMemory;
      }
      p = grown;
    }
    int r = ReadExact(s, p + offset + got, capacity - got);
    if (r) {
      std::free(p);
      return r;
    }
    got = capacity;
  }
  *block = p;
  return kPGPOk;
}

}  // namespace qir::crypto::detail

// ---------------------------------------------------------------------------
// Numbers

PGPMultiPrecisionInteger::PGPMultiPrecisionInteger() : m_bits(0), m_octets(nullptr), m_owned(false) {}

PGPMultiPrecisionInteger::~PGPMultiPrecisionInteger() { Deinitialize(); }

void PGPMultiPrecisionInteger::Deinitialize() {
  if (m_owned) std::free(m_octets);
  m_octets = nullptr;
  m_owned = false;
  m_bits = 0;
}

// Borrows the octets without copying them, so the caller must keep them alive while this number
// uses them.
void PGPMultiPrecisionInteger::SetNumber(uint16_t bits, const uint8_t* octets) {
  Deinitialize();
  m_bits = bits;
  m_octets = const_cast<uint8_t*>(octets);
  m_owned = false;
}

bool PGPMultiPrecisionInteger::Initialize(uint16_t bits, size_t* size) {
  Deinitialize();
  size_t n = (size_t(bits) + 7) / 8;
  if (size) *size = n;
  m_bits = bits;
  if (n == 0) return true;
  m_octets = static_cast<uint8_t*>(std::malloc(n));
  if (!m_octets) {
    m_bits = 0;
    return false;
  }
  m_owned = true;
  return true;
}

bool PGPMultiPrecisionInteger::CopyFrom(const PGPMultiPrecisionInteger& other) {
  // Without this test, Initialize would free the very octets about to be copied.
  if (this == &other) return true;
  size_t n = 0;
  if (!other.m_octets) {
    Deinitialize();
    m_bits = other.m_bits;
    return true;
  }
  if (!Initialize(other.m_bits, &n)) return false;
  if (n) std::memcpy(m_octets, other.m_octets, n);
  return true;
}

int PGPMultiPrecisionInteger::Parse(IBinaryInputStream* stream) {
  if (!stream) return kPGPNullArgument;
  Deinitialize();
  uint16_t bits = 0;
  if (stream->Read16be(&bits) != 0) return kPGPMalformed;
  const size_t n = (size_t(bits) + 7) / 8;
  // A zero-bit number is accepted but has no octets, so Hash later refuses it.
  if (n == 0) {
    m_bits = bits;
    return kPGPOk;
  }
  uint8_t* octets = nullptr;
  // The members are set after the whole value has arrived; a short read leaves this number empty.
  int r = ReadDeclaredLength(stream, 0, n, &octets);
  if (r) return r;
  m_octets = octets;
  m_owned = true;
  m_bits = bits;
  return kPGPOk;
}

int PGPMultiPrecisionInteger::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (!m_octets) return kPGPMalformed;
  uint8_t len[2] = {uint8_t(m_bits >> 8), uint8_t(m_bits)};
  Feed(hash, len, 2);
  Feed(hash, m_octets, SizeInBytes());
  return kPGPOk;
}

// ---------------------------------------------------------------------------
// Packet headers and subpackets

int PGPPacket::ParseHeader(IBinaryInputStream* stream) {
  if (!stream) return kPGPNullArgument;
  uint8_t ctb = 0;
  if (stream->Read8(&ctb) != 0) return kPGPUnusable;
  if (!(ctb & 0x80)) return kPGPBadHeader;
  // Bit 6 selects the new format, with the tag in the low six bits: 0xcb gives tag 11.
  if (ctb & 0x40) {
    newFormat = true;
    tag = ctb & 0x3f;
    uint8_t o1 = 0;
    if (stream->Read8(&o1) != 0) return kPGPMalformed;
    if (o1 < 192) {
      bodyLength = o1;
      headerLength = 2;
    } else if (o1 <= 223) {
      uint8_t o2 = 0;
      if (stream->Read8(&o2) != 0) return kPGPMalformed;
      // Two-octet lengths continue where one octet stops: 192, 0 gives 192, and 223, 255 gives 31
      // * 256 + 255 + 192 = 8383.
      bodyLength = ((uint32_t(o1) - 192) << 8) + o2 + 192;
      headerLength = 3;
    } else if (o1 < 255) {
      return kPGPUnsupportedLength;
    } else {
      uint32_t len = 0;
      if (stream->Read32be(&len) != 0) return kPGPMalformed;
      bodyLength = len;
      headerLength = 6;
    }
    return kPGPOk;
  }
  newFormat = false;
  // The old format keeps the tag in bits 2 to 5 and the length form in bits 0 and 1: 0x99 gives
  // tag 6 with a two-octet length.
  tag = (ctb >> 2) & 0x0f;
  switch (ctb & 3) {
    case 0: {
      uint8_t l = 0;
      if (stream->Read8(&l) != 0) return kPGPMalformed;
      bodyLength = l;
      headerLength = 2;
      break;
    }
    case 1: {
      uint16_t l = 0;
      if (stream->Read16be(&l) != 0) return kPGPMalformed;
      bodyLength = l;
      headerLength = 3;
      break;
    }
    case 2: {
      uint32_t l = 0;
      if (stream->Read32be(&l) != 0) return kPGPMalformed;
      bodyLength = l;
      headerLength = 5;
      break;
    }
    // Form 3 declares no length, so the end of the body could not be known.
    default: return kPGPUnsupportedLength;
  }
  return kPGPOk;
}

int PGPSubPacket::Parse(const uint8_t* octets, size_t size) {
  if (!octets) return kPGPNullArgument;
  if (size < 2) return kPGPMalformed;
  uint8_t o1 = octets[0];
  if (o1 < 192) {
    length = o1;
    headerLength = 2;
  } else if (o1 < 255) {
    // Each longer form checks size again before touching its extra octets.
    if (size < 3) return kPGPMalformed;
    length = ((uint64_t(o1) - 192) << 8) + octets[1] + 192;
    headerLength = 3;
  } else {
    if (size < 6) return kPGPMalformed;
    length = (uint64_t(octets[1]) << 24) | (uint64_t(octets[2]) << 16) | (uint64_t(octets[3]) << 8) |
             octets[4];
    headerLength = 6;
  }
  // headerLength counts the type octet as well as the length octets, so the type is the header's
  // last octet.
  type = octets[headerLength - 1];
  return kPGPOk;
}
