// RSA public keys and PKCS#1 v1.5 signature verification: key import, the
// public operation, the integer-octet conversions and the DigestInfo check.
#include "crypto/rsa/rsa.h"

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/asn1_convert.h"

#include <cstdlib>
#include <cstring>

namespace {

// Verifies RSA signatures by raising the signature to the public exponent and comparing the result
// with an encoding built afresh from the hash, so the padding in the signature is compared whole
// and not parsed. A deformatter or VerifyHash creates the hash algorithm and hands key, hash and
// signature to Verify_v15, which calls EncryptValue for the recovered block and Encode_v15 for the
// expected ones. The key size has to be set before ImportParameters, and the import has to succeed
// before EncryptValue works. Failures come back as false.
const char* const kDigestOids[] = {
    nullptr,
    "1.2.840.113549.2.2",      // MD2
    "1.2.840.113549.2.5",      // MD5
    "1.3.14.3.2.26",           // SHA-1
    "2.16.840.1.101.3.4.2.4",  // SHA-224
    "2.16.840.1.101.3.4.2.1",  // SHA-256
    "2.16.840.1.101.3.4.2.2",  // SHA-384
    "2.16.840.1.101.3.4.2.3",  // SHA-512
};

const char* OidForKind(int kind) {
  // The kind is the index into kDigestOids, so table order, hash type values and the bound 7 must
  // change together. Null makes Encode_v15 fall back to the bare hash.
  if (kind < 1 || kind > 7) return nullptr;
  return kDigestOids[kind];
}

// Every buffer here is a ByteArray, whose growth reports failure: running out
// of memory makes an operation return false and never throws.

// DER DigestInfo: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash }.
bool DigestInfo(const char* oid, const ByteArray& hash, ByteArray& out) {
  ByteArray oidDer;
  if (!ASN1Convert::EncodeOID(oid, oidDer)) return false;
  ASN1 oidNode;
  // EncodeOID yields a complete element, tag and length included; parsing it back turns it into a
  // node that can be added to the sequence.
  if (!oidNode.Parse(oidDer, 0) || oidNode.Tag() != 0x06) return false;
  ASN1 algorithm(0x30);
  if (!algorithm.Add(oidNode) || !algorithm.Add(ASN1(0x05))) return false;
  ASN1 info(0x30);
  // With SHA-256 the OID element takes 11 bytes and the NULL 2, so the inner sequence is 15; with
  // the 34-byte octet string and the outer header the whole is 51 bytes.
  if (!info.Add(algorithm) || !info.Add(ASN1(0x04, hash))) return false;
  const ByteArray& der = info.GetBytes();
  if (der.IsEmpty() || !der.HasData()) return false;
  return out.CopyData(der.Length(), der.GetData());
}

// Big-endian bytes of a number, its whole word length.
bool NumberToBytes(const BigInteger& n, ByteArray& out) {
  if (n.Length() == 0 || !n.GetData()) return false;
  ByteArray fresh;
  if (!fresh.SetSize(long(n.Length()) * 4) || !fresh.HasData()) return false;
  unsigned char* bytes = fresh.GetData();
  for (unsigned i = 0; i < n.Length(); ++i) {
    // Words are stored least significant first, so the last one is written first: {2, 1} becomes
    // 00 00 00 01 00 00 00 02. Leading zero bytes stay, and Verify_v15 strips them.
    uint32_t w = n.GetData()[n.Length() - 1 - i];
    bytes[4 * i] = static_cast<unsigned char>(w >> 24);
    bytes[4 * i + 1] = static_cast<unsigned char>(w >> 16);
    bytes[4 * i + 2] = static_cast<unsigned char>(w >> 8);
    bytes[4 * i + 3] = static_cast<unsigned char>(w);
  }
  out = fresh;
  return true;
}

// out = k bytes: zero bytes, then the len bytes at data (len <= k).
bool RightAligned(const unsigned char* data, long len, long k, ByteArray& out) {
  ByteArray fresh;
  if (!fresh.SetSize(k) || !fresh.HasData()) return false;
  unsigned char* d = fresh.GetData();
  // A len above k would wrap to a huge size here; both callers compare the lengths beforehand.
  std::memset(d, 0, size_t(k - len));
  if (len > 0) std::memcpy(d + (k - len), data, size_t(len));
  // Assigned after the copy, so data may point into out's old buffer.
  out = fresh;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

bool AsymmetricAlgorithm::SetKeySize(int bits) {
  if (!IsLegalKeySize(bits)) return false;
  m_keySize = bits;
  return true;
}

CountedPtr<CRSA> RSACryptoServiceProvider::Create() { return MakeCounted<RSAImpl>(); }

bool RSACryptoServiceProvider::IsLegalKeySize(int bits) {
  // Multiples of 8 keep GetKeySize() / 8 in Verify_v15 exact: 2048 bits are 256 bytes.
  return bits >= 384 && bits <= 16384 && bits % 8 == 0;
}

bool RSACryptoServiceProvider::VerifyHash(const ByteArray& hash, HashAlgorithm::HashAlgorithmType type,
                                          ByteArray& signature, bool digestInfoFirst) {
  // Type 0 means that the caller chose none; 3 is SHA-1 in kDigestOids.
  if (int(type) == 0) type = static_cast<HashAlgorithm::HashAlgorithmType>(3);
  CountedPtr<HashAlgorithm> alg = HashAlgorithm::Create(type);
  if (!alg) return false;
  return PKCS1::Verify_v15(this, alg.get(), hash, signature, digestInfoFirst);
}

bool RSAImpl::Init(int bits) {
  // Cleared before anything can fail, so a half-initialised key is refused by EncryptValue.
  m_keyPresent = false;
  if (!RSACryptoServiceProvider::Init(bits)) return false;
  return m_modulus.SetBitLength(unsigned(bits)) && m_exponent.SetBitLength(unsigned(bits));
}

bool RSAImpl::ImportParameters(RSAParameters* p) {
  if (!p) return false;
  // Runs before the parameters are checked, so a failed import also drops the key imported
  // earlier. The numbers get the width of the current key size.
  if (!Init(GetKeySize())) return false;
  if (p->exponent.IsEmpty() || p->modulus.IsEmpty()) return false;
  if (!p->exponent.HasData() || !p->modulus.HasData()) return false;
  if (!m_exponent.Set(p->exponent.GetData(), unsigned(p->exponent.Length()))) return false;
  if (!m_modulus.Set(p->modulus.GetData(), unsigned(p->modulus.Length()))) return false;
  m_keyPresent = true;
  return true;
}

bool RSAImpl::EncryptValue(ByteArray& input, ByteArray& output) {
  if (!m_keyPresent) return false;
  if (input.IsEmpty() || !input.HasData()) return false;
  BigInteger x, y;
  // x gets the key's width so that its word count can match the modulus in the check below.
  if (!x.SetBitLength(unsigned(GetKeySize()))) return false;
  x.Clear();
  if (!x.Set(input.GetData(), unsigned(input.Length()))) return false;
  // A value at or above the modulus is no RSA signature representative.
  if (x.Length() != m_modulus.Length() || x.Compare(m_modulus) >= 0) return false;
  if (!BigInteger::Powm(y, x, m_exponent, m_modulus)) return false;
  x.Clear();
  return NumberToBytes(y, output);
}

// ---------------------------------------------------------------------------
// PKCS#1

bool PKCS1::I2OSP(const ByteArray& x, int k, ByteArray& out) {
  // The length counts as it stands: a longer x is refused even if its extra leading bytes are
  // zero.
  if (k < 0 || x.Length() > k) return false;
  if (k == 0) {
    out = ByteArray();
    return true;
  }
  if (x.Length() > 0 && !x.HasData()) return false;
  return RightAligned(x.Length() > 0 ? x.GetData() : nullptr, x.Length(), k, out);
}

bool PKCS1::OS2IP(ByteArray& in, ByteArray& out) {
  if (in.IsEmpty() || !in.HasData()) return false;
  const unsigned char* d = in.GetData();
  long n = in.Length();
  long skip = 0;
  while (skip < n - 1 && d[skip] == 0) ++skip;
  // The scan stops before the last byte, so a zero keeps one byte: 00 00 05 gives 05, and 00 00
  // gives 00.
  if (skip == 0) {
    out = in;
    return true;
  }
  ByteArray fresh;
  if (!fresh.CopyData(n - skip, d + skip)) return false;
  out = fresh;
  return true;
}

bool PKCS1::RSAVP1(CRSA* key, ByteArray& in, ByteArray& out) {
  if (!key) return false;
  return key->EncryptValue(in, out);
}

bool PKCS1::Encode_v15(HashAlgorithm* hashAlg, const ByteArray& hash, int k, ByteArray& out,
                       bool withDigestInfo) {
  if (!hashAlg) return false;
  // A hash of another length than the algorithm's cannot belong to it and is refused before any
  // encoding.
  if (hash.Length() != long(hashAlg->HashSize())) return false;
  if (hash.Length() > 0 && !hash.HasData()) return false;
  ByteArray t;
  const char* oid = OidForKind(int(hashAlg->HashType()));
  if (withDigestInfo && oid) {
    if (!DigestInfo(oid, hash, t)) return false;
  } else {
    // T is the bare hash when no DigestInfo is wanted or when the algorithm has no OID in the
    // table.
    t = hash;
  }
  const long tl = t.Length();
  long c = long(k) - tl;
  // PKCS#1 asks for at least eight FF bytes, which with the three fixed bytes makes 11. When T
  // leaves less room, the block comes out longer than k.
  if (c <= 10) c = 11;
  // EM = 00 01 FF..FF 00 T, c bytes before T.
  ByteArray fresh;
  if (!fresh.SetSize(c + tl) || !fresh.HasData()) return false;
  unsigned char* em = fresh.GetData();
  em[0] = 0x00;
  em[1] = 0x01;
  // For k = 256 and a 51-byte T, c is 205: 00 01, then 202 bytes of FF, then the 00 before T.
  std::memset(em + 2, 0xff, size_t(c - 3));
  em[c - 1] = 0x00;
  if (tl > 0) std::memcpy(em + c, t.GetData(), size_t(tl));
  out = fresh;
  return true;
}

bool PKCS1::Verify_v15(CRSA* key, HashAlgorithm* hashAlg, const ByteArray& hash, ByteArray& signature,
                       bool digestInfoFirst, bool* compared) {
  // Lets the caller tell a mismatch, where this ends up true, from a failure before the
  // comparison, where it stays false.
  if (compared) *compared = false;
  if (!key || !hashAlg || signature.IsEmpty()) return false;
  const int k = key->GetKeySize() / 8;
  if (k <= 0) return false;
  ByteArray s, m;
  if (!OS2IP(signature, s)) return false;
  if (!key->EncryptValue(s, m)) return false;
  // EM: m as exactly k big-endian bytes.
  const unsigned char* md = m.GetData();
  long ml = m.Length();
  // The recovered number fills whole words: 33 words for a 1032-bit key are 132 bytes, while k is
  // 129. Its leading zeros are dropped, including the block's own first 00, and RightAligned puts
  // back as many as k needs.
  long lead = 0;
  while (lead < ml && md[lead] == 0) ++lead;
  if (ml - lead > k) return false;
  ByteArray EM;
  if (!RightAligned(md + lead, ml - lead, k, EM)) return false;

  ByteArray e1, e2;
  if (!Encode_v15(hashAlg, hash, k, e1, digestInfoFirst)) return false;
  if (!Encode_v15(hashAlg, hash, k, e2, !digestInfoFirst)) return false;
  if (compared) *compared = true;
  // Either form of T is accepted, with or without DigestInfo; digestInfoFirst changes the order of
  // the comparisons and not the answer.
  return ByteArray::Compare(EM, e1) || ByteArray::Compare(EM, e2);
}

const char* PKCS1::HashAlgorithmToOID(HashAlgorithm* hashAlg) {
  if (!hashAlg) return nullptr;
  return OidForKind(int(hashAlg->HashType()));
}

// ---------------------------------------------------------------------------
// Deformatters

bool AsymmetricSignatureDeformatter::VerifySignature(HashAlgorithm* hashAlg, ByteArray& signature) {
  if (!hashAlg) return false;
  // The type comes from the algorithm that produced the hash, so the overload below checks against
  // the same digest.
  SetHashAlgorithm(hashAlg->HashType());
  ByteArray hash;
  if (!hash.CopyData(long(hashAlg->HashSize()), hashAlg->Hash())) return false;
  return VerifySignature(hash, signature);
}

RSAPKCS1SignatureDeformatter::RSAPKCS1SignatureDeformatter()
    : m_hashType(static_cast<HashAlgorithm::HashAlgorithmType>(0)) {}

RSAPKCS1SignatureDeformatter::RSAPKCS1SignatureDeformatter(CountedPtr<AsymmetricAlgorithm> key)
    : m_hashType(static_cast<HashAlgorithm::HashAlgorithmType>(0)) {
  SetKey(key);
}

RSAPKCS1SignatureDeformatter::~RSAPKCS1SignatureDeformatter() { m_key.Release(); }

void RSAPKCS1SignatureDeformatter::SetKey(CountedPtr<AsymmetricAlgorithm> key) {
  if (!key) return;
  // The cast is unchecked, so the key must really be a CRSA. A null key returns above and leaves
  // the present one in place.
  m_key = CountedPtr<CRSA>(key, static_cast<CRSA*>(key.get()));
}

bool RSAPKCS1SignatureDeformatter::VerifySignature(ByteArray& hash, ByteArray& signature) {
  if (!m_key || int(m_hashType) == 0 || hash.IsEmpty() || signature.IsEmpty()) return false;
  // This object supplies the digest's size and type to the encoding; the hash itself is already
  // computed.
  CountedPtr<HashAlgorithm> alg = HashAlgorithm::Create(m_hashType);
  if (!alg) return false;
  return PKCS1::Verify_v15(m_key.get(), alg.get(), hash, signature, true);
}
