// HashAlgorithm: the digest interface of the cryptography code, one class per
// digest family over the digest cores, made from a digest-kind number.
#pragma once

#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/digest/md2.h"
#include "crypto/digest/md5.h"
#include "crypto/digest/sha1.h"
#include "crypto/digest/sha2.h"

class HashAlgorithm {
 public:
  enum HashAlgorithmType : int {
    MD2 = 1,
    MD5 = 2,
    SHA1 = 3,
    SHA224 = 4,
    SHA256 = 5,
    SHA384 = 6,
    SHA512 = 7,
  };

  virtual ~HashAlgorithm() {}
  // Starts a new message.
  virtual void Initialize() = 0;
  // Adds buffer[offset .. offset + count) to the message.
  virtual void TransformBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) = 0;
  // Adds those bytes when count is not 0, then completes the digest.
  virtual void TransformFinalBlock(const unsigned char* buffer, unsigned long offset,
                                   unsigned long count) = 0;
  // The digest: valid after TransformFinalBlock while the object lives and
  // until it is used again.
  virtual const unsigned char* Hash() = 0;
  virtual long HashSize() = 0;
  virtual HashAlgorithmType HashType() const = 0;

  // An object of the digest kind, or an empty pointer (unknown kind, no memory).
  static CountedPtr<HashAlgorithm> Create(HashAlgorithmType type);
  // The digest size in bytes of a kind; 0 for an unknown one.
  static long GetHashValueSize(HashAlgorithmType type);

  // Digest of buffer[offset .. offset + count); null for a null buffer.
  const unsigned char* ComputeHash(const unsigned char* buffer, unsigned long offset, unsigned long count);
  // Digest of input's window into output; false (output unchanged) when input
  // has no bytes to point at or output cannot take the digest.
  bool ComputeHash(const ByteArray& input, ByteArray& output);
};

class HashAlgorithmMD2 : public HashAlgorithm {
 public:
  HashAlgorithmMD2() { Initialize(); }
  ~HashAlgorithmMD2() override { md2_init(&m_ctx); }
  void Initialize() override;
  void TransformBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  void TransformFinalBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  const unsigned char* Hash() override { return m_digest; }
  long HashSize() override { return 16; }
  HashAlgorithmType HashType() const override { return MD2; }

 private:
  md2_ctx m_ctx;
  unsigned char m_digest[16];
};

class HashAlgorithmMD5 : public HashAlgorithm {
 public:
  HashAlgorithmMD5() { Initialize(); }
  void Initialize() override;
  void TransformBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  void TransformFinalBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  const unsigned char* Hash() override { return m_digest; }
  long HashSize() override { return 16; }
  HashAlgorithmType HashType() const override { return MD5; }

 private:
  md5_ctx m_ctx;
  unsigned char m_digest[16];
};

class HashAlgorithmSHA1 : public HashAlgorithm {
 public:
  HashAlgorithmSHA1() { Initialize(); }
  void Initialize() override;
  void TransformBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  void TransformFinalBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  const unsigned char* Hash() override;
  long HashSize() override { return 20; }
  HashAlgorithmType HashType() const override { return SHA1; }

 private:
  sha1_data_struct m_ctx;
};

class HashAlgorithmSHA2 : public HashAlgorithm {
 public:
  // The digest size in bytes selects the variant.
  enum Type : long long { SHA224Type = 28, SHA256Type = 32, SHA384Type = 48, SHA512Type = 64 };

  explicit HashAlgorithmSHA2(Type type);
  void Initialize() override;
  void TransformBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  void TransformFinalBlock(const unsigned char* buffer, unsigned long offset, unsigned long count) override;
  const unsigned char* Hash() override { return m_digest; }
  long HashSize() override { return static_cast<long>(m_type); }
  HashAlgorithmType HashType() const override { return static_cast<HashAlgorithmType>(m_kind); }

  void Update256(const unsigned char* data, unsigned long length);
  void Update512(const unsigned char* data, unsigned long length);

 private:
  void (HashAlgorithmSHA2::*m_update)(const unsigned char*, unsigned long);
  unsigned m_kind;
  sha256_ctx_t m_ctx256;
  sha512_ctx_t m_ctx512;
  Type m_type;
  unsigned char m_digest[64];
};
