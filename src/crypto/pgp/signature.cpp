// OpenPGP signature checks: digests by hash id, signature packets, RSA and DSA verification.
#include "crypto/pgp/pgp.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "crypto/rsa/bigint.h"
#include "crypto/byte_array.h"
#include "platform/contract_check.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/rsa/rsa.h"
#include "crypto/stream.h"
#include "pgp/pgp_internal.h"

using namespace qir::crypto::detail;

namespace {

// Parses OpenPGP signature packets and checks them against a public key. Parse fills the packet
// from a stream; Verify then takes a hash that already holds the signed document's octets, adds
// the octets the packet itself contributes, finishes the hash and compares a two-octet prefix
// before the RSA or DSA check gets the digest. The hashed area, the issuer and the signature
// numbers stay in the packet between the two calls, so Parse has to succeed before Verify is
// called.
HashAlgorithm::HashAlgorithmType Kind(int v) { return static_cast<HashAlgorithm::HashAlgorithmType>(v); }

// Sets n to `words` words holding the big-endian number; false when the
// number needs more words or memory runs out.
bool NumberAtWidth(BigInteger& n, const PGPMultiPrecisionInteger& mpi, unsigned words) {
  if (!n.SetLength(words)) return false;
  n.Clear();
  if (!n.Set(mpi.Number(), unsigned(mpi.SizeInBytes()))) return false;
  return n.Length() == words;
}

}  // namespace

// ---------------------------------------------------------------------------
// Digests

int PGPFactory::GetHashAlgorithm(uint8_t hashId, CountedPtr<HashAlgorithm>& out) {
  // OpenPGP's hash ids and the hash factory number their algorithms differently, so id 8 has to
  // become 5 before Create is called. The hash is handed over initialized, ready for the
  // document's octets. An unknown id leaves out as it was.
  int kind;
  switch (hashId) {
    case 2: kind = 3; break;   // SHA-1
    case 8: kind = 5; break;   // SHA-256
    case 9: kind = 6; break;   // SHA-384
    case 10: kind = 7; break;  // SHA-512
    case 11: kind = 4; break;  // SHA-224
    default: return kPGPUnsupportedHash;
  }
  out = HashAlgorithm::Create(Kind(kind));
  if (!out) return kPGPNoMemory;
  out->Initialize();
  return kPGPOk;
}

// ---------------------------------------------------------------------------
// Signature packets

PGPSignaturePacket::PGPSignaturePacket()
    : m_version(0),
      m_type(0),
      m_publicKeyAlgorithm(0),
      m_hashAlgorithm(0),
      m_hashed(nullptr),
      m_unhashed(nullptr),
      m_issuer(),
      m_hashPrefix{0, 0} {}

PGPSignaturePacket::~PGPSignaturePacket() { Reset(); }

// Both Parse and the destructor run this, so the pointers are nulled after free; a second call
// then frees nothing twice.
void PGPSignaturePacket::Reset() {
  std::free(m_hashed);
  std::free(m_unhashed);
  m_hashed = m_unhashed = nullptr;
  m_version = m_type = m_publicKeyAlgorithm = m_hashAlgorithm = 0;
  std::memset(&m_issuer, 0, sizeof m_issuer);
  m_hashPrefix[0] = m_hashPrefix[1] = 0;
  m_number[0].Deinitialize();
  m_number[1].Deinitialize();
}

// Reads one area and replaces what *area held. A nonzero length is taken as given, as for version
// 3, which passes 5; zero means that the length comes first in the stream, as two big-endian
// octets. An area declared empty succeeds and leaves *area null, so users of an area must take
// null as empty.
int PGPSignaturePacket::ParseSubpaketset(IBinaryInputStream* stream, PGP_SUBPACKET_SET** area,
                                         uint16_t length) {
  if (length == 0) {
    if (stream->Read16be(&length) != 0) return kPGPMalformed;
  }
  std::free(*area);
  *area = nullptr;
  if (length == 0) return kPGPOk;
  uint8_t* block = nullptr;
  // The offset leaves room for the set's header in front of the octets, so one malloc block holds
  // both and a single free releases it.
  int r = ReadDeclaredLength(stream, offsetof(PGP_SUBPACKET_SET, octets), length, &block);
  if (r == kPGPNoMemory) return r;
  if (r) return kPGPMalformed;
  auto* set = reinterpret_cast<PGP_SUBPACKET_SET*>(block);
  set->length = length;
  *area = set;
  return kPGPOk;
}

// Searches one area for subpacket type 16, the issuer key ID. kPGPNoIssuer means that the area was
// read to its end without finding one, which lets Parse try the other area; any other error ends
// the parse.
int PGPSignaturePacket::TryDetectKeyID(const PGP_SUBPACKET_SET* area) {
  if (!area) return kPGPNoIssuer;
  const uint8_t* p = area->octets;
  uint64_t left = area->length;
  while (left > 0) {
    PGPSubPacket sub;
    int r = sub.Parse(p, size_t(left));
    if (r) return r;
    // A subpacket without its type octet, or running past its area.
    if (sub.length == 0 || sub.GetEnd() > left) return kPGPMalformed;
    if (sub.type == 16) {
      // The length counts the type octet too, so an eight-octet key ID needs at least 9. Zero was
      // refused above, so the subtraction cannot wrap.
      if (sub.length - 1 < 8) return kPGPMalformed;
      std::memcpy(m_issuer.id, p + sub.headerLength, 8);
      return kPGPOk;
    }
    p += sub.GetEnd();
    // GetEnd was checked against left above, so this unsigned subtraction cannot wrap and the loop
    // stays inside the area.
    left -= sub.GetEnd();
  }
  return kPGPNoIssuer;
}

int PGPSignaturePacket::Parse(IBinaryInputStream* stream) {
  if (!stream) return kPGPNullArgument;
  Reset();
  if (stream->Read8(&m_version) != 0) return kPGPMalformed;
  if (m_version == 3) {
    uint8_t hashedLen = 0;
    if (stream->Read8(&hashedLen) != 0 || hashedLen != 5) return kPGPMalformed;
    int r = ParseSubpaketset(stream, &m_hashed, 5);
    if (r) return r;
    // A length of 5 was passed in, so a successful read leaves m_hashed non-null with five octets:
    // the type, then the creation time.
    m_type = m_hashed->octets[0];
    if (ReadExact(stream, m_issuer.id, 8) != 0) return kPGPMalformed;
    if (stream->Read8(&m_publicKeyAlgorithm) != 0) return kPGPMalformed;
    if (stream->Read8(&m_hashAlgorithm) != 0) return kPGPMalformed;
  } else if (m_version >= 4) {
    if (stream->Read8(&m_type) != 0 || stream->Read8(&m_publicKeyAlgorithm) != 0 ||
        stream->Read8(&m_hashAlgorithm) != 0)
      return kPGPMalformed;
    int r = ParseSubpaketset(stream, &m_hashed, 0);
    if (r) return r;
    r = ParseSubpaketset(stream, &m_unhashed, 0);
    if (r) return r;
    r = TryDetectKeyID(m_unhashed);
    if (r == kPGPNoIssuer) r = TryDetectKeyID(m_hashed);
    if (r) return r;
  }
  if (ReadExact(stream, m_hashPrefix, 2) != 0) return kPGPMalformed;
  // RSA (1) carries one number, DSA (17) two, r and then s. Other algorithms parse without numbers
  // and are refused in Verify.
  if (m_publicKeyAlgorithm == 1) return m_number[0].Parse(stream);
  if (m_publicKeyAlgorithm == 17) {
    int r = m_number[0].Parse(stream);
    if (r) return r;
    return m_number[1].Parse(stream);
  }
  return kPGPOk;
}

int PGPSignaturePacket::Verify(HashAlgorithm* hash, const PGPPublicKey* key) {
  if (!hash || !key) return kPGPNullArgument;
  if (m_version >= 4) {
    uint16_t hl = m_hashed ? m_hashed->length : 0;
    uint8_t head[6] = {m_version,       m_type,           m_publicKeyAlgorithm,
                       m_hashAlgorithm, uint8_t(hl >> 8), uint8_t(hl)};
    Feed(hash, head, 6);
    if (hl) Feed(hash, m_hashed->octets, hl);
    uint8_t trailer[6] = {m_version, 0xff, 0, 0, 0, 0};
    // The trailer's count covers the six head octets and the hashed area: an area of 20 octets
    // gives 26, written as 00 00 00 1a.
    Put32be(trailer + 2, uint32_t(hl) + 6);
    hash->TransformFinalBlock(trailer, 0, 6);
  } else if (m_version == 3) {
    // Version 3 adds just the five stored octets, without a head or trailer.
    hash->TransformFinalBlock(m_hashed->octets, 0, 5);
  } else {
    hash->TransformFinalBlock(nullptr, 0, 0);
  }
  const unsigned char* digest = hash->Hash();
  if (!digest || hash->HashSize() < 2) return kPGPBadSignature;
  // A cheap test that spares the public-key arithmetic when the document or the packet does not
  // fit.
  if (digest[0] != m_hashPrefix[0] || digest[1] != m_hashPrefix[1]) return kPGPBadSignature;
  if (m_publicKeyAlgorithm == 17) return VerifyDSA(key, hash);
  if (m_publicKeyAlgorithm == 1) return VerifyRSA(key, hash);
  return kPGPUnsupportedAlgorithm;
}

bool PGPSignaturePacket::PGPMultiPrecisionInteger2ByteArray(const PGPMultiPrecisionInteger* number,
                                                            ByteArray& out) {
  QIR_CONTRACT(number != nullptr, "__null != aMPI");
  ByteArray fresh;
  if (!fresh.CopyData(long(number->SizeInBytes()), number->Number())) return false;
  out = fresh;
  return true;
}

int PGPSignaturePacket::VerifyRSA(const PGPPublicKey* key, HashAlgorithm* hash) {
  if (key->Type() != PGPPublicKey::kRSA) return kPGPUnusable;
  const PGPMultiPrecisionInteger& n = key->Number(0);
  const PGPMultiPrecisionInteger& e = key->Number(1);
  const PGPMultiPrecisionInteger& s = m_number[0];
  if (n.SizeInBits() == 0 || e.SizeInBits() == 0 || s.SizeInBits() == 0 || !n.IsValid() || !e.IsValid() ||
      !s.IsValid())
    return kPGPUnusable;
  RSAParameters params;
  ByteArray sig, digest;
  if (!PGPMultiPrecisionInteger2ByteArray(&n, params.modulus) ||
      !PGPMultiPrecisionInteger2ByteArray(&e, params.exponent) ||
      !PGPMultiPrecisionInteger2ByteArray(&s, sig) || !digest.CopyData(long(hash->HashSize()), hash->Hash()))
    return kPGPNoMemory;
  CountedPtr<CRSA> engine = RSACryptoServiceProvider::Create();
  if (!engine) return kPGPNoMemory;
  if (!engine->Init(n.SizeInBits()) || !engine->ImportParameters(&params)) return kPGPUnusable;
  return PKCS1::Verify_v15(engine.get(), hash, digest, sig, true) ? kPGPOk : kPGPBadSignature;
}

int PGPSignaturePacket::VerifyDSA(const PGPPublicKey* key, HashAlgorithm* hash) {
  if (key->Type() != PGPPublicKey::kDSA) return kPGPUnusable;
  // In order: r and s from the packet, then p, q, g and y from the key.
  const PGPMultiPrecisionInteger* nums[6] = {&m_number[0],    &m_number[1],    &key->Number(0),
                                             &key->Number(1), &key->Number(2), &key->Number(3)};
  for (auto* n : nums)
    if (n->SizeInBits() == 0 || !n->IsValid()) return kPGPUnusable;
  // All arithmetic runs at p's width.
  const unsigned width = BigInteger::BytesToAllocationUnit(unsigned(key->Number(0).SizeInBytes()));
  BigInteger r, s, p, q, g, y, h;
  if (!NumberAtWidth(p, key->Number(0), width) || !NumberAtWidth(q, key->Number(1), width) ||
      !NumberAtWidth(g, key->Number(2), width) || !NumberAtWidth(y, key->Number(3), width) ||
      !NumberAtWidth(r, m_number[0], width) || !NumberAtWidth(s, m_number[1], width))
    return kPGPUnusable;
  // DSA requires both r and s to lie strictly between 0 and q. Zero has no inverse, so this must
  // come before Invm.
  if (r.IsZero() || s.IsZero() || r.Compare(q) >= 0 || s.Compare(q) >= 0) return kPGPUnusable;

  // The digest's leftmost words, as many as q has.
  unsigned qWords = q.Length();
  while (qWords > 1 && q.GetData()[qWords - 1] == 0) --qWords;
  if (!h.Set(hash->Hash(), unsigned(hash->HashSize()))) return kPGPNoMemory;
  if (h.Length() > qWords && !h.ResizeWithData(qWords, true)) return kPGPNoMemory;
  if (h.Length() > width) return kPGPUnusable;
  if (!h.ResizeWithData(width, false)) return kPGPNoMemory;

  BigInteger w, u1, u2, v, quo;
  // With w the inverse of s modulo q, u1 is h*w and u2 is r*w. For p=23, q=11, g=4, y=18, h=6 and
  // the signature r=5, s=5: w=9, u1=10, u2=1, the power product is 16 modulo 23, and 16 modulo 11
  // is 5, equal to r.
  if (!BigInteger::Invm(w, s, q)) return kPGPUnusable;
  if (!BigInteger::Mulm(u1, h, w, q) || !BigInteger::Mulm(u2, r, w, q)) return kPGPUnusable;
  // v = g^u1 y^u2 mod p mod q
  if (!BigInteger::Powm2(v, g, u1, y, u2, p)) return kPGPUnusable;
  if (!BigInteger::Div(quo, v, v, q)) return kPGPUnusable;
  return v.Compare(r) == 0 ? kPGPOk : kPGPBadSignature;
}
