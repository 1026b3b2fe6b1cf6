// HashAlgorithm: the digest classes made from a digest-kind number, each
// over its digest core (MD2, MD5, SHA-1, the SHA-2 family).
#include "crypto/digest/hash_algorithm.h"

#include "platform/contract_check.h"

// A number outside the listed kinds falls through to an empty pointer, so callers must test the
// result before using it.
CountedPtr<HashAlgorithm> HashAlgorithm::Create(HashAlgorithmType type) {
  switch (type) {
    case MD2: return MakeCounted<HashAlgorithmMD2>();
    case MD5: return MakeCounted<HashAlgorithmMD5>();
    case SHA1: return MakeCounted<HashAlgorithmSHA1>();
    case SHA224: return MakeCounted<HashAlgorithmSHA2>(HashAlgorithmSHA2::SHA224Type);
    case SHA256: return MakeCounted<HashAlgorithmSHA2>(HashAlgorithmSHA2::SHA256Type);
    case SHA384: return MakeCounted<HashAlgorithmSHA2>(HashAlgorithmSHA2::SHA384Type);
    case SHA512: return MakeCounted<HashAlgorithmSHA2>(HashAlgorithmSHA2::SHA512Type);
  }
  return CountedPtr<HashAlgorithm>();
}

// Returns the digest length in bytes, or 0 for a kind that is not listed.
long HashAlgorithm::GetHashValueSize(HashAlgorithmType type) {
  switch (type) {
    case MD2:
    case MD5: return 16;
    case SHA1: return 20;
    case SHA224: return 28;
    case SHA256: return 32;
    case SHA384: return 48;
    case SHA512: return 64;
  }
  return 0;
}

// Runs the full cycle of Initialize, TransformFinalBlock and Hash, so a message begun earlier on
// this object is dropped. A null buffer returns null before the state is touched, while a non-null
// buffer with count 0 yields the digest of the empty message.
const unsigned char* HashAlgorithm::ComputeHash(const unsigned char* buffer, unsigned long offset,
                                                unsigned long count) {
  if (!buffer) return nullptr;
  Initialize();
  TransformFinalBlock(buffer, offset, count);
  return Hash();
}

// Without data in the input this returns false and leaves both the state and the output alone,
// unlike the pointer overload, which can hash an empty message. Otherwise the result is that of
// copying HashSize() bytes into output.
bool HashAlgorithm::ComputeHash(const ByteArray& input, ByteArray& output) {
  if (!input.HasData()) return false;
  Initialize();
  TransformFinalBlock(input.GetData(), 0, static_cast<unsigned long>(input.Length()));
  return output.CopyData(HashSize(), Hash());
}

void HashAlgorithmMD2::Initialize() { md2_init(&m_ctx); }

// A null buffer is accepted only with a count of 0; otherwise the contract check ends the process.
// The offset is in bytes from the start of buffer.
void HashAlgorithmMD2::TransformBlock(const unsigned char* buffer, unsigned long offset,
                                      unsigned long count) {
  QIR_CONTRACT(buffer != nullptr || count == 0, "__null != inputBuffer");
  if (count) md2_update(&m_ctx, buffer + offset, count);
}

// Absorbs the last piece, if there is one, and writes the digest to m_digest. md2_final does not
// reset the state or checksum, so Initialize must run before the next message.
void HashAlgorithmMD2::TransformFinalBlock(const unsigned char* buffer, unsigned long offset,
                                           unsigned long count) {
  if (count) TransformBlock(buffer, offset, count);
  md2_final(&m_ctx, m_digest, sizeof m_digest);
}

void HashAlgorithmMD5::Initialize() { md5_init(&m_ctx); }

void HashAlgorithmMD5::TransformBlock(const unsigned char* buffer, unsigned long offset,
                                      unsigned long count) {
  QIR_CONTRACT(buffer != nullptr || count == 0, "__null != inputBuffer");
  if (count) md5_update(&m_ctx, buffer + offset, count);
}

// As with MD2, the context keeps its state and bit count after md5_final, so a new message needs
// Initialize first.
void HashAlgorithmMD5::TransformFinalBlock(const unsigned char* buffer, unsigned long offset,
                                           unsigned long count) {
  if (count) TransformBlock(buffer, offset, count);
  md5_final(&m_ctx, m_digest, sizeof m_digest);
}

void HashAlgorithmSHA1::Initialize() { sha1_init(&m_ctx); }

// Stricter than the MD2 and MD5 versions: null is refused even when count is 0.
void HashAlgorithmSHA1::TransformBlock(const unsigned char* buffer, unsigned long offset,
                                       unsigned long count) {
  QIR_CONTRACT(buffer != nullptr, "__null != inputBuffer");
  sha1_compute(&m_ctx, buffer + offset, count);
}

void HashAlgorithmSHA1::TransformFinalBlock(const unsigned char* buffer, unsigned long offset,
                                            unsigned long count) {
  // The test on count lets a caller finish with a null buffer and no data without tripping the
  // contract check in TransformBlock.
  if (count) TransformBlock(buffer, offset, count);
  sha1_flush(&m_ctx);
}

// The digest is read from the context and not from a separate member, so call this after
// TransformFinalBlock has flushed it.
const unsigned char* HashAlgorithmSHA1::Hash() { return sha1_get_signature(&m_ctx); }

// m_update and m_kind get placeholder values first; once the type has passed the check, Initialize
// sets the real ones and leaves the object ready for TransformBlock.
HashAlgorithmSHA2::HashAlgorithmSHA2(Type type)
    : m_update(&HashAlgorithmSHA2::Update256), m_kind(0), m_type(type) {
  QIR_CONTRACT(type == SHA224Type || type == SHA256Type || type == SHA384Type || type == SHA512Type,
               "Unknow settings");
  Initialize();
}

// SHA-224 shares the context and update function of SHA-256, and SHA-384 those of SHA-512; within
// a pair the init and final calls differ. The context set up here and m_update must belong to the
// same pair, or TransformBlock would feed a context that was never initialized.
void HashAlgorithmSHA2::Initialize() {
  switch (m_type) {
    case SHA224Type:
      sha224_init(&m_ctx256);
      m_update = &HashAlgorithmSHA2::Update256;
      m_kind = SHA224;
      break;
    case SHA256Type:
      sha256_init(&m_ctx256);
      m_update = &HashAlgorithmSHA2::Update256;
      m_kind = SHA256;
      break;
    case SHA384Type:
      sha384_init(&m_ctx512);
      m_update = &HashAlgorithmSHA2::Update512;
      m_kind = SHA384;
      break;
    case SHA512Type:
      sha512_init(&m_ctx512);
      m_update = &HashAlgorithmSHA2::Update512;
      m_kind = SHA512;
      break;
  }
}

void HashAlgorithmSHA2::Update256(const unsigned char* data, unsigned long length) {
  sha256_update(&m_ctx256, data, length);
}

void HashAlgorithmSHA2::Update512(const unsigned char* data, unsigned long length) {
  sha512_update(&m_ctx512, data, length);
}

// Goes through the pointer chosen by Initialize, so the type is not tested again for each piece.
// Null is refused even for a count of 0.
void HashAlgorithmSHA2::TransformBlock(const unsigned char* buffer, unsigned long offset,
                                       unsigned long count) {
  QIR_CONTRACT(buffer != nullptr, "__null != inputBuffer");
  (this->*m_update)(buffer + offset, count);
}

void HashAlgorithmSHA2::TransformFinalBlock(const unsigned char* buffer, unsigned long offset,
                                            unsigned long count) {
  if (count) TransformBlock(buffer, offset, count);
  // The final call must match the init call made for the same m_type, because the variants differ
  // in starting state and digest length.
  switch (m_type) {
    case SHA224Type: sha224_final(&m_ctx256, m_digest, sizeof m_digest); break;
    case SHA256Type: sha256_final(&m_ctx256, m_digest, sizeof m_digest); break;
    case SHA384Type: sha384_final(&m_ctx512, m_digest, sizeof m_digest); break;
    case SHA512Type: sha512_final(&m_ctx512, m_digest, sizeof m_digest); break;
  }
}
