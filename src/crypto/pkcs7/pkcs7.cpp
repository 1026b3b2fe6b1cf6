// PKCS#7 ContentInfo, SignerInfo and SignedData: parsing and the first
// signer's verification.
#include "crypto/pkcs7/pkcs7.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/asn1/asn1_tags.h"
#include "crypto/rsa/rsa.h"
#include "platform/contract_check.h"

namespace {

// Turns a PKCS#7 SignedData encoding into objects and verifies its first signer. Parsing runs from
// the outer element inward and collects the content info, the certificates, the CRLs and one
// signer. VerifySignature then digests embedded content, checks it against the signer's
// authenticated attributes when there are some, and tries the RSA signature with embedded
// certificates that match the signer's issuer and serial number. The certificate that succeeds is
// kept, and VerifySignatureAndCertificate builds the chain from it, so the signature step has to
// come first.
const uint8_t kSubjectKeyIdentifier = ASN1Tag::Context(0);  // of a SignerIdentifier

const char kContentTypeAttribute[] = "1.2.840.113549.1.9.3";
const char kMessageDigestAttribute[] = "1.2.840.113549.1.9.4";

// Appends every child of node to array; false when memory runs out.
bool AppendChildren(const ASN1& node, CPKCS7::AttributeArray& array) {
  for (int32_t i = 0; i < node.Count(); ++i)
    if (!array.Add(node[i])) return false;
  return true;
}

// Children of node, without the end-of-contents element that closes an
// indefinite-length encoding (streamed BER): the codec keeps it as a last
// child, and it is no element of the structure.
int32_t ElementCount(const ASN1& node) {
  // A [0] element in indefinite form around one OCTET STRING has two children, the string and the
  // closing element, and counts as 1 here. Loops and count checks on streamed input need this
  // number rather than Count().
  const int32_t n = node.Count();
  if (n > 0 && node.IsIndefiniteLength() && node[n - 1].Tag() == 0 && node[n - 1].Length() == 0) return n - 1;
  return n;
}

bool CopyBytes(const unsigned char* data, unsigned long length, ByteArray& out) {
  return out.CopyData(static_cast<long>(length), data);
}

const uint8_t kIndefiniteLength = 0x80;

// The [0] content element, or the element inside it, is written with the
// indefinite length form (streamed BER), which the definite-length reader
// of the embedded content cannot follow.
bool IsStreamed(const ByteArray& content) {
  const long size = content.Length();
  if (size < 2 || !content.HasData()) return false;
  const unsigned char* bytes = content.GetData();
  // Octets A0 80 answer at once. For A0 82 01 00 24 80 the outer length is definite, so
  // ParseLength leads to the inner element at 24, and the 80 after it gives the answer. Content
  // that is too short or has an unreadable length counts as not streamed; GetEmbededContentData
  // then refuses it.
  if (bytes[1] == kIndefiniteLength) return true;
  unsigned long outerLength = 0;
  const unsigned char* inner = nullptr;
  if (!ASN1::ParseLength(bytes + 1, static_cast<unsigned long>(size - 1), &outerLength, &inner)) return false;
  return inner + 1 < bytes + size && inner[1] == kIndefiniteLength;
}

// Appends the octets of an OCTET STRING: a primitive one's value, or those
// of the segments of a constructed one, in order.
bool AppendOctets(const ASN1& node, ByteArray& out, bool& noMemory) {
  // Segments may themselves be constructed, so this calls itself and joins the octets depth first.
  // False alone means malformed input; noMemory is set as well when an append failed, so that the
  // caller can tell the two apart.
  if (node.Tag() == ASN1Tag::kOctetString) {
    if (node.IsIndefiniteLength()) return false;  // a primitive element has a definite length
    // An empty segment adds nothing and is no error.
    if (node.Length() > 0 && !out.AppendData(node.Value())) {
      noMemory = true;
      return false;
    }
    return true;
  }
  if (node.Tag() != ASN1Tag::kConstructedOctetString) return false;
  for (int32_t i = 0; i < ElementCount(node); ++i)
    if (!AppendOctets(node[i], out, noMemory)) return false;
  return true;
}

// The octets of streamed content: the [0] element holds one OCTET STRING,
// whose octets (joined from its segments) are the content. Other content
// written this way cannot be digested as its DER form would be:
// QIR_VT_MALFORMED_SIGNED_DATA.
QirVerifyTrustResult StreamedContentOctets(const ByteArray& content, ByteArray& out) {
  // Decoded to full depth, because AppendOctets descends into the segments.
  CountedPtr<ASN1> node = ASN1::From(content, true);
  if (!node || node->Tag() != ASN1Tag::ContextConstructed(0) || ElementCount(*node) != 1)
    return QIR_VT_MALFORMED_SIGNED_DATA;
  bool noMemory = false;
  if (!AppendOctets((*node)[0], out, noMemory))
    return noMemory ? QIR_VT_NO_MEMORY : QIR_VT_MALFORMED_SIGNED_DATA;
  return QIR_VT_OK;
}

}  // namespace

// --- ContentInfo -------------------------------------------------------------

CountedPtr<CPKCS7::ContentInfo> CPKCS7::ContentInfo::FromBytes(const ByteArray& bytes, bool deep) {
  CountedPtr<ASN1> node = ASN1::From(bytes, deep);
  if (!node) return CountedPtr<ContentInfo>();
  return FromASN1(node.get());
}

CountedPtr<CPKCS7::ContentInfo> CPKCS7::ContentInfo::FromASN1(ASN1* node) {
  QIR_CONTRACT(node != nullptr);
  CountedPtr<ContentInfo> info = MakeCounted<ContentInfo>();
  if (!info || !info->InitFromASN1(node)) return CountedPtr<ContentInfo>();
  return info;
}

bool CPKCS7::ContentInfo::InitFromASN1(ASN1* node) {
  QIR_CONTRACT(node != nullptr);
  // Accepts an OID, optionally followed by a [0] element. Without the second, m_content stays
  // empty, which VerifySignature takes as a detached message. With it, m_content holds the whole
  // [0] element including its tag and length, which is why IsStreamed and GetEmbededContentData
  // start reading at the outer header.
  const int32_t count = ElementCount(*node);
  if (node->Tag() != ASN1Tag::kSequence || count < 1 || count > 2) return false;
  const ASN1& type = (*node)[0];
  if (type.Tag() != ASN1Tag::kOid || !ASN1Convert::ToOid(type, m_contentType)) return false;
  m_content.RemoveAll();
  if (count == 1) return true;
  const ASN1& content = (*node)[1];
  if (content.Tag() != ASN1Tag::ContextConstructed(0)) return false;
  m_content = content.GetBytes();
  return true;
}

// --- SignerInfo --------------------------------------------------------------

CPKCS7::SignerInfo::~SignerInfo() { std::free(m_issuerName); }

CountedPtr<CPKCS7::SignerInfo> CPKCS7::SignerInfo::FromASN1(ASN1& set) {
  CountedPtr<SignerInfo> info = MakeCounted<SignerInfo>();
  if (!info || !info->InitFromASN1(set)) return CountedPtr<SignerInfo>();
  return info;
}

// Fields are found by position: version, signer identifier, digest algorithm, optional [0]
// attributes, signature algorithm, signature, optional [1] attributes. The five that are not
// optional give the minimum count.
bool CPKCS7::SignerInfo::InitFromASN1(ASN1& set) {
  if (set.Count() < 1) return false;
  const ASN1& signer = set[0];  // further signers are not looked at
  if (signer.Tag() != ASN1Tag::kSequence || signer.Count() < 5) return false;
  const ASN1& version = signer[0];
  if (version.Tag() != ASN1Tag::kInteger || version.Length() < 1 || !version.Value().HasData()) return false;
  m_version = version.Value().GetData()[0];

  const ASN1& id = signer[1];
  // A version 3 signer may be named by its key identifier; otherwise the identifier is read as
  // issuer name followed by serial number.
  if (id.Tag() == kSubjectKeyIdentifier && m_version == 3) {
    m_subjectKeyIdentifier = id.Value();
  } else {
    if (id.Count() < 2) return false;
    std::free(m_issuerName);
    // The destructor frees this string, so it is nulled before the conversion, which may fail and
    // would otherwise leave a freed pointer behind.
    m_issuerName = nullptr;
    if (!X501::ASN1ToString(id[0], m_issuerName, false)) return false;
    // The issuer is kept in encoded form because CompareIssuerSerial compares encodings, not the
    // readable string.
    m_issuer = id[0].GetBytes();
    m_serialNumber = id[1].Value();
  }

  const ASN1& digest = signer[2];
  if (digest.Count() < 1 || !ASN1Convert::ToOid(digest[0], m_hashName)) return false;

  const ASN1& attributes = signer[3];
  m_authAttributesEncoding = attributes.GetBytes();
  m_authAttributes.SetSize(0);
  // Index of the signature. Without authenticated attributes the signature algorithm is element 3
  // and the signature element 4; a [0] element at 3 moves both up by one.
  int32_t q = 4;
  if (attributes.Tag() == ASN1Tag::ContextConstructed(0)) {
    if (!AppendChildren(attributes, m_authAttributes)) return false;
    q = 5;
  }
  if (!signer.IsValidCount(q)) return false;
  m_signature.RemoveAll();
  // An element with another tag does not fail the parse; it leaves the signature empty.
  if (signer[q].Tag() == ASN1Tag::kOctetString) m_signature = signer[q].Value();

  m_unauthAttributes.SetSize(0);
  if (signer.IsValidCount(q + 1) && signer[q + 1].Tag() == ASN1Tag::ContextConstructed(1) &&
      signer[q + 1].Count() > 0)
    if (!AppendChildren(signer[q + 1], m_unauthAttributes)) return false;
  return true;
}

bool CPKCS7::SignerInfo::GetAuthAttributesForVerification(ByteArray& out) const {
  // The message carries the attributes under a [0] tag, but the signature is computed over them as
  // a SET, so the first octet is exchanged while length and contents stay the same. This is done
  // on a copy, which leaves the stored encoding as it was received. An empty encoding succeeds
  // with an empty result, and VerifySignature refuses that.
  out.RemoveAll();
  if (m_authAttributesEncoding.IsEmpty()) return true;
  if (!out.CopyData(m_authAttributesEncoding.Length(), m_authAttributesEncoding.GetData())) return false;
  out.GetData()[0] = ASN1Tag::kSet;
  return true;
}

// Copies out the first attribute of the given type as a whole: element 0 is the type, element 1
// the set of values. The count check lets callers use element 1 without testing for it. A
// malformed attribute that comes before the wanted one ends the search with an error.
QirVerifyTrustResult CPKCS7::SignerInfo::GetAttributeFromAuthAttributes(const char* oid, ASN1& out) const {
  if (m_authAttributes.IsEmpty()) return QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE;
  for (int64_t i = 0; i < m_authAttributes.GetSize(); ++i) {
    const ASN1& attribute = m_authAttributes[i];
    Oid type;
    if (attribute.Count() < 1 || !ASN1Convert::ToOid(attribute[0], type)) return QIR_VT_MALFORMED_SIGNED_DATA;
    if (!type.Equal(oid)) continue;
    if (attribute.Count() < 2) return QIR_VT_MALFORMED_SIGNED_DATA;
    if (!out.Copy(attribute)) return QIR_VT_NO_MEMORY;
    return QIR_VT_OK;
  }
  return QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE;
}

// Ties the signature to the kind of content the caller expects; without it, a message signed as
// another content type would pass.
QirVerifyTrustResult CPKCS7::SignerInfo::IsContentTypeInAuthAttributes(const char* oid) const {
  ASN1 attribute;
  QirVerifyTrustResult rc = GetAttributeFromAuthAttributes(kContentTypeAttribute, attribute);
  if (rc != QIR_VT_OK) return rc;
  const ASN1& values = attribute[1];
  Oid type;
  if (values.Count() < 1 || !ASN1Convert::ToOid(values[0], type)) return QIR_VT_MALFORMED_SIGNED_DATA;
  return type.Equal(oid) ? QIR_VT_OK : QIR_VT_CONTENT_TYPE_MISMATCH;
}

// When there are authenticated attributes, the signature covers them and not the content, so this
// value is what links the content to the signature. The digest must be the one made with the
// signer's hash algorithm.
QirVerifyTrustResult CPKCS7::SignerInfo::IsMessageDigestInAuthAttributes(const ByteArray& digest) const {
  ASN1 attribute;
  QirVerifyTrustResult rc = GetAttributeFromAuthAttributes(kMessageDigestAttribute, attribute);
  if (rc != QIR_VT_OK) return rc;
  const ASN1& values = attribute[1];
  if (values.Count() < 1) return QIR_VT_MALFORMED_SIGNED_DATA;
  const ASN1& value = values[0];
  if (value.Tag() != ASN1Tag::kOctetString) return QIR_VT_MALFORMED_SIGNED_DATA;
  return ByteArray::Compare(value.Value(), digest) ? QIR_VT_OK : QIR_VT_DIGEST_MISMATCH;
}

// --- SignedData --------------------------------------------------------------

CPKCS7::SignedData::SignedData() : m_certificates(MakeCounted<X509CertificateCollection>()) {}

CountedPtr<CPKCS7::SignedData> CPKCS7::SignedData::FromBytes(const ByteArray& bytes, bool deep) {
  CountedPtr<ASN1> node = ASN1::From(bytes, deep);
  if (!node) return CountedPtr<SignedData>();
  return FromASN1(node.get());
}

CountedPtr<CPKCS7::SignedData> CPKCS7::SignedData::FromASN1(ASN1* node) {
  QIR_CONTRACT(node != nullptr);
  CountedPtr<SignedData> data = MakeCounted<SignedData>();
  if (!data || !data->InitFromASN1(node)) return CountedPtr<SignedData>();
  return data;
}

bool CPKCS7::SignedData::InitFromASN1(ASN1* node) {
  QIR_CONTRACT(node != nullptr);
  if (node->Count() < 1) return false;
  ASN1& sd = (*node)[0];
  // Decoded one level only; the elements that are needed deeper are decoded below as they are
  // reached.
  if (!sd.DecodeItself(false)) return false;
  if (sd.Tag() != ASN1Tag::kSequence || sd.Count() < 4) return false;
  const ASN1& version = sd[0];
  if (version.Tag() != ASN1Tag::kInteger || version.Length() < 1 || !version.Value().HasData()) return false;
  m_version = version.Value().GetData()[0];

  // Element 1, the digest algorithms, is not read: the signer names its own.
  m_contentInfo = ContentInfo::FromBytes(sd[2].GetBytes(), false);

  m_certificates = MakeCounted<X509CertificateCollection>();
  if (!m_certificates) return false;
  // Index of the next optional element. With both certificates and CRLs present the signers are
  // element 5, with just one of them element 4, with neither element 3.
  int32_t p = 3;
  if (sd[3].Tag() == ASN1Tag::ContextConstructed(0)) {
    if (!ParseCertificateSet(sd[3])) return false;
    p = 4;
  }

  m_crls.SetSize(0);
  if (sd.IsValidCount(p)) {
    ASN1& crls = sd[p];
    // The tag is looked at after decoding, so this may already be the signer set. In that case p
    // stays where it is and the next block picks up the same element.
    if (!crls.DecodeItself(true)) return false;
    if (crls.Tag() == ASN1Tag::ContextConstructed(1)) {
      for (int32_t i = 0; i < crls.Count(); ++i)
        if (!m_crls.Add(crls[i].GetBytes())) return false;
      ++p;
    }
  }

  m_signerInfo.reset();
  if (sd.IsValidCount(p)) {
    ASN1& signers = sd[p];
    if (!signers.DecodeItself(true)) return false;
    // A signer that cannot be parsed leaves m_signerInfo null without failing the whole parse;
    // VerifySignature then reports malformed data.
    if (signers.Count() > 0) m_signerInfo = SignerInfo::FromASN1(signers);
  }
  m_hasAuthenticatedAttributes = m_signerInfo && !m_signerInfo->AuthenticatedAttributes().IsEmpty();
  return true;
}

bool CPKCS7::SignedData::ParseCertificateSet(ASN1& set) {
  if (!set.DecodeItself(false)) return false;
  for (int32_t i = 0; i < set.Count(); ++i) {
    const ASN1& member = set[i];
    // Other kinds of set member are passed over, whereas a SEQUENCE that does not parse as a
    // certificate fails the message.
    if (member.Tag() != ASN1Tag::kSequence) continue;
    CountedPtr<X509Certificate> cert = X509Certificate::FromBytes(member.GetBytes());
    if (!cert || !m_certificates->Add(cert, nullptr)) return false;
  }
  return true;
}

void CPKCS7::SignedData::Set_HashName(const Oid& oid) {
  if (m_signerInfo) m_signerInfo->SetHashName(oid);
}

bool CPKCS7::SignedData::GetEmbededContentData(const ByteArray& content, const unsigned char** data,
                                               unsigned long* length, const unsigned char* expectedTag) {
  // Finds the value of the element inside [0]. For A0 05 04 03 61 62 63 the outer length is 5, the
  // inner element starts at 04, and the result is the three octets from 61 on; the inner tag and
  // length are not part of what gets digested. *data points into content, so content must outlive
  // it. A null expectedTag accepts any inner tag.
  const long size = content.Length();
  if (size < 2 || !content.HasData()) return false;
  const unsigned char* bytes = content.GetData();
  if (bytes[0] != ASN1Tag::ContextConstructed(0)) return false;
  const unsigned char* const end = bytes + size;

  unsigned long outerLength = 0;
  const unsigned char* inner = nullptr;
  if (!ASN1::ParseLength(bytes + 1, static_cast<unsigned long>(size - 1), &outerLength, &inner)) return false;
  if (inner >= end) return false;
  if (expectedTag && *inner != *expectedTag) return false;
  // The total size includes the outer tag and length octets, so the outer length must be smaller
  // than it: 5 against 7 in the example above.
  if (outerLength == 0 || outerLength >= static_cast<unsigned long>(size)) return false;

  unsigned long innerLength = 0;
  const unsigned char* value = nullptr;
  if (inner + 1 >= end) return false;
  if (!ASN1::ParseLength(inner + 1, static_cast<unsigned long>(end - inner - 1), &innerLength, &value))
    return false;
  // The pointer test has to come first: with value beyond end the difference would be negative and
  // turn into a huge unsigned limit.
  if (value > end || innerLength > static_cast<unsigned long>(end - value)) return false;
  *data = value;
  *length = innerLength;
  return true;
}

bool CPKCS7::SignedData::CalcContentDigest(ByteArray& out, HashAlgorithm* hash,
                                           const unsigned char* expectedTag) {
  // Needs a parsed signer and content info. The digest is copied to out, so it no longer depends
  // on the hash object.
  QIR_CONTRACT(hash != nullptr && m_signerInfo && m_contentInfo);
  const unsigned char* data = nullptr;
  unsigned long length = 0;
  if (!GetEmbededContentData(m_contentInfo->Content(), &data, &length, expectedTag)) return false;
  const unsigned char* digest = hash->ComputeHash(data, 0, length);
  if (!digest) return false;
  return CopyBytes(digest, static_cast<unsigned long>(hash->HashSize()), out);
}

bool CPKCS7::SignedData::CompareIssuerSerial(const ByteArray& issuer, const ByteArray& serial,
                                             const X509Certificate& cert) {
  // Serial numbers are unique only within one issuer, so both must match. Issuer names are
  // compared octet by octet, and the same name in another encoding does not match.
  return ByteArray::Compare(issuer, cert.GetIssuerName().GetBytes()) &&
         ByteArray::Compare(serial, cert.SerialNumber());
}

QirVerifyTrustResult CPKCS7::SignedData::VerifySignature(const char* contentType) {
  // Cleared first, so that a failed check does not leave the certificate of an earlier successful
  // one.
  m_signerCertificate.reset();
  if (!m_signerInfo) return QIR_VT_MALFORMED_SIGNED_DATA;
  HashAlgorithm::HashAlgorithmType type;
  if (!m_signerInfo->GetHashType(type)) return QIR_VT_MALFORMED_SIGNED_DATA;
  CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(type);
  if (!hash) return QIR_VT_NO_HASH_OBJECT;

  hash->Initialize();
  // Content that is present is digested: content that cannot be located is
  // no reason to take the message as detached.
  const unsigned char* content = nullptr;
  unsigned long contentLength = 0;
  // Holds the joined octets for as long as content points at them, up to the last digest below.
  ByteArray streamed;
  const bool embedded = m_contentInfo && !m_contentInfo->Content().IsEmpty();
  if (embedded && IsStreamed(m_contentInfo->Content())) {
    const QirVerifyTrustResult rc = StreamedContentOctets(m_contentInfo->Content(), streamed);
    if (rc != QIR_VT_OK) return rc;
    static const unsigned char kNoOctets = 0;
    // Empty streamed content is still present content, so it gets a valid pointer with length 0
    // and is digested as zero octets.
    content = streamed.IsEmpty() ? &kNoOctets : streamed.GetData();
    contentLength = static_cast<unsigned long>(streamed.Length());
  } else if (embedded &&
             !GetEmbededContentData(m_contentInfo->Content(), &content, &contentLength, nullptr)) {
    return QIR_VT_MALFORMED_SIGNED_DATA;
  }
  // With neither content nor attributes there is nothing the signature could be checked over.
  if (!embedded && !m_hasAuthenticatedAttributes) return QIR_VT_MALFORMED_SIGNED_DATA;

  ByteArray contentDigest;
  if (embedded) {
    const unsigned char* digest = hash->ComputeHash(content, 0, contentLength);
    if (!digest || !CopyBytes(digest, static_cast<unsigned long>(hash->HashSize()), contentDigest))
      return QIR_VT_NO_MEMORY;
  }

  // The object was used for the content digest and starts again for the digest that the signature
  // covers: the content itself when there are no authenticated attributes, otherwise the attribute
  // set.
  hash->Initialize();
  if (!m_hasAuthenticatedAttributes) {
    hash->TransformFinalBlock(content, 0, contentLength);
  } else {
    QirVerifyTrustResult rc = m_signerInfo->IsContentTypeInAuthAttributes(contentType);
    if (rc != QIR_VT_OK) return rc;
    if (embedded) {
      rc = m_signerInfo->IsMessageDigestInAuthAttributes(contentDigest);
      if (rc != QIR_VT_OK) return rc;
    }
    ByteArray attributes;
    if (!m_signerInfo->GetAuthAttributesForVerification(attributes) || attributes.IsEmpty())
      return QIR_VT_MALFORMED_SIGNED_DATA;
    hash->TransformFinalBlock(attributes.GetData(), 0, static_cast<unsigned long>(attributes.Length()));
  }
  ByteArray signedDigest;
  if (!CopyBytes(hash->Hash(), static_cast<unsigned long>(hash->HashSize()), signedDigest))
    return QIR_VT_NO_MEMORY;

  ByteArray signature = m_signerInfo->Signature();
  const long signatureLength = signature.Length();
  // A certificate that fails a test is passed over and the next one is tried. A wrong signature
  // therefore also ends in QIR_VT_NO_MATCHING_SIGNER, the same result as when no certificate fits
  // the signer.
  for (int64_t i = 0; m_certificates && i < m_certificates->Count(); ++i) {
    CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
    if (!cert) continue;
    if (!CompareIssuerSerial(m_signerInfo->Issuer(), m_signerInfo->SerialNumber(), *cert)) continue;
    if (cert->PublicKey().Length() <= signatureLength / 8) continue;
    CountedPtr<CRSA> key = cert->GetRSA();
    if (!key) continue;
    RSACryptoServiceProvider* rsa = static_cast<RSACryptoServiceProvider*>(key.get());
    if (!rsa->VerifyHash(signedDigest, hash->HashType(), signature, true)) continue;
    m_signerCertificate = cert;
    return QIR_VT_OK;
  }
  return QIR_VT_NO_MATCHING_SIGNER;
}

QirVerifyTrustResult CPKCS7::SignedData::VerifySignatureAndCertificate(_qir_authenticode_t_* handle,
                                                                       long long time, unsigned int flags,
                                                                       const char* contentType) {
  // The chain starts at m_signerCertificate, which is set only when this call succeeds.
  QirVerifyTrustResult rc = VerifySignature(contentType);
  if (rc != QIR_VT_OK) return rc;
  m_chain = MakeCounted<X509Chain>(handle);
  if (!m_chain) return QIR_VT_NO_MEMORY;
  // The embedded certificates are offered to the chain because they may include the intermediates
  // between the signer and a root.
  m_chain->LoadCertificates(m_certificates);
  rc = m_chain->Build(m_signerCertificate, flags, time);
  m_chainValid = rc == QIR_VT_OK;
  return rc;
}
