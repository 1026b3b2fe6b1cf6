// OpenPGP keys: key IDs, public keys, public-key packets and user ID packets.
#include "crypto/pgp/pgp.h"

#include <cstdlib>
#include <cstring>

#include "platform/contract_check.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/stream.h"
#include "pgp/pgp_internal.h"

using namespace qir::crypto::detail;

bool PGP_KEY_ID::operator==(const PGP_KEY_ID& o) const { return std::memcmp(id, o.id, 8) == 0; }

// ---------------------------------------------------------------------------
// Keys

PGPPublicKey::PGPPublicKey() : m_type(kNone), m_id(nullptr), m_time(0) {}

// Builds a two-number key when octets2 is null and a four-number key otherwise. The ID is kept as
// a pointer, not copied, so the caller's storage must outlive the key or the next change of its
// ID. A null creationTime leaves the time at 0.
PGPPublicKey::PGPPublicKey(uint32_t type, const PGP_KEY_ID* id, const int64_t* creationTime, uint16_t bits0,
                           const uint8_t* octets0, uint16_t bits1, const uint8_t* octets1, uint16_t bits2,
                           const uint8_t* octets2, uint16_t bits3, const uint8_t* octets3)
    : m_type(type), m_id(id), m_time(creationTime ? *creationTime : 0) {
  m_number[0].SetNumber(bits0, octets0);
  m_number[1].SetNumber(bits1, octets1);
  if (octets2) {
    m_number[2].SetNumber(bits2, octets2);
    m_number[3].SetNumber(bits3, octets3);
  }
}

void PGPPublicKey::SetKeyTimeStamp(const uint32_t* time) {
  QIR_CONTRACT(time != nullptr, "__null != aTime");
  m_time = int64_t(*time);
}

// A null on either side compares unequal, so a key that was Reset and has no ID yet cannot be
// picked by ID.
bool PGPPublicKey::IsEqualKeyID(const PGP_KEY_ID* id) const { return id && m_id && *id == *m_id; }

// RSA uses only numbers 0 and 1, DSA uses all four; a key of type kNone is invalid.
bool PGPPublicKey::IsValid() const {
  if (m_type == kRSA) return m_number[0].IsValid() && m_number[1].IsValid();
  if (m_type == kDSA)
    return m_number[0].IsValid() && m_number[1].IsValid() && m_number[2].IsValid() && m_number[3].IsValid();
  return false;
}

void PGPPublicKey::Reset() {
  m_type = kNone;
  m_id = nullptr;
  m_time = 0;
  for (auto& n : m_number) n.Deinitialize();
}

// Clears this key first, so other must be a different object. The type is set only after all
// numbers are copied, and a failed copy leaves an empty key. The ID is not taken from other: m_id
// points at idStorage, which the caller fills and keeps alive.
bool PGPPublicKey::CopyFrom(const PGPPublicKey& other, const PGP_KEY_ID* idStorage) {
  Reset();
  for (int i = 0; i < kNumbers; ++i)
    if (!m_number[i].CopyFrom(other.m_number[i])) {
      Reset();
      return false;
    }
  m_type = other.m_type;
  m_time = other.m_time;
  m_id = idStorage;
  return true;
}

// Both ends are inclusive. Parsing stops at the first number that fails, and the numbers already
// read stay in place.
int PGPPublicKey::ParseKeyRange(IBinaryInputStream* stream, int first, int last) {
  QIR_CONTRACT(first <= last, "aBegin <= aEnd");
  QIR_CONTRACT(0 <= first, "PGP_NI_BEGIN <= aBegin");
  QIR_CONTRACT(last < kNumbers, "aEnd < PGP_NI_COUNT");
  for (int i = first; i <= last; ++i) {
    int r = m_number[i].Parse(stream);
    if (r) return r;
  }
  return kPGPOk;
}

// OpenPGP algorithms 1 to 3 are the RSA variants and 17 is DSA. The type is set before the numbers
// are read, so after a failure the key must not be used on the strength of its type alone.
int PGPPublicKey::ParseFromStream(IBinaryInputStream* stream, uint8_t algorithm) {
  if (!stream) return kPGPNullArgument;
  if (algorithm >= 1 && algorithm <= 3) {
    m_type = kRSA;
    return ParseKeyRange(stream, 0, 1);
  }
  if (algorithm == 17) {
    m_type = kDSA;
    return ParseKeyRange(stream, 0, 3);
  }
  return kPGPUnsupportedAlgorithm;
}

int PGPPublicKey::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (!IsValid()) return kPGPMalformed;
  int count = m_type == kRSA ? 2 : 4;
  for (int i = 0; i < count; ++i) {
    int r = m_number[i].Hash(hash);
    if (r) return r;
  }
  return kPGPOk;
}

// An empty array is refused just like a null one; one null or invalid key fails the whole array.
bool Validate_PGPPublicKeyArray(const PGPPublicKeyArray_t* keys) {
  if (!keys || keys->count == 0 || !keys->keys) return false;
  for (size_t i = 0; i < keys->count; ++i)
    if (!keys->keys[i] || !keys->keys[i]->IsValid()) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Public-key and user ID packets

PGPPublicKeyPacket::PGPPublicKeyPacket()
    : m_version(0), m_algorithm(0), m_bodyLength(0), m_created(0), m_fingerprint{} {}

void PGPPublicKeyPacket::Reset() {
  m_version = m_algorithm = 0;
  m_bodyLength = 0;
  m_created = 0;
  m_key.Reset();
  std::memset(m_fingerprint, 0, sizeof m_fingerprint);
}

int PGPPublicKeyPacket::Parse(IBinaryInputStream* stream, const PGPPacket* header) {
  if (!stream || !header) return kPGPNullArgument;
  Reset();
  // Six octets are the fixed part of the body: version (1), creation time (4) and algorithm (1).
  if (header->bodyLength < 6 || header->tag != kTagPublicKey) return kPGPMalformed;
  m_bodyLength = uint16_t(header->bodyLength);
  if (stream->Read8(&m_version) != 0 || stream->Read32be(&m_created) != 0) return kPGPUnusable;
  m_key.SetKeyTime(int64_t(m_created));
  if (m_version != 4) return kPGPUnsupportedVersion;
  if (stream->Read8(&m_algorithm) != 0) return kPGPUnusable;
  int r = m_key.ParseFromStream(stream, m_algorithm);
  if (r) return r;
  CountedPtr<HashAlgorithm> sha1;
  r = PGPFactory::GetHashAlgorithm(2, sha1);
  if (r) return r;
  r = Hash(sha1.get());
  if (r) return r;
  sha1->TransformFinalBlock(nullptr, 0, 0);
  std::memcpy(m_fingerprint, sha1->Hash(), 20);
  // The ID is set last, once the fingerprint is filled. Any earlier return leaves m_key without an
  // ID, as Reset left it, so IsEqualKeyID finds no match.
  m_key.SetKeyID(KeyID());
  return kPGPOk;
}

// Feeds the version 4 key form: 0x99, two length octets, version, time, algorithm, then the key
// numbers. Parse uses it for the fingerprint and certification checks use it again, so both cover
// the same octets. A body length of 269 starts 99 01 0D 04.
int PGPPublicKeyPacket::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (m_bodyLength == 0) return kPGPBadHeader;
  if (m_version < 4) return kPGPUnsupportedVersion;
  uint8_t prefix[9] = {0x99,       uint8_t(m_bodyLength >> 8), uint8_t(m_bodyLength), m_version, 0, 0, 0, 0,
                       m_algorithm};
  Put32be(prefix + 4, m_created);
  Feed(hash, prefix, 9);
  return m_key.Hash(hash);
}

void PGPUserIDPacket::Reset() {
  std::free(m_octets);
  m_octets = nullptr;
  m_length = 0;
}

int PGPUserIDPacket::Parse(IBinaryInputStream* stream, const PGPPacket* header) {
  if (!stream || !header) return kPGPNullArgument;
  if (header->bodyLength == 0 || header->tag != kTagUserId) return kPGPMalformed;
  // Runs only after the header checks, so a packet refused by its header leaves the previous user
  // ID intact.
  Reset();
  // Grown with the octets read: a declared length the input does not hold
  // is not allocated.
  int r = ReadDeclaredLength(stream, 0, header->bodyLength, &m_octets);
  if (r == kPGPNoMemory) return r;
  if (r) return kPGPMalformed;
  m_length = header->bodyLength;
  return kPGPOk;
}

// An exact octet comparison, without case folding or trimming. An empty required ID matches
// nothing.
bool PGPUserIDPacket::IsEqualUserId(const PGPRequiredUserId_t* required) const {
  if (!required || !required->octets || !m_octets) return false;
  if (required->length == 0 || required->length != m_length) return false;
  return std::memcmp(required->octets, m_octets, m_length) == 0;
}

int PGPUserIDPacket::Hash(HashAlgorithm* hash) const {
  if (!hash) return kPGPNullArgument;
  if (!m_octets) return kPGPMalformed;
  // A user ID is hashed behind 0xb4 and a four-octet big-endian length: 20 octets of text give b4
  // 00 00 00 14.
  uint8_t prefix[5] = {0xb4, 0, 0, 0, 0};
  Put32be(prefix + 1, m_length);
  Feed(hash, prefix, 5);
  Feed(hash, m_octets, m_length);
  return kPGPOk;
}
