// What a PE signature tells about its signer: the details record (names,
// serial, thumbprint, certification path), the same read without any
// verification, and the embedded certificates in the chain buffer format.
#include <cstdlib>
#include <cstring>
#include <string>
#include <cwchar>

#include "crypto/authenticode/authenticode.h"
#include "platform/contract_check.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_time.h"
#include "platform/os/settings.h"
#include "platform/text/tstringutils.h"

namespace {

// Content types tested by LoadSignedData. The outer content must carry the first; the second is
// accepted for the inner content only when the caller does not insist on indirect data.
const char kSignedData[] = "1.2.840.113549.1.7.2";
const char kTrustList[] = "1.3.6.1.4.1.311.10.1";

// Codes of the details record.
enum : int32_t {
  // GetDetails returns these codes itself, while GetSignerInfoWithoutVerification puts them in
  // details->result and returns a separate trust result. The two number ranges overlap, so a value
  // means nothing until it is known which set it came from.
  kDetailsOk = 0,
  kDetailsNoMemory = 1,
  kDetailsNoSignedData = 2,
  kDetailsNoCertificates = 3,
  kDetailsNoSerial = 4,
  kDetailsNoSubject = 5,
  kDetailsNoIssuer = 7,
  kDetailsNoThumbprint = 8,
  kDetailsNoSigner = 9,
  kDetailsEmptyName = -1,
};

bool OidIs(const Oid& oid, const char* text) { return !oid.IsEmpty() && oid.Equal(text); }

// A name into the record: 0, or the record code of the failure.
template <class Name>
int32_t PutName(Name* name, const wchar_t* text, int32_t absent) {
  // The caller supplies the code for a missing text, which lets one helper serve both subject and
  // issuer. A text that is present but empty is a different outcome and comes back as
  // kDetailsEmptyName.
  if (!text) return absent;
  const int rc = CertName_SetName(name, text);
  if (rc == -1) return kDetailsEmptyName;
  return rc == 0 ? kDetailsOk : kDetailsNoMemory;
}

// Stores the serial with its byte order reversed: 01 02 03 in the signature becomes 03 02 01 in
// the record. HasData is asked before GetData because GetData has a contract against an array
// without storage.
int32_t PutSerial(_VerifyDetails_* details, const ByteArray& serial) {
  const long n = serial.Length();
  if (n == 0 || !serial.HasData()) return kDetailsNoSerial;
  if (DataBlob_Alloc(&details->serialNumber, static_cast<uint64_t>(n)) != 0) return kDetailsNoMemory;
  const unsigned char* s = serial.GetData();
  for (long i = 0; i < n; ++i) details->serialNumber.data[i] = s[n - 1 - i];
  // DataBlob_Alloc leaves the old length in place when it reuses a larger buffer, so the real
  // length must be written here. A 20-byte buffer reused for a 16-byte serial would otherwise
  // report 20.
  details->serialNumber.length = static_cast<uint64_t>(n);
  return kDetailsOk;
}

int32_t PutThumbprint(_VerifyDetails_* details, const X509Certificate& cert) {
  // A buffer already in the record is reused if it holds the 20 bytes of a SHA-1 digest. A smaller
  // one is freed and replaced, so whatever the record points at must have come from malloc.
  // Capacity is zeroed first so that a failed allocation leaves a null pointer with capacity 0.
  if (!details->thumbprint || details->thumbprintCapacity < 20) {
    std::free(details->thumbprint);
    details->thumbprintCapacity = 0;
    details->thumbprint = static_cast<uint8_t*>(std::malloc(20));
    if (!details->thumbprint) return kDetailsNoMemory;
    details->thumbprintCapacity = 20;
  }
  ByteArray digest;
  // The length check guarantees that the copy below reads exactly the 20 bytes it expects. On
  // failure the buffer stays in the record, but its content is not a thumbprint of this
  // certificate.
  if (!cert.GetThumbprint(HashAlgorithm::SHA1, digest) || digest.Length() != 20) return kDetailsNoThumbprint;
  std::memcpy(details->thumbprint, digest.GetData(), 20);
  return kDetailsOk;
}

// The file of a path form, opened for reading and closed with the stream.
class FileStream {
 public:
  FileStream(const char* path, const _qir_filename_attrs_t_* attrs)
      : m_file(path ? qir_file_open(path, attrs, 0x120001, QIR_FILE_OPEN_EXISTING) : nullptr),
        m_stream(m_file) {}
  IAuthStream* get() { return &m_stream; }
  bool IsOpen() const { return m_file != nullptr; }

 private:
  // Must stay declared before m_stream: members are initialized in declaration order, and the
  // stream is constructed from this handle.
  _qir_file_t_* m_file;
  QirOsApiAuthStream m_stream;
};

// The maker's code-signing subject attributes, from the settings.
struct CodeSigningSubject {
  wchar_t organization[256];
  wchar_t commonName[256];
  // Holds pointers into the two arrays above, so a copied struct would still point at the arrays
  // of the source. Fill it in place and keep it alive as long as the pairs are in use.
  X501NameValuePairs<2> pairs;
};

bool Widen(const std::string& text, wchar_t* out, size_t capacity) {
  return MakeUnicodeStringFromUTF8(text.c_str(), out, capacity) != 0;
}

bool TAVRINX509CodeSigningCertificateSubjectMandatoryFields(CodeSigningSubject& subject) {
  // The settings return std::string values, whose allocation can throw. Exceptions end here as a
  // plain false, which QirVerifyTrustTavrin reports as QIR_VT_NO_MEMORY.
  try {
    if (!Widen(qir::settings::AuthenticodeSignerOrganization(), subject.organization, 256) ||
        !Widen(qir::settings::AuthenticodeSignerCommonName(), subject.commonName, 256))
      return false;
  } catch (...) {
    return false;
  }
  subject.pairs.count = 2;
  subject.pairs.pairs[0] = {L"O", subject.organization};
  subject.pairs.pairs[1] = {L"CN", subject.commonName};
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record buffers

int DataBlob_Alloc(VerifyDetailsBlob* blob, uint64_t size) {
  QIR_CONTRACT(blob != nullptr, "__null != aBlob");
  // The length doubles as the capacity, so a buffer that is large enough is kept with its length
  // unchanged. Otherwise the old bytes are dropped, not carried over.
  if (blob->data && blob->length >= size) return 0;
  std::free(blob->data);
  blob->length = 0;
  // A size of 0 still allocates one byte, so a null pointer can only mean that the allocation
  // failed.
  blob->data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!blob->data) return 1;
  blob->length = size;
  return 0;
}

namespace {

template <class Name>
int AllocName(Name* name, uint64_t length) {
  QIR_CONTRACT(name != nullptr, "__null != aName");
  // Capacity counts the terminator and length does not, hence the strict comparison: a name of 10
  // characters needs a capacity of 11. Growing discards the old text, and a failure leaves null
  // text with capacity 0.
  if (name->text && name->capacity > length) return 0;
  std::free(name->text);
  name->capacity = 0;
  name->text = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (!name->text) return 1;
  name->capacity = length + 1;
  return 0;
}

template <class Name>
int SetName(Name* name, const wchar_t* text) {
  QIR_CONTRACT(name != nullptr, "__null != aName");
  QIR_CONTRACT(text != nullptr, "__null != aName");
  const size_t length = std::wcslen(text);
  // An empty name is refused before the buffer is touched, so the earlier text survives. The value
  // -1 keeps this case apart from 1, a failed allocation.
  if (length == 0) return -1;
  if (AllocName(name, length) != 0) return 1;
  std::wmemcpy(name->text, text, length + 1);
  return 0;
}

}  // namespace

int CertName_Alloc(VerifyDetailsName* name, uint64_t length) { return AllocName(name, length); }
int CertName_Alloc(VerifyDetailsIssuerName* name, uint64_t length) { return AllocName(name, length); }
int CertName_SetName(VerifyDetailsName* name, const wchar_t* text) { return SetName(name, text); }
int CertName_SetName(VerifyDetailsIssuerName* name, const wchar_t* text) { return SetName(name, text); }

// ---------------------------------------------------------------------------
// Details

int32_t AuthenticodeDeformatter::GetDetails(_VerifyDetails_* details) {
  // Fills the fields selected by details->requested from the signature already held in
  // m_signedData and m_certificates, so a load or verification has to come first. It stops at the
  // first failure, and fields written before that point remain in the record.
  QIR_CONTRACT(details != nullptr, "__null != details");
  details->signerFlags = 0;
  if (!m_signedData) return kDetailsNoSignedData;
  if (!m_certificates) return kDetailsNoCertificates;
  CountedPtr<CPKCS7::SignerInfo> signer = m_signedData->GetSignerInfo();
  if (!signer) return kDetailsNoSigner;
  const uint32_t bits = details->requested;

  // The serial comes from the signer info, so this bit alone needs no matching certificate.
  if (bits & 0x02) {
    const int32_t rc = PutSerial(details, signer->SerialNumber());
    if (rc != kDetailsOk) return rc;
  }
  if (bits & (0x01 | 0x08 | 0x10 | 0x20 | 0x40)) {
    for (int64_t i = 0; i < m_certificates->Count(); ++i) {
      CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
      // The signer info names its certificate by issuer and serial; others in the collection, such
      // as intermediates, are passed over.
      if (!cert || !CPKCS7::SignedData::CompareIssuerSerial(signer->Issuer(), signer->SerialNumber(), *cert))
        continue;
      int32_t rc = kDetailsOk;
      if ((bits & 0x01) &&
          (rc = PutName(&details->name, cert->SubjectName(), kDetailsNoSubject)) != kDetailsOk)
        return rc;
      if ((bits & 0x08) &&
          (rc = PutName(&details->issuerName, cert->IssuerName(), kDetailsNoIssuer)) != kDetailsOk)
        return rc;
      const bool selfSigned = (bits & (0x10 | 0x40)) ? cert->IsSelfSigned() : false;
      if ((bits & 0x10) && selfSigned) details->signerFlags |= 1;
      // Flag 2 needs both tests here, self-signed and identical names, whereas
      // GetSignerInfoWithoutVerification sets it from the names alone.
      if ((bits & 0x40) && selfSigned && cert->IsIssuerAndSubjectIdentical()) details->signerFlags |= 2;
      if ((bits & 0x20) && (rc = PutThumbprint(details, *cert)) != kDetailsOk) return rc;
    }
  }
  // The certification path goes into details->name, the same field bit 0x01 fills. With both bits
  // set the path is written last and replaces the subject.
  if (bits & 0x04) {
    CountedPtr<X509Certificate> first;
    for (int64_t i = 0; i < m_certificates->Count() && !first; ++i) {
      CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
      if (cert && CPKCS7::SignedData::CompareIssuerSerial(signer->Issuer(), signer->SerialNumber(), *cert))
        first = cert;
    }
    // The chain is built upward from the signer's certificate, so without one there is no path to
    // report.
    if (!first) return kDetailsNoSubject;
    X509Chain chain(m_handle);
    chain.LoadCertificates(m_certificates);
    chain.Build(first, m_validationFlags, qir_get_time());
    CountedPtr<X509CertificateCollection> path = chain.GetChain();
    CountedPtr<X509Certificate> root = chain.Root();
    if (!path || !root || !root->SubjectName()) return kDetailsNoSubject;

    // Root first, then the path from its top down to the signer.
    std::wstring text;
    // String growth can throw. It is turned into kDetailsNoMemory here so that the caller sees
    // only record codes.
    try {
      text = root->SubjectName();
      for (int64_t i = path->Count() - 1; i >= 0; --i) {
        CountedPtr<X509Certificate> cert = path->GetAt(i);
        const wchar_t* subject = cert ? cert->SubjectName() : nullptr;
        // Keeps the root from appearing twice when it is also the top of the path. With the root
        // "R" and a path of leaf "L", intermediate "M", root "R", the walk starts from "R", skips
        // the equal entry, and ends with R\M\L.
        if (!subject || text == subject) continue;
        if (!text.empty()) text += L'\\';
        text += subject;
      }
    } catch (...) {
      return kDetailsNoMemory;
    }
    if (CertName_Alloc(&details->name, text.size()) != 0) return kDetailsNoMemory;
    std::wmemcpy(details->name.text, text.c_str(), text.size() + 1);
  }
  return kDetailsOk;
}

// Parses the signature and keeps its signed data and certificates in the members for the methods
// that follow. Nothing is verified here. Reset clears the previous state first, and the members
// are set only after every check has passed.
int32_t AuthenticodeDeformatter::LoadSignedData(IAuthStream* stream, bool requireIndirectData) {
  Reset();
  struct CloseOnExit {
    AuthenticodeBase* base;
    // Runs on every return path, so the stream is closed even when parsing stops early. The parsed
    // objects are used after that point by the callers.
    ~CloseOnExit() { base->Close(); }
  } closer{this};
  if (!stream || !Open(stream)) return QIR_VT_FILE_ERROR;
  if (!GetSecurityEntry(m_entry)) return QIR_VT_NO_CERTIFICATE_TABLE;
  CountedPtr<CPKCS7::ContentInfo> info = CPKCS7::ContentInfo::FromBytes(m_entry, false);
  if (!info || !OidIs(info->ContentType(), kSignedData)) return QIR_VT_NOT_SIGNED_DATA;
  CountedPtr<CPKCS7::SignedData> signedData = CPKCS7::SignedData::FromBytes(info->Content(), true);
  CountedPtr<CPKCS7::ContentInfo> encapsulated = signedData ? signedData->GetContentInfo()
                                                            : CountedPtr<CPKCS7::ContentInfo>();
  if (!encapsulated) return 16;
  const bool indirect = OidIs(encapsulated->ContentType(), spcIndirectDataContext);
  // Indirect data always passes. A trust list passes only with requireIndirectData false, as in
  // GetSignerInfoWithoutVerification; SaveCertificates passes true and gets 16 for it.
  if (!indirect && (requireIndirectData || !OidIs(encapsulated->ContentType(), kTrustList))) return 16;
  m_signatureState = 1;
  m_signedData = signedData;
  m_certificates = signedData->Certificates();
  return QIR_VT_OK;
}

int32_t AuthenticodeDeformatter::GetSignerInfoWithoutVerification(IAuthStream* stream,
                                                                  _VerifyDetails_* details) {
  QIR_CONTRACT(details != nullptr, "__null != details");
  QIR_CONTRACT(details->requested != 0, "0 != details->flags");
  // The certification path needs a chain build, which this method does not do, so asking for bit
  // 0x04 breaks the contract. Bit 0x10 is refused in the same way.
  QIR_CONTRACT((details->requested & 0x04) == 0, "0x00000004 != (details->flags&0x00000004 )");
  QIR_CONTRACT((details->requested & 0x10) == 0, "0x00000010 != (details->flags&0x00000010 )");
  details->result = QIR_VT_NOT_DECIDED;
  details->signerFlags = 0;
  const int32_t rc = LoadSignedData(stream, false);
  if (rc != QIR_VT_OK) return rc;
  CountedPtr<CPKCS7::SignerInfo> signer = m_signedData->GetSignerInfo();
  if (!signer) return QIR_VT_MALFORMED_SIGNED_DATA;

  CountedPtr<X509Certificate> cert;
  const long signatureLength = signer->Signature().Length();
  // Stops at the first certificate that matches issuer and serial and whose key fits the signature
  // length. GetDetails matches on issuer and serial only.
  for (int64_t i = 0; m_certificates && i < m_certificates->Count() && !cert; ++i) {
    CountedPtr<X509Certificate> c = m_certificates->GetAt(i);
    if (c && CPKCS7::SignedData::CompareIssuerSerial(signer->Issuer(), signer->SerialNumber(), *c) &&
        PublicKeyFits(*c, signatureLength))
      cert = c;
  }
  if (!cert) return 23;

  // A failure the signature explains gives 24; one of ours gives QIR_VT_NO_MEMORY.
  auto fail = [details](int32_t detail) -> int32_t {
    // The precise code is kept in the record while the return value is coarser: a missing subject
    // stores 5 and returns 24, an empty name stores -1 and returns QIR_VT_NO_MEMORY.
    details->result = detail;
    return (detail == kDetailsNoMemory || detail == kDetailsEmptyName) ? QIR_VT_NO_MEMORY : 24;
  };
  const uint32_t bits = details->requested;
  int32_t d = kDetailsOk;
  if ((bits & 0x01) && (d = PutName(&details->name, cert->SubjectName(), kDetailsNoSubject)) != kDetailsOk)
    return fail(d);
  if ((bits & 0x08) &&
      (d = PutName(&details->issuerName, cert->IssuerName(), kDetailsNoIssuer)) != kDetailsOk)
    return fail(d);
  if ((bits & 0x02) && (d = PutSerial(details, signer->SerialNumber())) != kDetailsOk) return fail(d);
  if ((bits & 0x20) && (d = PutThumbprint(details, *cert)) != kDetailsOk) return fail(d);
  if ((bits & 0x40) && cert->IsIssuerAndSubjectIdentical()) details->signerFlags |= 2;
  details->result = kDetailsOk;
  return QIR_VT_OK;
}

// Appends one record per certificate whose key fits the signature length: a 4-byte length in the
// machine's byte order, then the raw certificate. Data already in out stays in front. After a
// false return out may hold part of the records, so its content must not be used.
bool AuthenticodeDeformatter::SaveCertificates(IAuthStream* stream, ByteArray& out, uint16_t& count,
                                               uint16_t& signerIndex) {
  if (!stream) return false;
  if (LoadSignedData(stream, true) != QIR_VT_OK) return false;
  CountedPtr<CPKCS7::SignerInfo> signer = m_signedData->GetSignerInfo();
  if (!signer) return false;
  signerIndex = 0xFFFF;
  count = 0;
  const long signatureLength = signer->Signature().Length();
  bool signerSet = false;
  for (int64_t i = 0; m_certificates && i < m_certificates->Count(); ++i) {
    CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
    if (!cert || !PublicKeyFits(*cert, signatureLength)) continue;
    // Tested before the increment so that the 16-bit count cannot wrap to 0.
    if (count == 0xFFFF) return false;
    ++count;
    if (CPKCS7::SignedData::CompareIssuerSerial(signer->Issuer(), signer->SerialNumber(), *cert)) {
      // 0xFFFF is the starting value that stands for no signer, so a real index may reach 0xFFFE
      // at most.
      if (i > 0xFFFE) return false;
      signerIndex = static_cast<uint16_t>(i);
      signerSet = true;
    }
    ByteArray der;
    if (!cert->GetRawCertData(der) || der.Length() > 0xFFFFFFFFL) return false;
    const uint32_t length = static_cast<uint32_t>(der.Length());
    if (!out.AppendData(sizeof length, reinterpret_cast<const unsigned char*>(&length))) return false;
    // AppendData returns false for an empty array, so a zero length must skip the call or it would
    // count as a failure.
    if (length && !out.AppendData(der)) return false;
  }
  // Records without the signer's own certificate among them count as a failure.
  return signerSet;
}

bool AuthenticodeDeformatter::SaveCertificates(const char* path, const _qir_filename_attrs_t_* attrs,
                                               ByteArray& out, uint16_t& count, uint16_t& signerIndex) {
  FileStream file(path, attrs);
  if (!file.IsOpen()) return false;
  return SaveCertificates(file.get(), out, count, signerIndex);
}

// ---------------------------------------------------------------------------
// Procedural interface

QirVerifyTrustResult QirVerifyTrustEx(_qir_authenticode_t_* handle, IAuthStream* stream, uint32_t flags,
                                      X509SubjectCompareContext* subjects, _VerifyDetails_* details) {
  if (!handle) return QIR_VT_BAD_ARGUMENT;
  AuthenticodeDeformatter deformatter(handle);
  if (!handle->CheckParameters(flags)) return QIR_VT_NO_STORE;
  if (flags & QVT_FLAG_SKIP_IMAGE_DIGEST) deformatter.SetFileDigestVerification(false);
  deformatter.SetValidationFlags(flags);
  deformatter.SetExpectedSubjects(subjects);
  deformatter.SetStream(stream);
  // The return value is not needed, because GetResult gives the detailed outcome of this run. The
  // flags, subjects and stream must all be set before this call.
  deformatter.IsTrusted();
  const QirVerifyTrustResult result = deformatter.GetResult();
  // Details are read whatever the verification result was, so a rejected file can still name its
  // signer. Their own code goes into details->result and does not change the returned result.
  if (details) details->result = deformatter.GetDetails(details);
  return result;
}

QirVerifyTrustResult QirVerifyTrustEx(_qir_authenticode_t_* handle, const char* path,
                                      const _qir_filename_attrs_t_* attrs, uint32_t flags,
                                      X509SubjectCompareContext* subjects, _VerifyDetails_* details) {
  FileStream file(path, attrs);
  // When the file cannot be opened, the details record is not touched, not even its result.
  if (!file.IsOpen()) return QIR_VT_FILE_ERROR;
  return QirVerifyTrustEx(handle, file.get(), flags, subjects, details);
}

QirVerifyTrustResult QirVerifyTrust(_qir_authenticode_t_* handle, const char* path, uint32_t flags,
                                    _VerifyDetails_* details) {
  return QirVerifyTrustEx(handle, path, nullptr, flags, nullptr, details);
}

QirVerifyTrustResult QirVerifyTrustTavrin(_qir_authenticode_t_* handle, const char* path, uint32_t flags) {
  CodeSigningSubject subject;
  if (!TAVRINX509CodeSigningCertificateSubjectMandatoryFields(subject)) return QIR_VT_NO_MEMORY;
  // The context points into subject, which therefore has to outlive the verification; both are
  // locals of this function and the call finishes before they go.
  X509SubjectCompareContext context{X509SubjectCompareContext::kTextualSubset, &subject.pairs};
  return QirVerifyTrustEx(handle, path, nullptr, flags | QVT_FLAG_BUILTIN_ONLY, &context, nullptr);
}
