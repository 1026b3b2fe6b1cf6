// OpenPGP signature verification (RFC 4880) of one-pass signed messages.
//
// Two kinds of caller-supplied keys can vouch for a message: trusted signing
// keys that sign data directly, and root keys that certify a signing key
// carried inside the message in a private extension packet (tag 15) together
// with a user ID. The verifier reports where the signed content lies in the
// input so that the caller can cut it out of its own buffer. No signing, no
// decryption, no decompression and no armour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/counted_ptr.h"

class ByteArray;

class HashAlgorithm;
class IBinaryInputStream;

// Result codes (0 = success).
enum PGPResult {
  kPGPOk = 0,
  kPGPUnusable = 1,      // truncated one-pass / literal data, unusable number
  kPGPNoSigner = 2,      // data arrived while no usable key was selected
  kPGPBadSignature = 3,  // hash prefix or RSA/DSA check failed
  kPGPUnsupportedHash = 5,
  kPGPUnsupportedAlgorithm = 6,
  kPGPNoMemory = 8,
  kPGPNotVerified = 9,  // input ended before a signature was verified
  kPGPNoIssuer = 10,
  kPGPNullArgument = 11,
  kPGPUnsupportedLength = 13,  // partial or indeterminate body length
  kPGPBadHeader = 14,          // bit 7 clear; key body length 0
  kPGPMalformed = 15,
  kPGPUnsupportedVersion = 16,
  kPGPKeyRevoked = 18,
  kPGPKeyTooOld = 19,
  kPGPWrongUserId = 20,
};

struct PGP_KEY_ID {
  uint8_t id[8];
  bool operator==(const PGP_KEY_ID& o) const;
  bool operator!=(const PGP_KEY_ID& o) const { return !(*this == o); }
};

// A number: bit count and big-endian magnitude of (bits + 7) / 8 octets,
// owned (freed with free()) or borrowed.
class PGPMultiPrecisionInteger {
 public:
  PGPMultiPrecisionInteger();
  ~PGPMultiPrecisionInteger();
  PGPMultiPrecisionInteger(const PGPMultiPrecisionInteger&) = delete;
  PGPMultiPrecisionInteger& operator=(const PGPMultiPrecisionInteger&) = delete;

  void SetNumber(uint16_t bits, const uint8_t* octets);  // borrows
  bool Initialize(uint16_t bits, size_t* size);          // owned, not cleared
  bool CopyFrom(const PGPMultiPrecisionInteger& other);  // owned copy
  int Parse(IBinaryInputStream* stream);
  int Hash(HashAlgorithm* hash) const;
  size_t SizeInBytes() const { return (size_t(m_bits) + 7) / 8; }
  uint16_t SizeInBits() const { return m_bits; }
  const uint8_t* Number() const { return m_octets; }
  bool IsValid() const { return m_octets != nullptr; }
  void Reset() { Deinitialize(); }
  void Deinitialize();

 private:
  uint16_t m_bits;
  uint8_t* m_octets;
  bool m_owned;
};

class PGPPublicKey {
 public:
  enum KeyType { kNone = 0, kDSA = 1, kRSA = 2 };
  enum { kNumbers = 4 };

  PGPPublicKey();
  // Numbers borrow the caller's octets; with a null third octet pointer the
  // numbers 2 and 3 stay empty (an RSA key). A null creation time gives 0.
  PGPPublicKey(uint32_t type, const PGP_KEY_ID* id, const int64_t* creationTime, uint16_t bits0,
               const uint8_t* octets0, uint16_t bits1, const uint8_t* octets1, uint16_t bits2,
               const uint8_t* octets2, uint16_t bits3, const uint8_t* octets3);
  PGPPublicKey(const PGPPublicKey&) = delete;
  PGPPublicKey& operator=(const PGPPublicKey&) = delete;

  uint32_t Type() const { return m_type; }
  const PGP_KEY_ID* GetKeyID() const { return m_id; }
  void SetKeyID(const PGP_KEY_ID* id) { m_id = id; }
  int64_t GetKeyTimeStamp() const { return m_time; }
  void SetKeyTimeStamp(const uint32_t* time);
  void SetKeyTime(int64_t time) { m_time = time; }
  bool IsEqualKeyID(const PGP_KEY_ID* id) const;
  bool IsValid() const;
  const PGPMultiPrecisionInteger& Number(int i) const { return m_number[i]; }

  int ParseFromStream(IBinaryInputStream* stream, uint8_t algorithm);
  int ParseKeyRange(IBinaryInputStream* stream, int first, int last);
  int Hash(HashAlgorithm* hash) const;
  // Owned copy of other's type, time and numbers; the ID pointer is kept as
  // given (idStorage), so the copy does not depend on other.
  bool CopyFrom(const PGPPublicKey& other, const PGP_KEY_ID* idStorage);
  void Reset();

 private:
  uint32_t m_type;
  const PGP_KEY_ID* m_id;
  int64_t m_time;
  PGPMultiPrecisionInteger m_number[kNumbers];
};

struct PGPPublicKeyArray_t {
  size_t count;
  PGPPublicKey** keys;
};

struct PGPKeyIDArray_t {
  size_t count;
  PGP_KEY_ID** ids;
};

struct PGPRequiredUserId_t {
  uint32_t length;
  const char* octets;
};

// Verifies the one-pass signed message at the stream's current position.
// On 0 (verified) and on 9 with literal data found, *contentOffset and
// *contentLength locate the literal data's content, counted from where the
// stream stood. *signerIndex receives the index of the trusted signing key
// used or (size_t)-2 for the key certified by the extension packet;
// *signerKeyTime that key's creation time. Revoked IDs, the user ID, the
// oldest key time (null or 0 = no limit), signer index and time may be null.
int PGPVerifySignature(IBinaryInputStream* stream, bool parseOnly, const PGPPublicKeyArray_t* rootKeys,
                       const PGPPublicKeyArray_t* signingKeys, const PGPKeyIDArray_t* revokedKeyIds,
                       const PGPRequiredUserId_t* requiredUserId, const int64_t* oldestKeyTime,
                       size_t* contentOffset, size_t* contentLength, size_t* signerIndex,
                       int64_t* signerKeyTime);

bool Validate_PGPPublicKeyArray(const PGPPublicKeyArray_t* keys);

// ---------------------------------------------------------------------------
// Packet records and readers (the building blocks of the verifier).

struct PGPPacket {
  uint8_t tag = 0;
  bool newFormat = false;
  uint32_t bodyLength = 0;
  uint32_t headerLength = 0;  // octets of the header including the tag octet
  int ParseHeader(IBinaryInputStream* stream);
};

struct PGPSubPacket {
  uint64_t length = 0;  // type octet and data
  uint8_t type = 0;
  uint8_t headerLength = 0;  // length octets plus the type octet
  uint64_t GetEnd() const { return length + headerLength - 1; }
  int Parse(const uint8_t* octets, size_t size);
};

struct PGP_SUBPACKET_SET {
  uint16_t length;
  uint8_t octets[1];  // length octets follow
};

class PGPFactory {
 public:
  // Digest for an OpenPGP hash id, initialised: 0, 5 unsupported, 8 memory.
  static int GetHashAlgorithm(uint8_t hashId, CountedPtr<HashAlgorithm>& out);
};

class PGPSignaturePacket {
 public:
  PGPSignaturePacket();
  ~PGPSignaturePacket();
  PGPSignaturePacket(const PGPSignaturePacket&) = delete;
  PGPSignaturePacket& operator=(const PGPSignaturePacket&) = delete;

  int Parse(IBinaryInputStream* stream);
  // The digest has consumed the signed data; adds the trailer and checks.
  int Verify(HashAlgorithm* hash, const PGPPublicKey* key);
  int VerifyRSA(const PGPPublicKey* key, HashAlgorithm* hash);
  int VerifyDSA(const PGPPublicKey* key, HashAlgorithm* hash);
  int ParseSubpaketset(IBinaryInputStream* stream, PGP_SUBPACKET_SET** area, uint16_t length);
  int TryDetectKeyID(const PGP_SUBPACKET_SET* area);
  // Copies the number's octets into out; false when memory runs out.
  static bool PGPMultiPrecisionInteger2ByteArray(const PGPMultiPrecisionInteger* number, ByteArray& out);
  uint8_t GetSignatureType() const { return m_type; }
  uint8_t GetHashAlgorithm() const { return m_hashAlgorithm; }
  uint8_t GetPublicKeyAlgorithm() const { return m_publicKeyAlgorithm; }
  uint8_t GetVersion() const { return m_version; }
  const PGP_KEY_ID& GetIssuer() const { return m_issuer; }
  void Reset();

 private:
  uint8_t m_version;
  uint8_t m_type;
  uint8_t m_publicKeyAlgorithm;
  uint8_t m_hashAlgorithm;
  PGP_SUBPACKET_SET* m_hashed;
  PGP_SUBPACKET_SET* m_unhashed;
  PGP_KEY_ID m_issuer;
  uint8_t m_hashPrefix[2];
  PGPMultiPrecisionInteger m_number[2];
};

class PGPPublicKeyPacket {
 public:
  PGPPublicKeyPacket();
  int Parse(IBinaryInputStream* stream, const PGPPacket* header);
  int Hash(HashAlgorithm* hash) const;
  int64_t GetCreatedTimestamp() const { return m_created; }
  const PGPPublicKey* GetPublicKey() const { return m_key.IsValid() ? &m_key : nullptr; }
  PGPPublicKey& Key() { return m_key; }
  const PGP_KEY_ID* KeyID() const { return reinterpret_cast<const PGP_KEY_ID*>(m_fingerprint + 12); }
  void Reset();

 private:
  uint8_t m_version;
  uint8_t m_algorithm;
  uint16_t m_bodyLength;
  uint32_t m_created;
  PGPPublicKey m_key;
  uint8_t m_fingerprint[20];
};

class PGPUserIDPacket {
 public:
  PGPUserIDPacket() : m_octets(nullptr), m_length(0) {}
  ~PGPUserIDPacket() { Reset(); }
  PGPUserIDPacket(const PGPUserIDPacket&) = delete;
  PGPUserIDPacket& operator=(const PGPUserIDPacket&) = delete;
  int Parse(IBinaryInputStream* stream, const PGPPacket* header);
  bool IsEqualUserId(const PGPRequiredUserId_t* required) const;
  int Hash(HashAlgorithm* hash) const;
  bool IsPresent() const { return m_octets != nullptr && m_length != 0; }
  void Reset();

 private:
  uint8_t* m_octets;
  uint32_t m_length;
};

struct PGPKeyVerificationResult {
  uint32_t code = kPGPNotVerified;
  int64_t creationTime = 0;
  PGP_KEY_ID keyId = {};
};
