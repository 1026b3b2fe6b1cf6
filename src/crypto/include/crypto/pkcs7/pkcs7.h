// PKCS#7 (RFC 2315) ContentInfo and SignedData: parsing, and the
// verification of the first signer's signature, optionally followed by a
// chain check of the signing certificate on a verify-trust handle.
#pragma once

#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/asn1_convert.h"
#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/verify_trust_result.h"
#include "crypto/x509/verify_trust.h"
#include "crypto/x509/x509_certificate.h"
#include "crypto/x509/x509_chain.h"
#include "platform/containers/arraynothrow.h"

class CPKCS7 {
 public:
  CPKCS7() {}
  ~CPKCS7() {}

  typedef CArrayNoThrow<ASN1, ASN1 const&> AttributeArray;

  class ContentInfo {
   public:
    ContentInfo() = default;
    ContentInfo(const ContentInfo&) = delete;
    ContentInfo& operator=(const ContentInfo&) = delete;

    // Empty when the bytes do not parse or memory runs out; deep is passed to
    // ASN1::From.
    static CountedPtr<ContentInfo> FromBytes(const ByteArray& bytes, bool deep);
    static CountedPtr<ContentInfo> FromASN1(ASN1* node);
    bool InitFromASN1(ASN1* node);

    const Oid& ContentType() const { return m_contentType; }
    // The whole encoding of the [0] EXPLICIT content, empty without one.
    ByteArray& Content() { return m_content; }
    const ByteArray& Content() const { return m_content; }

   private:
    Oid m_contentType;
    ByteArray m_content;
  };

  class SignerInfo {
   public:
    SignerInfo() = default;
    ~SignerInfo();
    SignerInfo(const SignerInfo&) = delete;
    SignerInfo& operator=(const SignerInfo&) = delete;

    // The first member of the signerInfos SET node; empty on failure.
    static CountedPtr<SignerInfo> FromASN1(ASN1& set);
    bool InitFromASN1(ASN1& set);

    uint8_t Version() const { return m_version; }
    // The whole DER encoding of the issuer Name, and its display text.
    const ByteArray& Issuer() const { return m_issuer; }
    const wchar_t* IssuerName() const { return m_issuerName; }
    const ByteArray& SerialNumber() const { return m_serialNumber; }
    const ByteArray& SubjectKeyIdentifier() const { return m_subjectKeyIdentifier; }
    const Oid& HashName() const { return m_hashName; }
    bool SetHashName(const Oid& oid) { return m_hashName.CopyFrom(oid); }
    bool GetHashType(HashAlgorithm::HashAlgorithmType& type) const { return OidToHashType(m_hashName, type); }
    const ByteArray& Signature() const { return m_signature; }
    const AttributeArray& AuthenticatedAttributes() const { return m_authAttributes; }
    const AttributeArray& UnauthenticatedAttributes() const { return m_unauthAttributes; }

    // A copy of the authenticated-attributes encoding with its first octet
    // set to 0x31 (SET OF): the bytes the signature covers.
    bool GetAuthAttributesForVerification(ByteArray& out) const;
    // Result codes: QIR_VT_OK found (out holds the attribute),
    // QIR_VT_MALFORMED_SIGNED_DATA malformed, QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE
    // missing; QIR_VT_CONTENT_TYPE_MISMATCH (content type) and
    // QIR_VT_DIGEST_MISMATCH (digest) for a different value.
    QirVerifyTrustResult GetAttributeFromAuthAttributes(const char* oid, ASN1& out) const;
    QirVerifyTrustResult IsContentTypeInAuthAttributes(const char* oid) const;
    QirVerifyTrustResult IsMessageDigestInAuthAttributes(const ByteArray& digest) const;

   private:
    uint8_t m_version = 1;
    Oid m_hashName;
    AttributeArray m_authAttributes;
    ByteArray m_authAttributesEncoding;
    AttributeArray m_unauthAttributes;
    ByteArray m_signature;
    ByteArray m_issuer;
    wchar_t* m_issuerName = nullptr;
    ByteArray m_serialNumber;
    ByteArray m_subjectKeyIdentifier;
  };

  class SignedData {
   public:
    SignedData();
    SignedData(const SignedData&) = delete;
    SignedData& operator=(const SignedData&) = delete;

    // From the [0] EXPLICIT content element of a ContentInfo (its bytes, or
    // its node); empty when it does not parse.
    static CountedPtr<SignedData> FromBytes(const ByteArray& bytes, bool deep);
    static CountedPtr<SignedData> FromASN1(ASN1* node);
    bool InitFromASN1(ASN1* node);
    bool ParseCertificateSet(ASN1& set);

    uint8_t Version() const { return m_version; }
    bool HasAuthenticatedAttributes() const { return m_hasAuthenticatedAttributes; }
    CountedPtr<X509CertificateCollection> Certificates() const { return m_certificates; }
    CountedPtr<ContentInfo> GetContentInfo() const { return m_contentInfo; }
    CountedPtr<SignerInfo> GetSignerInfo() const { return m_signerInfo; }
    const CArrayNoThrow<ByteArray, ByteArray const&>& Crls() const { return m_crls; }
    CountedPtr<X509Certificate> SignerCertificate() const { return m_signerCertificate; }
    CountedPtr<X509Chain> Chain() const { return m_chain; }
    bool IsChainValid() const { return m_chainValid; }
    void Set_HashName(const Oid& oid);

    // The value octets of the inner element of a [0] EXPLICIT content
    // (RFC 2315 9.3: only they are digested), as a pointer into content and
    // a length. With expectedTag, the inner tag must equal *expectedTag.
    // False when there is no such content inside the bytes.
    static bool GetEmbededContentData(const ByteArray& content, const unsigned char** data,
                                      unsigned long* length, const unsigned char* expectedTag);
    bool CalcContentDigest(ByteArray& out, HashAlgorithm* hash, const unsigned char* expectedTag);
    static bool CompareIssuerSerial(const ByteArray& issuer, const ByteArray& serial,
                                    const X509Certificate& cert);

    QirVerifyTrustResult VerifySignature(const char* contentType);
    // VerifySignature, then the signer's chain on handle (borrowed: it must
    // outlive this object's chain), the SignedData's certificates serving as
    // candidates; the chain builder's code.
    QirVerifyTrustResult VerifySignatureAndCertificate(_qir_authenticode_t_* handle, long long time,
                                                       unsigned int flags, const char* contentType);

   private:
    uint8_t m_version = 1;
    bool m_hasAuthenticatedAttributes = false;
    CountedPtr<ContentInfo> m_contentInfo;
    CountedPtr<X509CertificateCollection> m_certificates;
    CArrayNoThrow<ByteArray, ByteArray const&> m_crls;
    CountedPtr<SignerInfo> m_signerInfo;
    CountedPtr<X509Certificate> m_signerCertificate;
    CountedPtr<X509Chain> m_chain;
    bool m_chainValid = false;
  };
};
