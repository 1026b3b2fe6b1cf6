// Signatures of PE images (executables and drivers): the PE reader with the
// image digest, the checker of the embedded PKCS#7 signature with its
// counter-signatures and time stamps, and the procedural verify-trust entry
// points over a path or a stream.
#pragma once

#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/authenticode/auth_stream.h"
#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/pkcs7/pkcs7.h"
#include "crypto/verify_trust_result.h"
#include "crypto/x509/verify_trust.h"
#include "crypto/x509/x509_certificate.h"
#include "crypto/x509/x509_chain.h"

struct _qir_filename_attrs_t_;

// Reads the start of a PE image, locates its certificate table and computes
// the image digest. The stream is borrowed.
class AuthenticodeBase {
 public:
  static const char* const spcIndirectDataContext;
  static const long kFirstBlockSize = 65536;
  static const uint32_t kMaxTableSize = 0xA00000;

  AuthenticodeBase();
  virtual ~AuthenticodeBase() {}
  AuthenticodeBase(const AuthenticodeBase&) = delete;
  AuthenticodeBase& operator=(const AuthenticodeBase&) = delete;

  // Seeks to 0 and prepares the first-block buffer; the stream must not be null.
  bool Open(IAuthStream* stream);
  void Close() { m_stream = nullptr; }
  bool ReadFirstBlock();
  // The PKCS#7 octets of the first type-2 record of the certificate table.
  bool GetSecurityEntry(ByteArray& out);
  // The image digest by hash: every octet of the file but the CheckSum, the
  // certificate-table directory entry and the table itself.
  bool GetHash(HashAlgorithm* hash, ByteArray& out);
  // The whole file is one DER element (a catalogue rather than an image).
  bool IsItCatalogFile();
  uint32_t PEOffset();
  static uint64_t GetFileSize(IAuthStream* stream);
  bool IsImageWithForceIntegrity() const { return m_forceIntegrity; }
  bool IsDriver() const { return m_driver; }
  bool HasTableAnomaly() const { return m_tableAnomaly; }

 protected:
  ByteArray m_firstBlock;
  uint64_t m_fileSize;
  int32_t m_state;
  uint64_t m_firstBlockRead;
  uint32_t m_peOffset;
  uint32_t m_tableOffset;
  uint32_t m_tableSize;
  uint32_t m_checksumOffset;
  uint32_t m_entryOffset;
  bool m_tableAnomaly;
  bool m_forceIntegrity;
  bool m_driver;
  // The first-block buffer has carried later pieces of the file.
  bool m_blockReused;
  IAuthStream* m_stream;
};

// Checks the signature of one image on a verify-trust handle (borrowed, as
// are the expected subjects and the trusted thumbprint).
class AuthenticodeDeformatter : public AuthenticodeBase {
 public:
  explicit AuthenticodeDeformatter(_qir_authenticode_t_* handle);
  ~AuthenticodeDeformatter() override {}

  QirVerifyTrustResult SetStream(IAuthStream* stream);
  void Reset();
  bool CheckSignature(IAuthStream* stream);
  bool VerifySignature(CPKCS7::SignedData* signedData, const ByteArray& contentDigest, HashAlgorithm* hash);
  bool VerifyCounterSignature(CPKCS7::SignerInfo* counterSigner, const ByteArray& signature,
                              HashAlgorithm* hash);
  bool VerifyCounterSignature_RFC3161(ASN1* value, const ByteArray& signature, int64_t& time);
  bool IsTrusted();
  QirVerifyTrustResult GetResult();
  // The details record's result code (see the record's bits).
  int32_t GetDetails(_VerifyDetails_* details);
  int32_t GetSignerInfoWithoutVerification(IAuthStream* stream, _VerifyDetails_* details);
  // The SignedData's certificates in the chain buffer format.
  bool SaveCertificates(IAuthStream* stream, ByteArray& out, uint16_t& count, uint16_t& signerIndex);
  bool SaveCertificates(const char* path, const _qir_filename_attrs_t_* attrs, ByteArray& out,
                        uint16_t& count, uint16_t& signerIndex);

  static bool ParseSoftwarePublisherCertificateIndirectDataContent(ASN1* wrapper, ASN1& digest,
                                                                   bool& pageHashes);
  // The digest of the length; result QIR_VT_NO_HASH_OBJECT for an unknown
  // length, QIR_VT_NO_MEMORY when the object cannot be made.
  static CountedPtr<HashAlgorithm> GetHashAlgorithm(long length, QirVerifyTrustResult& result);
  static bool ParseTimeFromTSTInfo(ASN1* tstInfo, int64_t& time);

  int64_t GetTimestamp() const { return m_timestamp; }
  int64_t GetTimeForVerification() const;
  void SetValidationFlags(uint32_t flags) { m_validationFlags = flags; }
  uint32_t GetValidationFlags() const { return m_validationFlags; }
  void SetExpectedSubjects(X509SubjectCompareContext* subjects) { m_expectedSubjects = subjects; }
  void SetFileDigestVerification(bool on) { m_fileDigestVerification = on; }
  bool CanSkipVerificationUnauthenticatedAttributes() const;
  bool SetTrustedCertificateThumbprint(_DATA_BLOB_* thumbprint);
  CountedPtr<X509Certificate> SignerCertificate() const { return m_signerCertificate; }

 private:
  // Parses the certificate table of an opened stream into the SignedData;
  // 0, or the code of the failure.
  int32_t LoadSignedData(IAuthStream* stream, bool requireIndirectData);
  bool PublicKeyFits(const X509Certificate& cert, long signatureLength) const;

  _qir_authenticode_t_* m_handle;
  bool m_fileDigestVerification;
  CountedPtr<X509CertificateCollection> m_certificates;
  ASN1 m_fileDigest;
  int64_t m_timestamp;
  CountedPtr<X509Certificate> m_signerCertificate;
  QirVerifyTrustResult m_result;
  bool m_trusted;
  bool m_counterSignatureValid;
  ByteArray m_entry;
  X509Chain m_chain;
  uint32_t m_validationFlags;
  X509SubjectCompareContext* m_expectedSubjects;
  CountedPtr<CPKCS7::SignedData> m_signedData;
  int32_t m_signatureState;
  _DATA_BLOB_* m_trustedThumbprint;
};

// Buffers of the details record (system allocator): 0, or 1 when memory
// runs out; CertName_SetName gives -1 for an empty text.
typedef decltype(_VerifyDetails_::serialNumber) VerifyDetailsBlob;
typedef decltype(_VerifyDetails_::name) VerifyDetailsName;
typedef decltype(_VerifyDetails_::issuerName) VerifyDetailsIssuerName;
int DataBlob_Alloc(VerifyDetailsBlob* blob, uint64_t size);
int CertName_Alloc(VerifyDetailsName* name, uint64_t length);
int CertName_Alloc(VerifyDetailsIssuerName* name, uint64_t length);
int CertName_SetName(VerifyDetailsName* name, const wchar_t* text);
int CertName_SetName(VerifyDetailsIssuerName* name, const wchar_t* text);

// Validation flag of the PE checks: the image digest is not compared for a
// force-integrity image (not a driver) whose signature carries page hashes.
enum : uint32_t { QVT_FLAG_SKIP_IMAGE_DIGEST = 0x100 };

QirVerifyTrustResult QirVerifyTrust(_qir_authenticode_t_* handle, const char* path, uint32_t flags,
                                    _VerifyDetails_* details);
QirVerifyTrustResult QirVerifyTrustEx(_qir_authenticode_t_* handle, const char* path,
                                      const _qir_filename_attrs_t_* attrs, uint32_t flags,
                                      X509SubjectCompareContext* subjects, _VerifyDetails_* details);
QirVerifyTrustResult QirVerifyTrustEx(_qir_authenticode_t_* handle, IAuthStream* stream, uint32_t flags,
                                      X509SubjectCompareContext* subjects, _VerifyDetails_* details);
// With flag 0x4, the signer's subject carrying the maker's code-signing
// attributes (settings authenticode.signer_*).
QirVerifyTrustResult QirVerifyTrustTavrin(_qir_authenticode_t_* handle, const char* path, uint32_t flags);
