// RSA public keys and PKCS#1 v1.5 signature verification (RFC 8017,
// EMSA-PKCS1-v1_5). Only verification with public keys exists.
#pragma once

#include "crypto/rsa/bigint.h"
#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/digest/hash_algorithm.h"

struct RSAParameters {
  ByteArray modulus;   // big-endian n
  ByteArray exponent;  // big-endian e
};

class AsymmetricAlgorithm {
 public:
  AsymmetricAlgorithm() : m_keySize(0) {}
  virtual ~AsymmetricAlgorithm() {}
  virtual int GetKeySize() const { return m_keySize; }
  virtual bool SetKeySize(int bits);
  virtual bool IsLegalKeySize(int bits) = 0;
  // The public operation (RSAVP1): output = input^e mod n.
  virtual bool EncryptValue(ByteArray& input, ByteArray& output) = 0;
  virtual bool ImportParameters(RSAParameters* parameters) = 0;
  virtual bool Init(int bits) = 0;

 protected:
  int32_t m_keySize;
};

class CRSA : public AsymmetricAlgorithm {};

class RSACryptoServiceProvider : public CRSA {
 public:
  // A new key object (size 0, no key); empty when memory runs out.
  static CountedPtr<CRSA> Create();
  // At least 384, at most 16384 and a multiple of 8 bits.
  bool IsLegalKeySize(int bits) override;
  bool Init(int bits) override { return SetKeySize(bits); }
  // Verifies a PKCS#1 v1.5 signature over hash with this key; type 0 is SHA-1.
  bool VerifyHash(const ByteArray& hash, HashAlgorithm::HashAlgorithmType type, ByteArray& signature,
                  bool digestInfoFirst);
};

class RSAImpl : public RSACryptoServiceProvider {
 public:
  RSAImpl() : m_keyPresent(false) {}
  bool EncryptValue(ByteArray& input, ByteArray& output) override;
  bool ImportParameters(RSAParameters* parameters) override;
  bool Init(int bits) override;

 private:
  bool m_keyPresent;
  BigInteger m_modulus;
  BigInteger m_exponent;
};

class PKCS1 {
 public:
  // out = k bytes, x right-aligned after zero bytes.
  static bool I2OSP(const ByteArray& x, int k, ByteArray& out);
  // out = in without its leading zero bytes (at least one byte kept).
  static bool OS2IP(ByteArray& in, ByteArray& out);
  static bool RSAVP1(CRSA* key, ByteArray& in, ByteArray& out);
  // True when the signature's encoded message equals the EMSA-PKCS1-v1_5
  // encoding of hash, with or without the DigestInfo (either form accepted;
  // digestInfoFirst only orders the two comparisons). *compared (when given)
  // tells whether the comparison was reached: false when the check stopped
  // before it, on a signature that is no value below the modulus or for
  // want of memory.
  static bool Verify_v15(CRSA* key, HashAlgorithm* hashAlg, const ByteArray& hash, ByteArray& signature,
                         bool digestInfoFirst, bool* compared = nullptr);
  static bool Encode_v15(HashAlgorithm* hashAlg, const ByteArray& hash, int k, ByteArray& out,
                         bool withDigestInfo);
  // DigestInfo object identifier text of the digest kind, or null.
  static const char* HashAlgorithmToOID(HashAlgorithm* hashAlg);
};

class AsymmetricSignatureDeformatter {
 public:
  virtual ~AsymmetricSignatureDeformatter() {}
  virtual void SetHashAlgorithm(HashAlgorithm::HashAlgorithmType type) = 0;
  virtual void SetKey(CountedPtr<AsymmetricAlgorithm> key) = 0;
  virtual bool VerifySignature(ByteArray& hash, ByteArray& signature) = 0;
  // Verifies with the finished digest of hashAlg.
  virtual bool VerifySignature(HashAlgorithm* hashAlg, ByteArray& signature);
};

class RSAPKCS1SignatureDeformatter : public AsymmetricSignatureDeformatter {
 public:
  RSAPKCS1SignatureDeformatter();
  explicit RSAPKCS1SignatureDeformatter(CountedPtr<AsymmetricAlgorithm> key);
  ~RSAPKCS1SignatureDeformatter() override;
  void SetHashAlgorithm(HashAlgorithm::HashAlgorithmType type) override { m_hashType = type; }
  // The key is taken as an RSA key (callers pass RSA keys only).
  void SetKey(CountedPtr<AsymmetricAlgorithm> key) override;
  bool VerifySignature(ByteArray& hash, ByteArray& signature) override;
  using AsymmetricSignatureDeformatter::VerifySignature;

 private:
  CountedPtr<CRSA> m_key;
  HashAlgorithm::HashAlgorithmType m_hashType;
};
