// The ZIP format's traditional stream cipher: three 32-bit keys set from the
// password, advanced by every plain byte. The 12-byte header in front of an
// entry's data goes through the same cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qir::plugin::detail {

class ZipCipher {
 public:
  static constexpr size_t kHeaderSize = 12;

  explicit ZipCipher(const std::string& password);

  void encrypt(unsigned char* data, size_t n);
  void decrypt(unsigned char* data, size_t n);

 private:
  unsigned char streamByte() const;
  void update(unsigned char plain);

  uint32_t m_keys[3];
};

// The 12 plain header bytes: ten random bytes and the two check bytes, made
// here as for a CRC of 0.
void MakeCipherHeader(unsigned char header[ZipCipher::kHeaderSize]);

}  // namespace qir::plugin::detail
