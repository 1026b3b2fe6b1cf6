// X.509 certificates: parsing from DER and PEM, the to-be-signed digest,
// the RSA key, signature checks, thumbprints and subject matching.
#include "crypto/x509/x509_certificate.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "crypto/asn1/asn1_tags.h"
#include "platform/contract_check.h"
#include "platform/os/qir_time.h"
#include "platform/text/base64.h"

namespace {

// Signature algorithms of RSA certificates and the digest each one signs.
struct SignatureAlgorithmRow {
  // Dotted text, compared with the algorithm identifier through Oid::Equal.
  const char* oid;
  HashAlgorithm::HashAlgorithmType hash;
};

// SHA1 has two rows because two identifiers are in use for it. An algorithm absent from this table
// makes CheckSignature answer kRefused.
const SignatureAlgorithmRow kRsaSignatureAlgorithms[] = {
    {"1.2.840.113549.1.1.2", HashAlgorithm::MD2},     {"1.2.840.113549.1.1.4", HashAlgorithm::MD5},
    {"1.2.840.113549.1.1.5", HashAlgorithm::SHA1},    {"1.3.14.3.2.29", HashAlgorithm::SHA1},
    {"1.2.840.113549.1.1.11", HashAlgorithm::SHA256}, {"1.2.840.113549.1.1.12", HashAlgorithm::SHA384},
    {"1.2.840.113549.1.1.13", HashAlgorithm::SHA512}, {"1.2.840.113549.1.1.14", HashAlgorithm::SHA224},
};
const char kDsaWithSha1[] = "1.2.840.10040.4.3";

// Leaves type untouched when it returns false, so callers must test the result before reading
// type. An identifier that was never set has no data and is turned away first.
bool RsaSignatureHash(const Oid& oid, HashAlgorithm::HashAlgorithmType& type) {
  if (!oid.GetData()) return false;
  for (const auto& row : kRsaSignatureAlgorithms)
    if (oid.Equal(row.oid)) {
      type = row.hash;
      return true;
    }
  return false;
}

// Digest of the to-be-signed part: the RSA algorithms and DSA with SHA-1.
bool TbsHash(const Oid& oid, HashAlgorithm::HashAlgorithmType& type) {
  // DSA is added only for the digest. CheckSignature asks RsaSignatureHash directly, so a DSA
  // certificate can be hashed but not verified there.
  if (RsaSignatureHash(oid, type)) return true;
  if (oid.GetData() && oid.Equal(kDsaWithSha1)) {
    type = HashAlgorithm::SHA1;
    return true;
  }
  return false;
}

// A validity time: UTCTime, or GeneralizedTime YYYYMMDDHHMMSSZ of any year
// (99991231235959Z marks a certificate without expiry).
bool CertificateTime(const ASN1& node, int64_t& seconds) {
  // The ordinary conversion goes first; the wider one is tried only for 15 octets ending in 'Z',
  // which is 14 digits plus the zone letter. The length test also guards the read of octet 14.
  if (ASN1Convert::ToDateTime(node, seconds)) return true;
  const ByteArray& v = node.Value();
  return v.Length() == 15 && v.HasData() && v.GetData()[14] == 'Z' &&
         ASN1Convert::GeneralizedTimeAnyYear(node, seconds);
}

// Orders two octet strings: the shorter first, equal lengths by octets.
int CompareOctets(const ByteArray& a, const ByteArray& b) {
  // Length decides before content, so 02 sorts before 01 00. For unsigned numbers without leading
  // zeros this is also their numeric order.
  if (a.Length() != b.Length()) return a.Length() < b.Length() ? -1 : 1;
  // Two empty strings are equal, and returning here keeps memcmp away from arrays that may have no
  // data.
  if (a.Length() == 0) return 0;
  const int c = std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.Length()));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool SameOctets(const ByteArray& a, const ByteArray& b) { return CompareOctets(a, b) == 0; }

// Returns null both for null input and when memory runs out; CopyFrom tells them apart by looking
// at the source pointer.
wchar_t* CopyWide(const wchar_t* text) {
  if (!text) return nullptr;
  const size_t n = std::wcslen(text) + 1;
  wchar_t* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
  if (copy) std::memcpy(copy, text, n * sizeof(wchar_t));
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and copies

X509Certificate::X509Certificate()
    : m_lock(0),
      m_notBefore(-1),
      m_notAfter(-1),
      m_issuerText(nullptr),
      m_subjectText(nullptr),
      m_version(-1),
      m_selfSigned(-1) {}

// Delegating to the default constructor first sets the text pointers to null, which CopyFrom needs
// because it frees the old texts.
X509Certificate::X509Certificate(const X509Certificate& other) : X509Certificate() { CopyFrom(other); }

X509Certificate& X509Certificate::operator=(const X509Certificate& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

X509Certificate::~X509Certificate() { FreeTexts(); }

// Clearing the pointers after freeing lets CopyFrom call this and then leave a text null when the
// source has none or its copy fails.
void X509Certificate::FreeTexts() {
  std::free(m_issuerText);
  std::free(m_subjectText);
  m_issuerText = m_subjectText = nullptr;
}

// Returns false when a name, an algorithm identifier or a cached text could not be copied. It does
// not stop there: the remaining fields are still assigned.
bool X509Certificate::CopyFrom(const X509Certificate& other) {
  if (this == &other) return true;
  m_raw = other.m_raw;
  m_tbs = other.m_tbs;
  m_notBefore = other.m_notBefore;
  m_notAfter = other.m_notAfter;
  bool ok = m_issuer.Copy(other.m_issuer) && m_subject.Copy(other.m_subject);
  // The copy stands before && ok so that it runs even after an earlier failure.
  ok = m_publicKeyAlgorithm.CopyFrom(other.m_publicKeyAlgorithm) && ok;
  ok = m_signatureAlgorithm.CopyFrom(other.m_signatureAlgorithm) && ok;
  m_publicKey = other.m_publicKey;
  m_publicKeyInfo = other.m_publicKeyInfo;
  m_signatureValue = other.m_signatureValue;
  // The source's digest and texts are filled on demand by Hash and NameText, possibly on another
  // thread, so they are read under its lock.
  other.Lock();
  m_digest = other.m_digest;
  FreeTexts();
  // The text is duplicated, not shared, because each certificate frees its own in the destructor.
  // A null text is no failure: NameText builds it when asked.
  if (other.m_issuerText && !(m_issuerText = CopyWide(other.m_issuerText))) ok = false;
  if (other.m_subjectText && !(m_subjectText = CopyWide(other.m_subjectText))) ok = false;
  other.Unlock();
  m_version = other.m_version;
  m_serialNumber = other.m_serialNumber;
  m_issuerUniqueId = other.m_issuerUniqueId;
  m_subjectUniqueId = other.m_subjectUniqueId;
  m_extensions = other.m_extensions;
  m_selfSigned = other.m_selfSigned;
  return ok;
}

// ---------------------------------------------------------------------------
// Lock over the cached texts and digest

void X509Certificate::Lock() const {
  // Waits in rounds of 1, 2, 4, 8 and 16 pauses, then yields the processor on each further round.
  // The count is kept across failed attempts, so a long wait does not fall back to spinning. The
  // lock is not recursive: a thread that takes it twice waits forever.
  int pauses = 1;
  for (;;) {
    // fetch_or returns the previous value, so a clear low bit means this thread has just taken the
    // lock. Acquire ordering makes what the previous holder wrote visible.
    if ((m_lock.fetch_or(1, std::memory_order_acquire) & 1) == 0) return;
    // The inner loop only reads until the lock looks free, since repeated atomic writes would keep
    // pulling the cache line between processors.
    do {
      if (pauses <= 16) {
        for (int i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
        pauses *= 2;
      } else {
        sched_yield();
      }
    } while (m_lock.load(std::memory_order_relaxed) == 1);
  }
}

// Release ordering publishes the cached texts and digest to the next thread whose fetch_or takes
// the lock.
void X509Certificate::Unlock() const { m_lock.fetch_and(~1, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Parsing

CountedPtr<X509Certificate> X509Certificate::FromBytes(const ByteArray& bytes) {
  CountedPtr<X509Certificate> cert = MakeCounted<X509Certificate>();
  if (!cert || bytes.IsEmpty() || !bytes.HasData()) return CountedPtr<X509Certificate>();
  // A DER certificate starts with the SEQUENCE octet 0x30, so a leading '-' can only mean PEM.
  // Text with anything before the first dash goes to the DER parser.
  if (bytes.GetAt(0) == '-') {
    ByteArray der;
    if (!PEM("CERTIFICATE", bytes, der) || !cert->Parse(der)) return CountedPtr<X509Certificate>();
    return cert;
  }
  if (!cert->Parse(bytes)) return CountedPtr<X509Certificate>();
  return cert;
}

// Extracts and decodes the first block of the given type. der is assigned only after everything
// has succeeded, so a failure leaves it unchanged.
bool X509Certificate::PEM(const char* type, const ByteArray& input, ByteArray& der) {
  QIR_CONTRACT(type != nullptr, "__null != type");
  if (input.IsEmpty() || !input.HasData()) return false;
  const size_t n = static_cast<size_t>(input.Length());
  const size_t typeLength = std::strlen(type);
  scoped_malloc_ptr<char> text(static_cast<char*>(std::malloc(n + 1)));
  // The sizes cover the fixed parts and the terminator: "-----BEGIN " and "-----" take 11 + 5 + 1
  // = 17, "-----END " and "-----" take 9 + 5 + 1 = 15.
  scoped_malloc_ptr<char> begin(static_cast<char*>(std::malloc(typeLength + 17)));
  scoped_malloc_ptr<char> end(static_cast<char*>(std::malloc(typeLength + 15)));
  if (!text || !begin || !end) return false;
  std::memcpy(text.get(), input.GetData(), n);
  // strstr needs a terminated string, which the input octets do not provide.
  text.get()[n] = 0;
  std::snprintf(begin.get(), typeLength + 17, "-----BEGIN %s-----", type);
  std::snprintf(end.get(), typeLength + 15, "-----END %s-----", type);
  const char* b = std::strstr(text.get(), begin.get());
  const char* e = std::strstr(text.get(), end.get());
  if (!b || !e) return false;
  // The extra 1 steps over the line break after the opening marker.
  const char* start = b + std::strlen(begin.get()) + 1;
  // Rejects an end marker that precedes the body; without this the subtraction below would wrap to
  // a huge length.
  if (e < start) return false;
  const size_t length = static_cast<size_t>(e - start);
  // Four base64 characters give three octets, and the extra 3 cover an incomplete group: 65
  // characters get 16 * 3 + 3 = 51 octets. Line breaks in the body make this an overestimate, so
  // the result is cut to written afterwards.
  const size_t room = length / 4 * 3 + 3;
  ByteArray out;
  if (!out.SetSize(static_cast<long>(room))) return false;
  size_t written = 0;
  if (!decode_base64(start, length, reinterpret_cast<char*>(out.GetData()), room, &written)) return false;
  if (written == 0) return false;
  ByteArray decoded;
  if (!decoded.CopyData(static_cast<long>(written), out.GetData())) return false;
  der = decoded;
  return true;
}

// Reads the fields by position and returns false at the first required one that is absent or of
// the wrong type. Fields set before a failure stay set, which is why FromBytes discards the object
// then.
bool X509Certificate::Parse(const ByteArray& der) {
  if (der.IsEmpty()) return false;
  CountedPtr<ASN1> top = ASN1::From(der, true);
  if (!top) return false;
  const ASN1& cert = *top;
  if (cert.Tag() != ASN1Tag::kSequence || cert.Count() < 1 || cert[0].Tag() != ASN1Tag::kSequence)
    return false;
  const ASN1& tbs = cert[0];
  if (tbs.Count() == 0) return false;

  int32_t v = 0;
  m_version = 1;
  // The version is optional and shifts everything after it, so v is the index of the serial
  // number: 0 without a version, 1 with one. The encoded number is one less than the version, so
  // an encoded 2 gives 3, and an absent field means 1.
  if (tbs[0].Tag() == ASN1Tag::ContextConstructed(0) && tbs[0].Count() > 0 && !tbs[0][0].Value().IsEmpty()) {
    m_version = 1 + tbs[0][0].Value().GetAt(0);
    v = 1;
  }
  if (!tbs.IsValidCount(v) || tbs[v].Tag() != ASN1Tag::kInteger) return false;
  m_serialNumber = tbs[v].Value();
  if (tbs.IsValidCount(v + 2) && tbs[v + 2].Tag() == ASN1Tag::kSequence && !m_issuer.Copy(tbs[v + 2]))
    return false;

  if (!tbs.IsValidCount(v + 3)) return false;
  const ASN1& validity = tbs[v + 3];
  if (validity.Tag() != ASN1Tag::kSequence || validity.Count() < 2) return false;
  if (!CertificateTime(validity[0], m_notBefore) || !CertificateTime(validity[1], m_notAfter)) return false;

  if (tbs.IsValidCount(v + 4) && tbs[v + 4].Tag() == ASN1Tag::kSequence && !m_subject.Copy(tbs[v + 4]))
    return false;

  if (!tbs.IsValidCount(v + 5)) return false;
  const ASN1& spki = tbs[v + 5];
  if (spki.Tag() != ASN1Tag::kSequence || spki.Count() < 2) return false;
  // The whole encoded key structure is kept here, algorithm included, while m_publicKey below
  // receives only the key bits.
  m_publicKeyInfo = spki.GetBytes();
  const ASN1& algorithm = spki[0];
  if (algorithm.Tag() != ASN1Tag::kSequence || algorithm.Count() < 1 || algorithm[0].Tag() != ASN1Tag::kOid)
    return false;
  if (!ASN1Convert::ToOid(algorithm[0], m_publicKeyAlgorithm)) return false;
  if (spki[1].Tag() != ASN1Tag::kBitString) return false;
  m_publicKey.RemoveAll();
  // The first octet of a BIT STRING counts its unused bits and is not part of the key. With
  // nothing after it the key stays empty, and GetRSA then returns null.
  if (spki[1].Value().Length() > 1 && !m_publicKey.TruncatedClone(spki[1].Value(), 1)) return false;

  if (cert.Count() < 3) return false;
  const ByteArray& signature = cert[2].Value();
  if (signature.IsEmpty()) return false;
  // The signature is a BIT STRING too, so its leading octet is dropped in the same way.
  if (!m_signatureValue.SetBuffer(signature, 1, signature.Length() - 1)) return false;
  if (cert[1].Count() < 1 || cert[1][0].Tag() != ASN1Tag::kOid) return false;
  if (!ASN1Convert::ToOid(cert[1][0], m_signatureAlgorithm)) return false;

  // The optional fields follow one another: each is looked for where the
  // previous one ended.
  int32_t at = v + 6;
  // at advances only past a field that is present. With a version field, the extensions are
  // expected at index 7 when neither identifier exists and at 9 when both do.
  if (tbs.IsValidCount(at) && tbs[at].Tag() == ASN1Tag::Context(1)) m_issuerUniqueId = tbs[at++].Value();
  if (tbs.IsValidCount(at) && tbs[at].Tag() == ASN1Tag::Context(2)) m_subjectUniqueId = tbs[at++].Value();
  if (tbs.IsValidCount(at) && tbs[at].Tag() == ASN1Tag::ContextConstructed(3) && tbs[at].Count() == 1) {
    m_extensions = X509ExtensionCollection::FromASN1(tbs[at][0]);
    if (!m_extensions) return false;
  }

  // Set last, so both stay empty on a newly created certificate whose parse failed; Hash,
  // GetThumbprint and GetRawCertData test for that. m_tbs keeps the original encoding because the
  // signature covers exactly those octets.
  m_raw = der;
  m_tbs = tbs.GetBytes();
  return true;
}

// ---------------------------------------------------------------------------
// Texts, times

const wchar_t* X509Certificate::NameText(const ASN1& name, wchar_t*& cache) const {
  // Building happens under the lock, so two threads asking at once cannot both fill the cache and
  // leak one text. The returned pointer belongs to the certificate and is valid until it is
  // destroyed or assigned to. A failure caches nothing, so the next call tries again.
  Lock();
  if (!cache) {
    wchar_t* text = nullptr;
    if (X501::ASN1ToString(name, text, false))
      cache = text;
    else
      std::free(text);
  }
  const wchar_t* result = cache;
  Unlock();
  return result;
}

const wchar_t* X509Certificate::IssuerName() const { return NameText(m_issuer, m_issuerText); }
const wchar_t* X509Certificate::SubjectName() const { return NameText(m_subject, m_subjectText); }

bool X509Certificate::IsCurrent() const { return WasCurrent(qir_get_time()); }

// The start is exclusive and the end inclusive: for 100 to 200, a time of 100 fails while 101 and
// 200 pass. With the initial -1 in both fields no time passes.
bool X509Certificate::WasCurrent(int64_t time) const { return m_notBefore < time && time <= m_notAfter; }

// ---------------------------------------------------------------------------
// Digest, signature, key

bool X509Certificate::Hash(ByteArray& out) {
  // The digest is computed once and then served from m_digest. The lock is held during the
  // computation as well, so nothing called inside may take it again.
  Lock();
  bool ok = true;
  if (m_digest.IsEmpty()) {
    HashAlgorithm::HashAlgorithmType type;
    ok = false;
    if (TbsHash(m_signatureAlgorithm, type) && !m_tbs.IsEmpty()) {
      CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(type);
      ByteArray digest;
      if (hash && hash->ComputeHash(m_tbs, digest)) {
        // Stored only after the computation succeeded; a failure leaves m_digest empty to be
        // retried, and out unchanged.
        m_digest = digest;
        ok = true;
      }
    }
  }
  if (ok) out = m_digest;
  Unlock();
  return ok;
}

// Returns the signature in the form its algorithm calls for: RSA octets as they stand, DSA as two
// fixed fields of 20 octets instead of a SEQUENCE of two integers.
bool X509Certificate::Signature(ByteArray& out) {
  if (m_signatureValue.IsEmpty()) return false;
  HashAlgorithm::HashAlgorithmType type;
  if (RsaSignatureHash(m_signatureAlgorithm, type)) {
    out = m_signatureValue;
    return true;
  }
  if (!m_signatureAlgorithm.GetData() || !m_signatureAlgorithm.Equal(kDsaWithSha1)) return false;
  CountedPtr<ASN1> rs = ASN1::From(m_signatureValue, true);
  if (!rs || rs->Tag() != ASN1Tag::kSequence || rs->Count() != 2) return false;
  ByteArray dsa;
  if (!dsa.SetSize(40)) return false;
  // Zero filling supplies the leading zeros of a number shorter than 20 octets.
  std::memset(dsa.GetData(), 0, 40);
  for (int i = 0; i < 2; ++i) {
    const ByteArray& value = (*rs)[i].Value();
    // Keeps the low 20 octets and aligns them right. A 21-octet integer with a leading sign zero
    // loses that zero; a second number of 19 octets starts at 20 + 1 = 21, after one zero.
    const long n = value.Length() > 20 ? 20 : value.Length();
    if (n > 0)
      std::memcpy(dsa.GetData() + 20 * i + (20 - n), value.GetData() + value.Length() - n, size_t(n));
  }
  out = dsa;
  return true;
}

// DER puts a zero octet before a positive integer whose top bit is set. Removing it turns a
// 257-octet modulus into 256 octets, so that GetRSA derives 2048 bits and not 2056. A lone zero
// becomes empty.
ByteArray X509Certificate::GetUnsignedBigInteger(const ByteArray& value) {
  if (value.Length() > 0 && value.GetAt(0) == 0) {
    ByteArray tail;
    tail.SetBuffer(value, 1, value.Length() - 1);
    return tail;
  }
  return value;
}

// Reads the key as a structure of modulus and exponent and builds a new provider from it. Returns
// null whenever a step fails, which CheckSignature treats as kUnchecked.
CountedPtr<CRSA> X509Certificate::GetRSA() {
  if (m_publicKey.IsEmpty()) return CountedPtr<CRSA>();
  CountedPtr<ASN1> key = ASN1::From(m_publicKey, true);
  if (!key || key->Count() < 2 || (*key)[0].Tag() != ASN1Tag::kInteger ||
      (*key)[1].Tag() != ASN1Tag::kInteger)
    return CountedPtr<CRSA>();
  RSAParameters params;
  params.modulus = GetUnsignedBigInteger((*key)[0].Value());
  params.exponent = (*key)[1].Value();
  // The limit of 1048576 octets keeps the bit count below within int: at most 8388608.
  if (params.modulus.IsEmpty() || params.modulus.Length() > (1L << 20)) return CountedPtr<CRSA>();
  CountedPtr<CRSA> rsa = RSACryptoServiceProvider::Create();
  if (!rsa || !rsa->Init(static_cast<int>(params.modulus.Length() * 8)) || !rsa->ImportParameters(&params))
    return CountedPtr<CRSA>();
  return rsa;
}

// Separates a settled answer from a check that could not be carried out. IsSelfSigned depends on
// this, as it stores only settled answers.
X509Certificate::SignatureCheck X509Certificate::CheckSignature(CountedPtr<CRSA> issuerKey) {
  HashAlgorithm::HashAlgorithmType type;
  // Tested before the key, so an algorithm outside the RSA table is settled as kRefused even when
  // no key is given.
  if (!RsaSignatureHash(m_signatureAlgorithm, type)) return SignatureCheck::kRefused;
  if (!issuerKey) return SignatureCheck::kUnchecked;
  ByteArray digest, signature;
  if (!Hash(digest) || !Signature(signature)) return SignatureCheck::kUnchecked;
  CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(type);
  if (!hash) return SignatureCheck::kUnchecked;
  // Verify_v15 returns false for different reasons; compared tells whether it got as far as a
  // comparison, and only then does false mean kRefused.
  bool compared = false;
  if (PKCS1::Verify_v15(issuerKey.get(), hash.get(), digest, signature, true, &compared))
    return SignatureCheck::kVerified;
  return compared ? SignatureCheck::kRefused : SignatureCheck::kUnchecked;
}

bool X509Certificate::VerifySignature(CountedPtr<CRSA> issuerKey) {
  // Merges kRefused and kUnchecked into false. A caller that must tell them apart needs
  // CheckSignature.
  return CheckSignature(issuerKey) == SignatureCheck::kVerified;
}

bool X509Certificate::IsSelfSigned() {
  // -1 stands for not yet known, 0 for no and 1 for yes.
  if (m_selfSigned >= 0) return m_selfSigned == 1;
  // Only a settled answer is kept: a root whose check ran out of memory is
  // checked again the next time it is asked about.
  if (!IsIssuerAndSubjectIdentical()) {
    m_selfSigned = 0;
    return false;
  }
  // Matching names alone do not suffice: the signature must also verify with the certificate's own
  // key.
  const SignatureCheck check = CheckSignature(GetRSA());
  if (check != SignatureCheck::kUnchecked) m_selfSigned = check == SignatureCheck::kVerified ? 1 : 0;
  return check == SignatureCheck::kVerified;
}

bool X509Certificate::IsIssuerAndSubjectIdentical() const {
  // Compares the encoded contents, so names that display alike but use different string types can
  // still differ.
  return ASN1::IsContentEqual(m_issuer, m_subject);
}

// ---------------------------------------------------------------------------
// Comparisons, thumbprints, subject matching

bool X509Certificate::CompareIssuerSerial(const X509Certificate* other) const {
  QIR_CONTRACT(other != nullptr);
  return SameOctets(m_serialNumber, other->m_serialNumber) &&
         SameOctets(m_issuer.GetBytes(), other->m_issuer.GetBytes());
}

bool X509Certificate::CompareSubjectSerial(const X509Certificate* other) const {
  QIR_CONTRACT(other != nullptr);
  return SameOctets(m_serialNumber, other->m_serialNumber) &&
         SameOctets(m_subject.GetBytes(), other->m_subject.GetBytes());
}

// Three-way order by serial number, then by the issuer's octets. Both steps use CompareOctets, as
// CompareIssuerSerial does, so the result is 0 exactly when that one returns true.
int X509Certificate::CompareIssuerSerial_q(const X509Certificate* a, const X509Certificate* b) {
  QIR_CONTRACT(a != nullptr && b != nullptr);
  const int c = CompareOctets(a->m_serialNumber, b->m_serialNumber);
  if (c) return c;
  return CompareOctets(a->m_issuer.GetBytes(), b->m_issuer.GetBytes());
}

// Hashes the complete certificate, signature included, whereas Hash covers only the to-be-signed
// part. For PEM input m_raw holds the decoded DER, so both input forms of a certificate give the
// same thumbprint.
bool X509Certificate::GetThumbprint(HashAlgorithm::HashAlgorithmType kind, ByteArray& out) const {
  if (m_raw.IsEmpty()) return false;
  CountedPtr<HashAlgorithm> hash = HashAlgorithm::Create(kind);
  if (!hash) return false;
  return hash->ComputeHash(m_raw, out);
}

bool X509Certificate::GetRawCertData(ByteArray& out) const {
  if (m_raw.IsEmpty()) return false;
  ByteArray copy;
  // Copies into a local first, so out keeps its old content when the copy fails.
  if (!copy.CopyData(m_raw.Length(), m_raw.GetData())) return false;
  out = copy;
  return true;
}

// Succeeds on the first blob with the same octets as the encoded subject. The caller must provide
// as many entries as count states.
bool X509Certificate::IsSubjectEqualWithAny(const DataBlobArray<1>* blobs) const {
  QIR_CONTRACT(blobs != nullptr && blobs->count > 0);
  const ByteArray& subject = m_subject.GetBytes();
  for (uint32_t i = 0; i < blobs->count; ++i) {
    const auto& blob = blobs->blobs[i];
    // Lengths are compared first so that memcmp stays within both buffers; two empty values match
    // without touching their pointers.
    if (static_cast<uint64_t>(subject.Length()) == blob.length &&
        (blob.length == 0 || std::memcmp(subject.GetData(), blob.data, size_t(blob.length)) == 0))
      return true;
  }
  return false;
}

// The mode decides how the untyped data pointer is read, so the two must agree: blobs for kBlobs,
// name/value pairs for the textual modes.
uint32_t X509Certificate::EvaluateSubjectMatch(const X509SubjectCompareContext* context) const {
  if (!context) return 3;
  if (context->mode == X509SubjectCompareContext::kBlobs) {
    const auto* blobs = static_cast<const DataBlobArray<1>*>(context->data);
    QIR_CONTRACT(blobs != nullptr && blobs->count >= 1);
    return SubjectMatchToCompareResult(IsSubjectEqualWithAny(blobs));
  }
  const auto* pairs = static_cast<const X501NameValuePairs<1>*>(context->data);
  QIR_CONTRACT(pairs != nullptr);
  const int c = X501::TextualCompare(m_subject, pairs);
  // The subset mode tolerates attributes that the caller did not list, but every listed pair must
  // still match, since TextualCompare reports kExtraAttributes only after that. Its error results
  // count as no match in both textual modes.
  if (context->mode == X509SubjectCompareContext::kTextualSubset)
    return SubjectMatchToCompareResult(c == X501::kExtraAttributes || c == X501::kMatch);
  if (context->mode == X509SubjectCompareContext::kTextualExact)
    return SubjectMatchToCompareResult(c == X501::kMatch);
  return 1;
}
