// The signed storage: its content must be a one-pass signed message made with
// the repository signing key, which the message carries certified by the
// repository root key; only the signed payload is kept.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "crypto/pgp/pgp.h"
#include "crypto/stream.h"
#include "platform/os/settings.h"
#include "repository/download_storage.h"
#include "platform/text/tutils.h"

namespace Repository {

namespace {

// Big-endian octets of a hexadecimal text (an odd count gets a leading 0);
// false for an empty text or any other character.
bool FromHex(std::string hex, std::vector<uint8_t>& out) {
  out.clear();
  if (hex.empty()) return false;
  if (hex.size() % 2) hex.insert(hex.begin(), '0');
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = qir_hex_digit_value(hex[i]), lo = qir_hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Bit length of a big-endian number, leading zero octets dropped from it.
uint16_t BitLength(std::vector<uint8_t>& number) {
  size_t zeros = 0;
  while (zeros < number.size() && number[zeros] == 0) ++zeros;
  number.erase(number.begin(), number.begin() + static_cast<long>(zeros));
  if (number.empty() || number.size() > 8192) return 0;
  int top = 8;
  while (!(number[0] & (1u << (top - 1)))) --top;
  return static_cast<uint16_t>((number.size() - 1) * 8 + top);
}

// The root key of the settings, with the octets its PGPPublicKey borrows.
struct RootKey {
  PGP_KEY_ID id{};
  int64_t created = 0;
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> exponent;
  std::unique_ptr<PGPPublicKey> key;
  PGPPublicKey* keys[1] = {nullptr};
  PGPPublicKeyArray_t array{1, keys};

  // False when a setting does not read as its form; the key then stays
  // empty and fails the array's validation.
  bool Load() {
    std::vector<uint8_t> idOctets;
    if (!FromHex(qir::settings::RepositoryRootKeyId(), idOctets) || idOctets.size() != sizeof id.id)
      return false;
    std::copy(idOctets.begin(), idOctets.end(), id.id);
    created = qir::settings::RepositoryRootKeyCreated();
    if (!FromHex(qir::settings::RepositoryRootKeyModulus(), modulus)) return false;
    if (!FromHex(qir::settings::RepositoryRootKeyExponent(), exponent)) return false;
    uint16_t nBits = BitLength(modulus);
    uint16_t eBits = BitLength(exponent);
    if (nBits == 0 || eBits == 0) return false;
    key.reset(new (std::nothrow) PGPPublicKey(PGPPublicKey::kRSA, &id, &created, nBits, modulus.data(), eBits,
                                              exponent.data(), 0, nullptr, 0, nullptr));
    keys[0] = key.get();
    return keys[0] != nullptr;
  }
};

}  // namespace

DownloaderSignedStorage::DownloaderSignedStorage(Logger& logger)
    : DownloaderMemoryStorage(logger),
      m_limit(static_cast<size_t>(std::max(0L, qir::settings::RepositoryMaxSignedSize()))) {}

bool DownloaderSignedStorage::storeData(const char* data, size_t size) {
  // The whole file is held in memory until it is verified: a reply that
  // keeps coming must not take all of it.
  if (size > m_limit || m_data.size() > m_limit - size) {
    m_logger.Warning("SignedStorage: Data too large");
    return false;
  }
  return DownloaderMemoryStorage::storeData(data, size);
}

bool DownloaderSignedStorage::hasValidData() {
  if (!m_checked) m_valid = verifySignature();
  m_logger.Debug("SignedStorage: hasValidData? %s", m_valid ? "true" : "false");
  return m_valid;
}

void DownloaderSignedStorage::stripSignature() {
  if (m_offset + m_length <= m_data.size()) {
    m_data.erase(m_offset + m_length);
    m_data.erase(0, m_offset);
  } else {
    m_data.clear();
  }
  m_checked = true;
}

bool DownloaderSignedStorage::verifySignature() {
  MemoryInputStream memory;
  if (memory.Init(m_data.data(), m_data.size(), false) != 0) {
    m_logger.Warning("SignedStorage: Stream init fails");
    return false;
  }
  BinaryInputStream binary;
  if (binary.SetInputStream(&memory) != 0) {
    m_logger.Warning("SignedStorage: Set input stream fails");
    return false;
  }

  // The verifier takes a malformed key for a broken calling contract, and the
  // key comes from the settings: it is checked here first.
  RootKey root;
  std::string userId;
  bool loaded = false;
  try {
    loaded = root.Load();
    userId = qir::settings::RepositorySignerUserId();
  } catch (...) {  // std::bad_alloc from the settings texts or the octets
    loaded = false;
  }
  if (!loaded || !Validate_PGPPublicKeyArray(&root.array)) {
    m_logger.Warning("SignedStorage: Root key invalid");
    return false;
  }
  PGPRequiredUserId_t required{static_cast<uint32_t>(userId.size()), userId.c_str()};
  int64_t oldest = 0;

  size_t offset = 0, length = 0;
  int64_t keyTime = 0;
  int rc = PGPVerifySignature(&binary, false, &root.array, nullptr, nullptr, &required, &oldest, &offset,
                              &length, nullptr, &keyTime);
  if (rc != 0) {
    m_logger.Warning("SignedStorage: PGP signature do not match");
    return false;
  }
  m_offset = offset;
  m_length = length;
  m_logger.Debug("SignedStorage: offset=%ld length=%ld", static_cast<long>(m_offset),
                 static_cast<long>(m_length));
  if (m_offset > m_data.size() || m_length > m_data.size() - m_offset) {
    m_data.clear();
    m_offset = m_length = 0;
    m_checked = true;
    m_logger.Warning("SignedStorage: No data");
    return false;
  }
  if (!m_checked) stripSignature();
  return true;
}

}  // namespace Repository
