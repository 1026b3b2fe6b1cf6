// The ZIP stream cipher over zlib's CRC-32 table.
#include "archive/zip_cipher.h"

#include <zlib.h>

#include <chrono>
#include <random>

namespace qir::plugin::detail {

namespace {

// Advances a CRC-32 by one byte without the inversion that zlib's crc32() applies before and
// after, since the cipher's keys are bare CRC registers.
inline uint32_t CrcStep(const z_crc_t* table, uint32_t crc, unsigned char b) {
  return static_cast<uint32_t>(table[(crc ^ b) & 0xFFu]) ^ (crc >> 8);
}

}  // namespace

ZipCipher::ZipCipher(const std::string& password) : m_keys{0x12345678u, 0x23456789u, 0x34567890u} {
  // Password bytes pass through update like plain data, so the same password leads to the same
  // starting keys.
  for (unsigned char c : password) update(c);
}

unsigned char ZipCipher::streamByte() const {
  // Bit 1 keeps t at 2 or more, and 16 bits keep the product within 32: t = 0x7892 gives 0x7892 *
  // 0x7893, whose second byte is 0xAB.
  uint32_t t = (m_keys[2] | 2u) & 0xFFFFu;
  return static_cast<unsigned char>((t * (t ^ 1u)) >> 8);
}

void ZipCipher::update(unsigned char plain) {
  const z_crc_t* table = get_crc_table();
  // Each key feeds the next, so the three assignments must keep this order.
  m_keys[0] = CrcStep(table, m_keys[0], plain);
  m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFFu)) * 134775813u + 1u;
  m_keys[2] = CrcStep(table, m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
}

void ZipCipher::encrypt(unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char plain = data[i];
    data[i] = static_cast<unsigned char>(plain ^ streamByte());
    update(plain);
  }
}

void ZipCipher::decrypt(unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The keys advance on the plain byte, as in encrypt, so it must be recovered before update
    // runs.
    unsigned char plain = static_cast<unsigned char>(data[i] ^ streamByte());
    data[i] = plain;
    update(plain);
  }
}

void MakeCipherHeader(unsigned char header[ZipCipher::kHeaderSize]) {
  try {
    std::random_device rd;
    for (size_t i = 0; i + 2 < ZipCipher::kHeaderSize; ++i) header[i] = static_cast<unsigned char>(rd());
  } catch (...) {
    // No random device: the bytes only keep equal entries from starting alike.
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (size_t i = 0; i + 2 < ZipCipher::kHeaderSize; ++i) {
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      header[i] = static_cast<unsigned char>(x >> 56);
    }
  }
  header[ZipCipher::kHeaderSize - 2] = 0;
  header[ZipCipher::kHeaderSize - 1] = 0;
}

}  // namespace qir::plugin::detail
