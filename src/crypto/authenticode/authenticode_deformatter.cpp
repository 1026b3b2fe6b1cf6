// The check of a PE image's embedded signature: the SpcIndirectDataContent
// digest against the image digest, the signer's signature over its
// authenticated attributes, counter-signatures (PKCS#9) and RFC 3161 time
// stamps, the signer's chain, and the trust decision.
#include <cstring>

#include "crypto/asn1/asn1_tags.h"
#include "crypto/authenticode/authenticode.h"
#include "platform/contract_check.h"
#include "platform/os/qir_time.h"

namespace {

const char kSignedData[] = "1.2.840.113549.1.7.2";
const char kData[] = "1.2.840.113549.1.7.1";
const char kTrustList[] = "1.3.6.1.4.1.311.10.1";
const char kContentType[] = "1.2.840.113549.1.9.3";
const char kMessageDigest[] = "1.2.840.113549.1.9.4";
const char kSigningTime[] = "1.2.840.113549.1.9.5";
const char kCounterSignature[] = "1.2.840.113549.1.9.6";
const char kNestedSignature[] = "1.3.6.1.4.1.311.2.4.1";
const char kTimeStampToken[] = "1.3.6.1.4.1.311.3.3.1";
const char kTstInfo[] = "1.2.840.113549.1.9.16.1.4";
// Kept as encoded octets, because it is compared with the raw element value and not converted to
// an Oid first.
const unsigned char kSpcPeImageData[10] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
const unsigned char kPageHashClass[16] = {0xA6, 0xB5, 0x86, 0xD5, 0xB4, 0xA1, 0x24, 0x66,
                                          0xAE, 0x05, 0xA2, 0x17, 0xDA, 0x8E, 0x60, 0xD6};

// An empty identifier matches nothing.
bool OidIs(const Oid& oid, const char* text) { return !oid.IsEmpty() && oid.Equal(text); }

// The content type and message digest of an authenticated-attribute list,
// and with withTime the signing time; false for a malformed attribute.
// Other attributes are passed over.
struct AttributeScan {
  Oid contentType;
  bool hasContentType = false;
  ASN1 messageDigest;
  bool hasMessageDigest = false;
  // Points into the scanned attribute list, so it may be used only while that list lives.
  const ASN1* signingTime = nullptr;
};

// An attribute is a SEQUENCE of an identifier and a SET of values, of which the first is taken. If
// a type occurs twice, the later one replaces the earlier. A missing attribute is no failure here;
// the flags in scan let the caller decide.
bool ScanAuthenticatedAttributes(const CPKCS7::AttributeArray& attributes, bool withTime,
                                 AttributeScan& scan) {
  for (int64_t i = 0; i < attributes.GetSize(); ++i) {
    const ASN1& attribute = attributes[i];
    if (attribute.Count() < 1 || attribute[0].Tag() != ASN1Tag::kOid) return false;
    Oid type;
    if (!ASN1Convert::ToOid(attribute[0], type)) return false;
    const bool isType = OidIs(type, kContentType);
    const bool isDigest = OidIs(type, kMessageDigest);
    const bool isTime = withTime && OidIs(type, kSigningTime);
    if (!isType && !isDigest && !isTime) continue;
    // A value is demanded only of the attributes that are used; for the others a readable
    // identifier is enough.
    if (attribute.Count() < 2 || attribute[1].Count() < 1) return false;
    if (isType) {
      if (!ASN1Convert::ToOid(attribute[1][0], scan.contentType)) return false;
      scan.hasContentType = true;
    } else if (isDigest) {
      if (!scan.messageDigest.Copy(attribute[1][0])) return false;
      scan.hasMessageDigest = true;
    } else {
      scan.signingTime = &attribute[1][0];
    }
  }
  return true;
}

// Initialize starts a fresh digest, so the image, the content and the attributes can go through
// one hash object in turn.
bool DigestOf(HashAlgorithm* hash, const unsigned char* data, long length, ByteArray& out) {
  hash->Initialize();
  hash->TransformFinalBlock(data, 0, static_cast<unsigned long>(length));
  return out.CopyData(hash->HashSize(), hash->Hash());
}

}  // namespace

// A check starts undecided and without a time stamp; the -1 in m_timestamp is what
// GetTimeForVerification reads as the present time.
AuthenticodeDeformatter::AuthenticodeDeformatter(_qir_authenticode_t_* handle)
    : m_handle(handle),
      m_fileDigestVerification(true),
      m_timestamp(-1),
      m_result(QIR_VT_NOT_DECIDED),
      m_trusted(false),
      m_counterSignatureValid(false),
      m_chain(handle),
      m_validationFlags(0xFB),
      m_expectedSubjects(nullptr),
      m_signatureState(0),
      m_trustedThumbprint(nullptr) {}

// Clears what an earlier check produced but keeps what was configured, such as the trusted
// thumbprint, the expected subjects and the validation flags, so these can be set before
// SetStream.
void AuthenticodeDeformatter::Reset() {
  m_entry.RemoveAll();
  m_result = QIR_VT_NOT_DECIDED;
  m_trusted = false;
  m_counterSignatureValid = false;
  m_chain.Reset();
  m_timestamp = -1;
  m_signatureState = 0;
  m_signerCertificate.Release();
  m_signedData.Release();
  m_certificates.Release();
}

// The whole check runs inside this call. A failure that has no code of its own comes back as
// QIR_VT_NOT_DECIDED, which GetResult later settles through IsTrusted.
QirVerifyTrustResult AuthenticodeDeformatter::SetStream(IAuthStream* stream) {
  Reset();
  return CheckSignature(stream) ? QIR_VT_OK : m_result;
}

// With an accepted time stamp the signer is judged at the stamped time, so the signature can
// outlast its certificate; otherwise the clock decides.
int64_t AuthenticodeDeformatter::GetTimeForVerification() const {
  return m_timestamp != -1 ? m_timestamp : qir_get_time();
}

// When this holds, VerifySignature ignores counter-signatures and time stamps, so m_timestamp
// stays -1 and the signer's chain is built for the present time.
bool AuthenticodeDeformatter::CanSkipVerificationUnauthenticatedAttributes() const {
  return (m_validationFlags & QVT_FLAG_TIME_FATAL) == 0 || m_trustedThumbprint != nullptr;
}

// Keeps the pointer and makes no copy, so the blob has to live as long as checks may use it. Null
// removes the thumbprint. The accepted lengths are the digest sizes in bytes that GetHashAlgorithm
// knows, such as 20 for SHA-1 and 32 for SHA-256.
bool AuthenticodeDeformatter::SetTrustedCertificateThumbprint(_DATA_BLOB_* thumbprint) {
  if (!thumbprint) {
    m_trustedThumbprint = nullptr;
    return true;
  }
  if (!thumbprint->data) return false;
  switch (thumbprint->length) {
    case 16:
    case 20:
    case 28:
    case 32:
    case 48:
    case 64: m_trustedThumbprint = thumbprint; return true;
    default: return false;
  }
}

bool AuthenticodeDeformatter::PublicKeyFits(const X509Certificate& cert, long signatureLength) const {
  return cert.PublicKey().Length() > signatureLength / 8;
}

// The digest length alone chooses the algorithm, so 32 bytes mean SHA-256; the algorithm
// identifier stored beside the digest is not consulted. result is written only when the returned
// pointer is empty.
CountedPtr<HashAlgorithm> AuthenticodeDeformatter::GetHashAlgorithm(long length,
                                                                    QirVerifyTrustResult& result) {
  HashAlgorithm::HashAlgorithmType type;
  switch (length) {
    case 16: type = HashAlgorithm::MD5; break;
    case 20: type = HashAlgorithm::SHA1; break;
    case 28: type = HashAlgorithm::SHA224; break;
    case 32: type = HashAlgorithm::SHA256; break;
    case 48: type = HashAlgorithm::SHA384; break;
    case 64: type = HashAlgorithm::SHA512; break;
    default: result = QIR_VT_NO_HASH_OBJECT; return CountedPtr<HashAlgorithm>();
  }
  CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(type);
  if (!hash) result = QIR_VT_NO_MEMORY;
  return hash;
}

// Answers two separate questions. The return value tells whether the file digest was found, and
// pageHashes whether the optional page-hash structure is there as well. Once the digest is copied,
// a structure that does not match returns true with pageHashes false, since an image without page
// hashes is normal.
bool AuthenticodeDeformatter::ParseSoftwarePublisherCertificateIndirectDataContent(ASN1* wrapper,
                                                                                   ASN1& digest,
                                                                                   bool& pageHashes) {
  pageHashes = false;
  if (!wrapper || wrapper->Count() < 1) return false;
  ASN1& content = (*wrapper)[0];
  if (content.Count() < 2 || content[1].Count() < 2) return false;
  if (!digest.Copy(content[1][1])) return false;

  // SpcAttributeTypeAndOptionalValue { SpcPeImageData, { flags, [0] { [1] SpcSerializedObject } } }
  const ASN1& data = content[0];
  if (data.Tag() != ASN1Tag::kSequence || data.Count() != 2) return true;
  if (data[0].Tag() != ASN1Tag::kOid || !data[0].CompareValueWith(sizeof kSpcPeImageData, kSpcPeImageData))
    return true;
  const ASN1& value = data[1];
  if (value.Tag() != ASN1Tag::kSequence || value.Count() < 2) return true;
  const ASN1& file = value[1];
  if (file.Tag() != ASN1Tag::ContextConstructed(0) || file.Count() != 1) return true;
  const ASN1& serialized = file[0];
  if (serialized.Tag() != ASN1Tag::ContextConstructed(1) || serialized.Count() != 2) return true;
  if (serialized[0].Tag() != ASN1Tag::kOctetString ||
      !serialized[0].CompareValueWith(sizeof kPageHashClass, kPageHashClass))
    return true;
  if (serialized[1].Tag() != ASN1Tag::kOctetString || serialized[1].Length() <= 43) return true;
  pageHashes = true;
  return true;
}

// Works from the outside in: certificate table, PKCS#7 wrapper, signed data, indirect data
// content, image digest, and at last the signer through VerifySignature. The content ties the
// signature to the image by naming its digest, and the signer's attributes tie the signature to
// the content.
bool AuthenticodeDeformatter::CheckSignature(IAuthStream* stream) {
  if (!stream) {
    m_result = QIR_VT_BAD_ARGUMENT;
    return false;
  }
  // Closes the base on every return path. Close is also called further down once the file is no
  // longer needed, so it has to bear a second call.
  struct CloseOnExit {
    AuthenticodeBase* base;
    ~CloseOnExit() { base->Close(); }
  } closer{this};

  if (!Open(stream)) {
    m_result = QIR_VT_FILE_ERROR;
    return false;
  }
  if (!GetSecurityEntry(m_entry)) {
    // A read that fails halfway may leave a sized buffer. Emptying it lets IsTrusted see from
    // m_entry that no table was obtained.
    m_entry.RemoveAll();
    m_result = QIR_VT_NO_CERTIFICATE_TABLE;
    return false;
  }
  CountedPtr<CPKCS7::ContentInfo> info = CPKCS7::ContentInfo::FromBytes(m_entry, false);
  if (!info || !OidIs(info->ContentType(), kSignedData)) {
    m_result = QIR_VT_NOT_SIGNED_DATA;
    return false;
  }
  CountedPtr<CPKCS7::SignedData> signedData = CPKCS7::SignedData::FromBytes(info->Content(), true);
  // This return and the next ones set no code. m_result stays undecided, and IsTrusted later
  // reports a missing signer certificate, unless the table was marked irregular.
  if (!signedData) return false;
  CountedPtr<CPKCS7::ContentInfo> encapsulated = signedData->GetContentInfo();
  if (!encapsulated || !OidIs(encapsulated->ContentType(), spcIndirectDataContext)) return false;
  m_signatureState = 1;
  m_signedData = signedData;
  m_certificates = signedData->Certificates();

  CountedPtr<ASN1> wrapper = ASN1::From(encapsulated->Content(), true);
  bool pageHashes = false;
  if (!wrapper ||
      !ParseSoftwarePublisherCertificateIndirectDataContent(wrapper.get(), m_fileDigest, pageHashes))
    return false;

  QirVerifyTrustResult rc = QIR_VT_OK;
  // The same hash object later digests the content and the attributes, and its type is used to
  // verify the signer's signature, so a signer that used an algorithm other than that of the file
  // digest does not pass.
  CountedPtr<HashAlgorithm> hash = GetHashAlgorithm(m_fileDigest.Length(), rc);
  if (!hash) {
    m_result = rc;
    return false;
  }
  // The image digest is left out only if four conditions meet: file digest verification is turned
  // off, the image is no driver, page hashes are present and the image asks for forced integrity.
  // Otherwise the file is digested.
  const bool skipDigest = !m_fileDigestVerification && !IsDriver() && pageHashes &&
                          IsImageWithForceIntegrity();
  if (!skipDigest) {
    ByteArray imageDigest;
    if (!GetHash(hash.get(), imageDigest)) return false;
    if (!m_fileDigest.CompareValue(imageDigest)) {
      m_result = QIR_VT_DIGEST_MISMATCH;
      return false;
    }
  }
  // The file is not read after this point; what follows works on data in memory.
  Close();

  // Only the value octets of the SpcIndirectDataContent SEQUENCE are signed.
  const unsigned char* content = nullptr;
  unsigned long contentLength = 0;
  ByteArray contentDigest;
  if (!CPKCS7::SignedData::GetEmbededContentData(encapsulated->Content(), &content, &contentLength,
                                                 &ASN1Tag::kSequence) ||
      !DigestOf(hash.get(), content, static_cast<long>(contentLength), contentDigest)) {
    m_result = QIR_VT_NO_MEMORY;
    return false;
  }
  return VerifySignature(signedData.get(), contentDigest, hash.get()) && m_result == QIR_VT_OK;
}

// The signature covers the authenticated attributes and not the content itself. The content is
// bound through the message-digest attribute, so both that comparison and the RSA check are
// needed. Time stamps come before the certificates because they fix the time for which the
// signer's chain is built.
bool AuthenticodeDeformatter::VerifySignature(CPKCS7::SignedData* signedData, const ByteArray& contentDigest,
                                              HashAlgorithm* hash) {
  QIR_CONTRACT(signedData != nullptr && hash != nullptr);
  CountedPtr<CPKCS7::SignerInfo> signer = signedData->GetSignerInfo();
  if (!signer) {
    m_result = QIR_VT_MALFORMED_SIGNED_DATA;
    return false;
  }
  AttributeScan scan;
  // The signer's own signing time is not requested: it is a mere claim, and the time used below
  // comes from a counter-signature or a time stamp.
  if (!ScanAuthenticatedAttributes(signer->AuthenticatedAttributes(), false, scan)) return false;
  if (!scan.hasContentType || !scan.hasMessageDigest) return false;
  if (!OidIs(scan.contentType, spcIndirectDataContext) && !OidIs(scan.contentType, kTrustList)) return false;
  if (!scan.messageDigest.CompareValue(contentDigest)) {
    m_result = QIR_VT_DIGEST_MISMATCH;
    return false;
  }

  ByteArray attributes, attributesDigest;
  if (!signer->GetAuthAttributesForVerification(attributes) || attributes.IsEmpty() ||
      !DigestOf(hash, attributes.GetData(), attributes.Length(), attributesDigest)) {
    m_result = QIR_VT_NO_MEMORY;
    return false;
  }
  ByteArray signature = signer->Signature();
  if (signature.IsEmpty()) {
    m_result = QIR_VT_MALFORMED_SIGNED_DATA;
    return false;
  }

  // Counter-signatures and time stamps.
  QirVerifyTrustResult stampResult = QIR_VT_OK;
  // Stays true if there is nothing to check or the check is skipped, so the last test of this
  // method passes.
  m_counterSignatureValid = true;
  const CPKCS7::AttributeArray& unauthenticated = signer->UnauthenticatedAttributes();
  if (unauthenticated.GetSize() > 0 && !CanSkipVerificationUnauthenticatedAttributes()) {
    // From here on a valid counter-signature or time stamp has to turn up; with several, the last
    // one processed sets the flag. If the list holds only nested signatures, the flag stays false
    // and the result ends undecided, which leaves the decision to IsTrusted.
    stampResult = QIR_VT_NOT_DECIDED;
    m_counterSignatureValid = false;
    for (int64_t i = 0; i < unauthenticated.GetSize(); ++i) {
      ASN1 attribute(unauthenticated[i]);
      Oid type;
      if (attribute.Count() < 1 || attribute[0].Tag() != ASN1Tag::kOid ||
          !ASN1Convert::ToOid(attribute[0], type)) {
        m_result = QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE;
        return false;
      }
      if (OidIs(type, kCounterSignature)) {
        if (attribute.Count() != 2) {
          m_result = QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE;
          return false;
        }
        CountedPtr<CPKCS7::SignerInfo> counter = CPKCS7::SignerInfo::FromASN1(attribute[1]);
        // A counter-signature signs the signer's signature value, so that value is passed and not
        // the content digest.
        m_counterSignatureValid = VerifyCounterSignature(counter.get(), signature, hash);
        if (!m_counterSignatureValid) {
          m_result = QIR_VT_COUNTER_SIGNATURE_INVALID;
          // VerifyCounterSignature stores the signing time before it has verified anything, so a
          // failure has to take it back.
          m_timestamp = -1;
          stampResult = QIR_VT_COUNTER_SIGNATURE_INVALID;
        }
      } else if (OidIs(type, kNestedSignature)) {
        continue;
      } else if (OidIs(type, kTimeStampToken)) {
        if (attribute.Count() != 2) {
          m_result = QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE;
          return false;
        }
        // Collected in a local variable, so m_timestamp changes only after the token has been
        // verified.
        int64_t time = -1;
        m_counterSignatureValid = VerifyCounterSignature_RFC3161(&attribute[1], signature, time);
        if (m_counterSignatureValid) {
          m_timestamp = time;
          stampResult = QIR_VT_OK;
        } else {
          m_result = QIR_VT_COUNTER_SIGNATURE_INVALID;
          m_timestamp = -1;
          stampResult = QIR_VT_COUNTER_SIGNATURE_INVALID;
        }
      } else {
        // An attribute of unknown type refuses the whole signature, so support for a further type
        // needs its own branch above.
        m_result = QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE;
        return false;
      }
    }
  }

  // Has to follow the loop above, because an accepted stamp has changed m_timestamp by now.
  const int64_t checkTime = GetTimeForVerification();
  bool subjectMatched = false;
  for (int64_t i = 0; m_certificates && i < m_certificates->Count(); ++i) {
    CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
    if (!cert || !CPKCS7::SignedData::CompareIssuerSerial(signer->Issuer(), signer->SerialNumber(), *cert))
      continue;
    if (m_expectedSubjects) {
      const uint32_t match = cert->EvaluateSubjectMatch(m_expectedSubjects);
      subjectMatched = match == 2;
      if (match == 3) m_result = QIR_VT_BAD_ARGUMENT;
    }
    if (!PublicKeyFits(*cert, signature.Length())) continue;
    // Recorded before the signature is verified. If verification then fails, IsTrusted finds a
    // signer without trust and reports a time or root code instead of a missing certificate.
    m_signerCertificate = cert;
    CountedPtr<CRSA> key = cert->GetRSA();
    if (!key) continue;
    RSACryptoServiceProvider* rsa = static_cast<RSACryptoServiceProvider*>(key.get());
    // A certificate whose key does not verify the signature is passed over, as another with the
    // same issuer and serial number may follow. The first one that does ends the search, whatever
    // its chain yields.
    if (!rsa->VerifyHash(attributesDigest, hash->HashType(), signature, true)) continue;
    m_chain.Reset();
    m_chain.SetTrustedCertThumbprint(m_trustedThumbprint);
    m_chain.LoadCertificates(m_certificates);
    m_result = m_chain.Build(cert, m_validationFlags, checkTime);
    m_trusted = m_result == QIR_VT_OK;
    break;
  }
  // A subject mismatch outranks the chain result, even a good one.
  if (m_expectedSubjects && !subjectMatched) {
    m_result = QIR_VT_SUBJECT_MISMATCH;
    return false;
  }
  // m_result holds the chain builder's code here, or stays as it was if no certificate verified
  // the signature.
  if (!m_trusted) return false;
  if (m_counterSignatureValid) return true;
  // The signer is good but its stamp is not, so the stamp's code replaces the QIR_VT_OK from the
  // chain.
  m_result = stampResult;
  return false;
}

// Checks a PKCS#9 counter-signature: its message digest has to match the signer's signature value,
// and its own signature has to verify over its attributes with a certificate from the same signed
// data.
bool AuthenticodeDeformatter::VerifyCounterSignature(CPKCS7::SignerInfo* counterSigner,
                                                     const ByteArray& signature, HashAlgorithm* hash) {
  if (!counterSigner || counterSigner->Version() != 1) return false;
  AttributeScan scan;
  if (!ScanAuthenticatedAttributes(counterSigner->AuthenticatedAttributes(), true, scan)) return false;
  // The time goes straight into m_timestamp, so GetTimeForVerification below returns the claimed
  // time and the counter-signer's chain is built for that moment. Without a signing time,
  // m_timestamp keeps its value.
  if (scan.signingTime && !ASN1Convert::ToDateTime(*scan.signingTime, m_timestamp)) return false;
  if (!scan.hasContentType || !OidIs(scan.contentType, kData) || !scan.hasMessageDigest) return false;

  HashAlgorithm::HashAlgorithmType type;
  // Only the MD5 and SHA-1 lengths are accepted for this kind of counter-signature; a 32-byte
  // digest is refused.
  if (scan.messageDigest.Length() == 16)
    type = HashAlgorithm::MD5;
  else if (scan.messageDigest.Length() == 20)
    type = HashAlgorithm::SHA1;
  else
    return false;
  CountedPtr<HashAlgorithm> digest = HashAlgorithm::Create(type);
  if (!digest) return false;
  ByteArray signatureDigest, attributes, attributesDigest;
  if (!DigestOf(digest.get(), signature.GetData(), signature.Length(), signatureDigest) ||
      !scan.messageDigest.CompareValue(signatureDigest))
    return false;
  if (!counterSigner->GetAuthAttributesForVerification(attributes) || attributes.IsEmpty() ||
      !DigestOf(digest.get(), attributes.GetData(), attributes.Length(), attributesDigest))
    return false;

  const int64_t checkTime = GetTimeForVerification();
  ByteArray counterSignature = counterSigner->Signature();
  // False only for an MD5 counter-signature under a signer with another algorithm; hash is
  // consulted for nothing else in this method.
  const bool digestInfo = !(type == HashAlgorithm::MD5 && hash->HashType() != HashAlgorithm::MD5);
  for (int64_t i = 0; m_certificates && i < m_certificates->Count(); ++i) {
    CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
    if (!cert || !CPKCS7::SignedData::CompareIssuerSerial(counterSigner->Issuer(),
                                                          counterSigner->SerialNumber(), *cert))
      continue;
    if (!PublicKeyFits(*cert, counterSignature.Length())) continue;
    CountedPtr<CRSA> key = cert->GetRSA();
    if (!key) continue;
    RSACryptoServiceProvider* rsa = static_cast<RSACryptoServiceProvider*>(key.get());
    if (!rsa->VerifyHash(attributesDigest, type, counterSignature, digestInfo)) continue;
    // A separate chain keeps m_chain free for the signer, whose root IsTrusted looks at.
    X509Chain chain(m_handle);
    chain.LoadCertificates(m_certificates);
    return chain.Build(cert, m_validationFlags, checkTime) == QIR_VT_OK;
  }
  return false;
}

// The attribute holds a complete signed-data token. It counts if its content is a TSTInfo, the
// imprint in it is the digest of the signer's signature value, and the token's own signature and
// certificate verify. time is written before the last two are known, so it has a meaning only when
// the result is true.
bool AuthenticodeDeformatter::VerifyCounterSignature_RFC3161(ASN1* value, const ByteArray& signature,
                                                             int64_t& time) {
  if (!value || value->Tag() != ASN1Tag::kSet || value->Count() < 1) return false;
  CountedPtr<CPKCS7::ContentInfo> info = CPKCS7::ContentInfo::FromBytes((*value)[0].GetBytes(), true);
  if (!info || !OidIs(info->ContentType(), kSignedData)) return false;
  CountedPtr<CPKCS7::SignedData> token = CPKCS7::SignedData::FromBytes(info->Content(), true);
  if (!token) return false;
  CountedPtr<CPKCS7::ContentInfo> encapsulated = token->GetContentInfo();
  if (!encapsulated || !OidIs(encapsulated->ContentType(), kTstInfo)) return false;

  // The TSTInfo is read from exactly the octets the authority's signature
  // digests; content that cannot be located that way is refused, so that a
  // genuine signature never vouches for a TSTInfo it does not cover.
  const unsigned char* data = nullptr;
  unsigned long length = 0;
  if (!CPKCS7::SignedData::GetEmbededContentData(encapsulated->Content(), &data, &length,
                                                 &ASN1Tag::kOctetString))
    return false;
  ByteArray tstBytes;
  if (length == 0 || !tstBytes.CopyData(static_cast<long>(length), data)) return false;
  CountedPtr<ASN1> tstInfo = ASN1::From(tstBytes, true);
  if (!tstInfo) return false;
  time = 0;
  if (!ParseTimeFromTSTInfo(tstInfo.get(), time)) return false;

  // messageImprint { hashAlgorithm, hashedMessage } over this signature.
  const ASN1& imprint = (*tstInfo)[2];
  // Element 2 is sure to exist because ParseTimeFromTSTInfo has demanded at least five elements,
  // so that call has to stay ahead of this test.
  if (imprint.Tag() != ASN1Tag::kSequence || imprint.Count() < 2 || imprint[0].Count() < 1 ||
      imprint[0][0].Tag() != ASN1Tag::kOid || imprint[1].Tag() != ASN1Tag::kOctetString)
    return false;
  Oid algorithm;
  HashAlgorithm::HashAlgorithmType type;
  // Here the token names its digest algorithm itself, so the choice does not depend on the digest
  // length as it does in VerifyCounterSignature.
  if (!ASN1Convert::ToOid(imprint[0][0], algorithm) || !OidToHashType(algorithm, type)) return false;
  CountedPtr<HashAlgorithm> digest = HashAlgorithm::Create(type);
  ByteArray signatureDigest;
  if (!digest || !DigestOf(digest.get(), signature.GetData(), signature.Length(), signatureDigest) ||
      !imprint[1].CompareValue(signatureDigest))
    return false;

  // The token is checked for the present time with QVT_FLAG_TIME_FATAL taken out of the flags,
  // whereas VerifyCounterSignature passes the flags unchanged and uses the claimed signing time.
  return token->VerifySignatureAndCertificate(m_handle, qir_get_time(),
                                              m_validationFlags & ~QVT_FLAG_TIME_FATAL,
                                              kTstInfo) == QIR_VT_OK;
}

// The generation time is the fifth mandatory field, after version, policy, imprint and serial
// number, so its index is fixed and optional fields can only follow it. The parser called here
// refuses years after 3000, and a fraction of a second is dropped.
bool AuthenticodeDeformatter::ParseTimeFromTSTInfo(ASN1* tstInfo, int64_t& time) {
  time = 0;
  if (!tstInfo || tstInfo->Tag() != ASN1Tag::kSequence || tstInfo->Count() < 5) return false;
  const ASN1& version = (*tstInfo)[0];
  if (version.Tag() != ASN1Tag::kInteger || version.Length() != 1 || version.Value().GetAt(0) != 1)
    return false;
  const ASN1& generated = (*tstInfo)[4];
  if (generated.Tag() != ASN1Tag::kGeneralizedTime) return false;
  return ASN1Convert::GeneralizedTimeToQirTimeT(generated, time);
}

// Turns the state left by CheckSignature into a final answer, asking in turn about the table
// layout, early failures, the signer, its chain and its validity period. Every path leaves a
// decided code in m_result, so GetResult need not ask again.
bool AuthenticodeDeformatter::IsTrusted() {
  // Comes first, so this method refuses an irregular table even if the signature itself verified.
  if (m_tableAnomaly) {
    m_result = QIR_VT_CERTIFICATE_TABLE_POSITION;
    return false;
  }
  // Failures found before any signer was looked at keep their code.
  switch (m_result) {
    case QIR_VT_NO_HASH_OBJECT:
    case QIR_VT_NO_MEMORY:
    case QIR_VT_BAD_ARGUMENT:
    case QIR_VT_DIGEST_MISMATCH:
    case QIR_VT_NOT_SIGNED_DATA:
    case QIR_VT_FILE_ERROR:
    case QIR_VT_MALFORMED_SIGNED_DATA:
    case QIR_VT_BAD_UNAUTHENTICATED_ATTRIBUTE: return false;
    default: break;
  }
  const bool timeFatal = (m_validationFlags & QVT_FLAG_TIME_FATAL) != 0;
  // CheckSignature empties m_entry when no table could be read, so this is told apart from a table
  // whose signer was not found.
  if (m_entry.IsEmpty()) {
    m_result = QIR_VT_NO_CERTIFICATE_TABLE;
    return false;
  }
  if (!m_signerCertificate) {
    m_result = QIR_VT_NO_SIGNER_CERTIFICATE;
    return false;
  }
  if (!m_chain.Root() || !m_trusted) {
    // The chain builder refuses a signer out of its validity at the check
    // time; that refusal is reported as the signer's time code.
    if (timeFatal && m_timestamp != -1 && m_counterSignatureValid &&
        !m_signerCertificate->WasCurrent(m_timestamp))
      m_result = QIR_VT_SIGNER_INVALID_AT_TIMESTAMP;
    else if (timeFatal && m_timestamp == -1 && !m_signerCertificate->IsCurrent())
      m_result = QIR_VT_SIGNER_INVALID_NOW;
    else
      m_result = QIR_VT_ROOT_INVALID;
    return false;
  }
  // With the flag set, the signer has to be within its validity period at the stamped time or,
  // without a stamp, now. Without the flag the period is not examined here.
  if (timeFatal) {
    if (m_timestamp != -1) {
      if (!m_counterSignatureValid) {
        m_result = QIR_VT_ROOT_INVALID;
        return false;
      }
      if (!m_signerCertificate->WasCurrent(m_timestamp)) {
        m_result = QIR_VT_SIGNER_INVALID_AT_TIMESTAMP;
        return false;
      }
    } else if (!m_signerCertificate->IsCurrent()) {
      m_result = QIR_VT_SIGNER_INVALID_NOW;
      return false;
    }
  }
  // Codes that got this far, such as a subject mismatch or an invalid counter-signature, stand as
  // they are. An undecided result passes, as for a trusted signer whose unauthenticated attributes
  // are nested signatures only.
  if (m_result != QIR_VT_NOT_DECIDED && m_result != QIR_VT_OK) return false;
  m_result = QIR_VT_OK;
  return true;
}

QirVerifyTrustResult AuthenticodeDeformatter::GetResult() {
  // The decision runs only if the check left none, so a more specific code is not replaced.
  if (m_result == QIR_VT_NOT_DECIDED) IsTrusted();
  return m_result;
}
