// The CRC-16 and CRC-32 tables, built at compile time, and the table-driven
// CRCs over them.
#include "crypto/digest/crc.h"

namespace {

// Each entry is the effect of one top byte pushed through eight left shifts. Bits above 15 may
// pile up in c, since the test looks at bit 15 alone and the final mask drops them. For i = 1,
// seven shifts give 0x8000 and the eighth gives 0x1021.
struct Crc16Table {
  uint16_t t[256];
  constexpr Crc16Table() : t() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i << 8;
      for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
      t[i] = static_cast<uint16_t>(c & 0xFFFF);
    }
  }
};

// The mirrored form, shifting right with the low bit first: entry 128 reaches 1 after seven shifts
// and ends as 0xEDB88320.
struct Crc32Table {
  uint32_t t[256];
  constexpr Crc32Table() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? ((c >> 1) ^ 0xEDB88320u) : (c >> 1);
      t[i] = c;
    }
  }
};

constexpr Crc16Table kCrc16;
constexpr Crc32Table kCrc32;

}  // namespace


const uint16_t crc16tab[256] = {
#define R(i) kCrc16.t[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)};
#undef R
// R8 and R64 expand R where they are used, so redefining R alone makes them list the other table.
#define R(i) kCrc32.t[i]
const uint32_t crc32tab[256] = {R64(0), R64(64), R64(128), R64(192)};
#undef R
#undef R8
#undef R64

unsigned short c_crc16(const void* data, unsigned long length, unsigned short crc) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned c = crc;
  for (unsigned long i = 0; i < length; ++i) c = ((c << 8) ^ crc16tab[((c >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
  return static_cast<unsigned short>(c);
}

// The register is inverted on entry and exit, so passing an earlier result as crc continues that
// CRC over the next piece.
unsigned int c_crc32(const void* data, unsigned long length, unsigned int crc) {
  if (length == 0) return crc;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
  for (unsigned long i = 0; i < length; ++i) c = crc32tab[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The first half feeds the high word and the rest the low word; 5 bytes split into 2 and 3. The
// split depends on the length of each call, so hashing data in pieces differs from hashing it at
// once.
unsigned long long double_crc32(const void* data, unsigned long length, unsigned long long start) {
  if (length == 0) return start;
  const unsigned long h = length / 2;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned int hi = c_crc32(p, h, static_cast<unsigned int>(start >> 32));
  const unsigned int lo = c_crc32(p + h, length - h, static_cast<unsigned int>(start));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}
