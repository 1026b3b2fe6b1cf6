// X.509 certificates (DER or PEM), the shared certificate collection with
// its issuer-and-serial lookup, distinguished names as display text, and the
// caller-supplied data a subject is matched against.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/asn1_convert.h"
#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/digest/hash_algorithm.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/x509_extension.h"
#include "platform/containers/arraynothrow.h"

// Octet blobs of a subject match (mode 1). Callers with more blobs allocate
// a larger block and set count.
#pragma pack(push, 4)
template <size_t N>
struct DataBlobArray {
  uint32_t count;
  struct Blob {
    const uint8_t* data;
    uint64_t length;
  } blobs[N];
};
#pragma pack(pop)

// Name/value pairs of a textual subject match (modes 2 and 3).
template <size_t N>
struct X501NameValuePairs {
  uint32_t count;
  struct Pair {
    const wchar_t* name;
    const wchar_t* value;
  } pairs[N];
};

struct X509SubjectCompareContext {
  enum : uint32_t { kBlobs = 1, kTextualExact = 2, kTextualSubset = 3 };
  uint32_t mode;
  const void* data;  // DataBlobArray<1>* (mode 1) or X501NameValuePairs<1>* (modes 2 and 3)
};

class X509Certificate {
 public:
  X509Certificate();
  X509Certificate(const X509Certificate& other);
  X509Certificate& operator=(const X509Certificate& other);
  ~X509Certificate();

  // DER bytes, or a PEM text (first octet '-') of type "CERTIFICATE".
  static CountedPtr<X509Certificate> FromBytes(const ByteArray& bytes);
  static bool PEM(const char* type, const ByteArray& input, ByteArray& der);
  bool Parse(const ByteArray& der);
  bool CopyFrom(const X509Certificate& other);

  const ASN1& Issuer() const { return m_issuer; }
  const ASN1& Subject() const { return m_subject; }
  const ASN1& GetIssuerName() const { return m_issuer; }
  const ASN1& GetSubjectName() const { return m_subject; }
  const ByteArray& SerialNumber() const { return m_serialNumber; }
  const ByteArray& PublicKey() const { return m_publicKey; }
  const ByteArray& PublicKeyInfo() const { return m_publicKeyInfo; }
  const Oid& PublicKeyAlgorithm() const { return m_publicKeyAlgorithm; }
  const Oid& SignatureAlgorithm() const { return m_signatureAlgorithm; }
  const ByteArray& RawEncoding() const { return m_raw; }
  const ByteArray& ToBeSigned() const { return m_tbs; }
  const ByteArray& IssuerUniqueId() const { return m_issuerUniqueId; }
  const ByteArray& SubjectUniqueId() const { return m_subjectUniqueId; }
  int64_t ValidFrom() const { return m_notBefore; }
  int64_t ValidUntil() const { return m_notAfter; }
  int32_t Version() const { return m_version; }
  CountedPtr<X509ExtensionCollection> Extensions() const { return m_extensions; }

  // Display texts in encoding order, computed once; owned by the certificate.
  const wchar_t* IssuerName() const;
  const wchar_t* SubjectName() const;

  // notBefore < time <= notAfter.
  bool IsCurrent() const;
  bool WasCurrent(int64_t time) const;

  // Digest of the to-be-signed part by the signature algorithm, cached.
  bool Hash(ByteArray& out);
  bool Signature(ByteArray& out);
  CountedPtr<CRSA> GetRSA();
  bool VerifySignature(CountedPtr<CRSA> issuerKey);
  bool IsSelfSigned();
  bool IsIssuerAndSubjectIdentical() const;

  static ByteArray GetUnsignedBigInteger(const ByteArray& value);

  bool CompareIssuerSerial(const X509Certificate* other) const;
  bool CompareSubjectSerial(const X509Certificate* other) const;
  // Serial numbers first (shorter first, then by octets), then issuer encodings.
  static int CompareIssuerSerial_q(const X509Certificate* a, const X509Certificate* b);

  // Digest of the raw encoding (trailing octets included).
  bool GetThumbprint(HashAlgorithm::HashAlgorithmType kind, ByteArray& out) const;
  bool GetRawCertData(ByteArray& out) const;

  bool IsSubjectEqualWithAny(const DataBlobArray<1>* blobs) const;
  // 3 without a context, 2 match, 1 no match.
  uint32_t EvaluateSubjectMatch(const X509SubjectCompareContext* context) const;
  static uint32_t SubjectMatchToCompareResult(bool match) { return match ? 2 : 1; }

 private:
  // The check of the signature with issuerKey: verified; refused, where the
  // answer stays (no RSA signature algorithm, or the signature was compared
  // and is not the key's); unchecked, where another try may answer (the key,
  // digest or signature could not be prepared, memory may have run out).
  enum class SignatureCheck { kVerified, kRefused, kUnchecked };
  SignatureCheck CheckSignature(CountedPtr<CRSA> issuerKey);
  void Lock() const;
  void Unlock() const;
  void FreeTexts();
  const wchar_t* NameText(const ASN1& name, wchar_t*& cache) const;

  mutable std::atomic<int32_t> m_lock;
  ByteArray m_raw;
  ByteArray m_tbs;
  int64_t m_notBefore;
  int64_t m_notAfter;
  ASN1 m_issuer;
  mutable wchar_t* m_issuerText;
  Oid m_publicKeyAlgorithm;
  ASN1 m_subject;
  mutable wchar_t* m_subjectText;
  ByteArray m_publicKey;
  ByteArray m_publicKeyInfo;
  ByteArray m_signatureValue;
  Oid m_signatureAlgorithm;
  ByteArray m_digest;
  int32_t m_version;
  ByteArray m_serialNumber;
  ByteArray m_issuerUniqueId;
  ByteArray m_subjectUniqueId;
  CountedPtr<X509ExtensionCollection> m_extensions;
  int32_t m_selfSigned;
};

class X509CertificateCollection {
 public:
  X509CertificateCollection() : m_unsorted(false) {}
  X509CertificateCollection(const X509CertificateCollection& other);
  X509CertificateCollection& operator=(const X509CertificateCollection&) = delete;

  bool Add(CountedPtr<X509Certificate> certificate, int64_t* index = nullptr);
  bool AddRange(const X509CertificateCollection* other);
  bool AddRange(const CountedPtr<X509CertificateCollection>& other) { return AddRange(other.get()); }
  CountedPtr<X509Certificate> GetAt(int64_t index) const;
  int64_t Count() const { return m_certificates.GetSize(); }
  bool IsEmpty() const { return m_certificates.IsEmpty(); }
  void Clear() { m_certificates.SetSize(0); }
  bool SetSize(int64_t n, int64_t growBy = -1);
  void Sort();
  bool IsUnsorted() const { return m_unsorted; }
  // A certificate with the same issuer and serial number (the rest is not compared).
  bool ExistWithIssuerSerial(const CountedPtr<X509Certificate>& certificate) const;
  // Index of the first slot comparing equal by issuer and serial in the sorted
  // order, or -1; for callers that then compare neighbours themselves.
  int64_t LowerBoundIssuerSerial(const X509Certificate* certificate) const;
  static int CompareElements(const void* a, const void* b);

 private:
  CArrayNoThrow<CountedPtr<X509Certificate>, CountedPtr<X509Certificate> const&> m_certificates;
  bool m_unsorted;
};

// Distinguished names as display text ("CN=x, O=y") and compared with pairs.
class X501 {
 public:
  struct Mapping {
    const uint8_t* oid;
    size_t length;
    const wchar_t* name;
  };
  static const Mapping s_oidDisplayNameMapping[21];

  // Codes of TextualCompare.
  enum : int {
    kBadArgument = 1,
    kMalformed = 2,
    kNoMemory = 3,
    kMismatch = 4,
    kExtraAttributes = 6,
    kMatch = 7,
  };

  X501() {}
  // Tries capacities of 256 to 4,096 characters; text is freed and replaced.
  static bool ASN1ToString(const ASN1& name, wchar_t*& text, bool reverse);
  static bool ToString(const ASN1& name, wchar_t* buffer, size_t capacity, bool reverse);
  static bool AppendEntry(wchar_t* buffer, size_t capacity, const ASN1& rdn, bool quote);
  static bool ConvertStringValueToWideString(const ASN1& value, wchar_t* buffer, size_t capacity, bool quote);
  static const wchar_t* OidToString(const ASN1& oid);
  // 0, or 34 when text does not fit with its terminator.
  static int WStrCat(wchar_t* buffer, size_t capacity, const wchar_t* text);
  static int TextualCompare(const ASN1& name, const X501NameValuePairs<1>* pairs);
  static int TextualCompareNameValue(const X501NameValuePairs<1>* pairs, const wchar_t* name,
                                     const wchar_t* value, int32_t* index);
};
