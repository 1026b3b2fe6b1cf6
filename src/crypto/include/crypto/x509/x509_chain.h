// The certificate chain builder: the path from a certificate to a trust
// anchor of a verify-trust handle, with status bits and a verify-trust result.
#pragma once

#include <cstdint>

#include "crypto/counted_ptr.h"
#include "crypto/verify_trust_result.h"
#include "crypto/x509/verify_trust.h"
#include "crypto/x509/x509_certificate.h"

class X509Chain {
 public:
  // Signature checks one build may make. Every candidate whose name (and key
  // identifier, when both carry one) fits is verified at every step, so a
  // chain of many same-name certificates would cost the square of their
  // number; a build that needs more checks than this ends with no root.
  static const uint32_t kMaxSignatureChecks = 32;

  // The handle may be null (no anchors, no store); it must outlive the chain.
  explicit X509Chain(X509StoreManager* handle);

  void LoadCertificates(const CountedPtr<X509CertificateCollection>& certificates);
  QirVerifyTrustResult Build(const CountedPtr<X509Certificate>& leaf, uint32_t flags, int64_t time);
  uint32_t GetStatus() const { return m_status; }
  CountedPtr<X509Certificate> Root() const { return m_root; }
  CountedPtr<X509CertificateCollection> GetChain() const { return m_chain; }
  void Reset();
  // Borrowed; a certificate of the path with this thumbprint is accepted as is.
  void SetTrustedCertThumbprint(const _DATA_BLOB_* thumbprint) { m_trustedThumbprint = thumbprint; }

  CountedPtr<X509CertificateCollection> GetTrustAnchors();
  bool GetStorageSubset() const;
  bool IsTrusted(const CountedPtr<X509Certificate>& certificate) const;
  // Bits found while probing go to *bits (the chain's status when null).
  bool IsParent(const CountedPtr<X509Certificate>& child, const CountedPtr<X509Certificate>& parent,
                uint32_t* bits = nullptr);
  bool IsValid(const CountedPtr<X509Certificate>& certificate);
  CountedPtr<X509Certificate> FindCertificateParent(const CountedPtr<X509Certificate>& child);
  CountedPtr<X509Certificate> FindCertificateRoot(const CountedPtr<X509Certificate>& certificate);
  QirVerifyTrustResult TAVRINCACrossHint(const CountedPtr<X509Certificate>& leaf, uint32_t flags,
                                         int64_t time);
  static HashAlgorithm::HashAlgorithmType GetAlgorithmFromSize(uint64_t length);

 private:
  bool IsCurrentCandidate(const CountedPtr<X509Certificate>& certificate) const;
  bool InChain(const X509Certificate* certificate) const;
  // Ends a build without a root (status 0x10000 unless other bits are set).
  QirVerifyTrustResult Refuse();

  CountedPtr<X509CertificateCollection> m_anchors;
  CountedPtr<X509CertificateCollection> m_storage;
  CountedPtr<X509Certificate> m_root;
  CountedPtr<X509CertificateCollection> m_chain;
  uint32_t m_status;
  uint32_t m_validationFlags;
  int64_t m_timeStamp;
  X509StoreManager* m_handle;
  const _DATA_BLOB_* m_trustedThumbprint;
  // Signature failures of name-matching candidates that were not chosen:
  // the reason given when no parent and no root is found.
  uint32_t m_pendingReason;
  bool m_outOfMemory;
  // Signature checks of this build; set when a check was refused for want of them.
  uint32_t m_signatureChecks;
  bool m_checksSpent;
  // Time stamp and flags are set (a caller may pass any values for them).
  bool m_built;
};
