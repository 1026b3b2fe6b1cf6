// CTLCertStoreImpl: trust lists from a file, a cache directory or the
// certificate server, checked and offered as trust anchors.
#include "trustlist/ctl/ctl_cert_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "crypto/asn1/asn1_tags.h"
#include "crypto/pkcs7/pkcs7.h"
#include "crypto/x509/x509_extension.h"
#include "crypto/x509/x509_oids.h"
#include "macos/syslog.h"
#include "platform/contract_check.h"
#include "platform/os/qir_dir.h"
#include "trustlist/download/download_client.h"

namespace {

// The two content types a trust list must show: signed data outside and the list type inside. The
// second is also handed to the signature check.
const char kSignedData[] = "1.2.840.113549.1.7.2";
const char kTrustList[] = "1.3.6.1.4.1.311.10.1";
// In octets; file names spell it as 40 hexadecimal digits.
const uint32_t kThumbprintLength = 20;
// Largest list file read from disk, 1,048,576 bytes. ReadCTLFileContent compares the size before
// it allocates.
const int64_t kMaxCacheFile = 0x100000;
const uint64_t kMaxDownload = 0xA00000;
const uint32_t kDownloadTimeout = 60;  // seconds for the whole download
const uint64_t kReadAccess = 0x120001;
const uint64_t kWriteAccess = 0x20002;

// a + ("/" unless a ends with one) + b, malloc'ed; null when memory runs out.
char* JoinPath(const char* a, const char* b) {
  const size_t na = std::strlen(a), nb = std::strlen(b);
  // The test for an empty a comes first, since a[na - 1] would otherwise read before the text. An
  // empty a gives "/" and b.
  const bool slash = na == 0 || a[na - 1] != '/';
  // Room for both parts, the slash if needed and the terminator: "cache" and "ctl" take 5 + 1 + 3
  // + 1 = 10 bytes.
  char* out = static_cast<char*>(std::malloc(na + (slash ? 1 : 0) + nb + 1));
  if (!out) return nullptr;
  std::memcpy(out, a, na);
  size_t at = na;
  if (slash) out[at++] = '/';
  // The extra byte copies b's terminator.
  std::memcpy(out + at, b, nb + 1);
  return out;
}

}  // namespace

const char CTLCertStoreImpl::mCtlDirectory[] = "ctl";
const char CTLCertStoreImpl::mCrlDirectory[] = "crl";

CTLCertStoreImpl::~CTLCertStoreImpl() {
  m_credential.reset();
  m_proxy.reset();
  m_certificates.reset();
  m_ctlBytes.RemoveAll();
}

// The copy is made before the holder is reset, so running out of memory leaves the old value in
// place. strdup allocates with malloc, which is what the holder expects.
bool CTLCertStoreImpl::SetValue(const char* value, scoped_malloc_ptr<char>& holder) {
  QIR_CONTRACT(value != nullptr);
  char* copy = strdup(value);
  if (!copy) return false;
  holder.reset(copy);
  return true;
}

// Sets up a store that reads one trust list from a file. The mode is set only after the name is
// copied, so a new store whose Init failed still counts as not initialised and trips the contract
// in Open. The handle is kept as a bare pointer that the destructor does not release; with time
// and flags it goes to each signature check.
bool CTLCertStoreImpl::Init(const char* fileName, _qir_authenticode_t_* handle, int64_t time,
                            uint32_t flags) {
  QIR_CONTRACT(fileName != nullptr);
  if (!SetValue(fileName, m_fileName)) return false;
  m_mode = kFile;
  m_handle = handle;
  m_time = time;
  m_flags = flags;
  return true;
}

// Sets up a store that looks lists up by thumbprint, first in the cache directory and then on the
// server. Nothing is read or fetched here. The mode changes only after both texts are copied, as
// in the file form.
bool CTLCertStoreImpl::Init(const char* serverBaseUrl, CountedPtr<NetworkCredential> credential,
                            CountedPtr<HttpProxySettings> proxy, const char* cacheDirectory,
                            _qir_authenticode_t_* handle, int64_t time, uint32_t flags) {
  QIR_CONTRACT(serverBaseUrl != nullptr && cacheDirectory != nullptr);
  if (!SetValue(serverBaseUrl, m_serverUrl) || !SetValue(cacheDirectory, m_cacheDirectory)) return false;
  m_credential = credential;
  m_proxy = proxy;
  m_mode = kServer;
  m_handle = handle;
  m_time = time;
  m_flags = flags;
  return true;
}

// --- the store operations ------------------------------------------------------

bool CTLCertStoreImpl::Open() {
  QIR_CONTRACT(m_mode != kNotInitialised, "the store is initialised before it is opened");
  // Server mode has nothing to load yet: its certificates arrive through the thumbprint callback,
  // so true does not mean that IsOpen would be true.
  if (m_mode == kServer) return true;
  CountedPtr<X509CertificateCollection> certs;
  // Read into a local collection first, so a list that fails its checks does not replace
  // certificates already held.
  if (GetTrustedCertificatesFromCTL(m_fileName.get(), certs)) m_certificates = certs;
  return IsOpen();
}

// Drops the certificates but keeps the mode and settings, so the store can be opened again.
bool CTLCertStoreImpl::Close() {
  m_certificates.reset();
  m_ctlBytes.RemoveAll();
  return true;
}

bool CTLCertStoreImpl::IsOpen() { return m_certificates && m_certificates->Count() > 0; }

// The caller starts with null and passes each returned context back in. One structure serves the
// whole walk: it is allocated on the first call, refilled on the later ones and freed when the
// certificates run out. With two certificates, next goes to 1 and then 2, and the third call frees
// the context and returns null. The caller must not use a context after passing it back.
const _CERT_CONTEXT* CTLCertStoreImpl::EnumCertificatesInStore(const _CERT_CONTEXT* previous) {
  _CERT_CONTEXT* context = const_cast<_CERT_CONTEXT*>(previous);
  int64_t index;
  if (!context) {
    if (!IsOpen()) return nullptr;
    context = static_cast<_CERT_CONTEXT*>(std::calloc(1, sizeof(_CERT_CONTEXT)));
    if (!context) return nullptr;
    index = 0;
  } else {
    // next holds the index to be delivered now. The collection is tested again because Close may
    // have dropped it between two calls.
    index = context->next;
    if (!m_certificates || index >= m_certificates->Count()) {
      std::free(context);
      return nullptr;
    }
  }
  CountedPtr<X509Certificate> cert = m_certificates->GetAt(index);
  // A missing or empty certificate still yields a context, with a null der and length 0, so null
  // as a return value keeps its meaning of the end or a failure.
  const bool empty = !cert || cert->RawEncoding().IsEmpty();
  context->encodingType = 1;
  // Borrowed from the certificate, not copied, so the context must not be used after the store
  // lets the certificate go.
  context->der = empty ? nullptr : cert->RawEncoding().GetData();
  context->length = empty ? 0 : static_cast<uint32_t>(cert->RawEncoding().Length());
  context->info = nullptr;
  context->next = index + 1;
  return context;
}

const _CRL_CONTEXT* CTLCertStoreImpl::EnumCRLsInStore(const _CRL_CONTEXT*) { return nullptr; }

int32_t CTLCertStoreImpl::RegisterCallback(uint32_t, void (*)(void*), void*) { return 0; }

// Only id 3 is known; for others *function is left untouched. The pointer is handed out untyped,
// so the receiver has to cast it back to the exact signature of the callback.
bool CTLCertStoreImpl::GetCallback(uint32_t id, void** function) {
  if (id != 3) return false;
  *function = reinterpret_cast<void*>(&CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback);
  return true;
}

// --- server mode ---------------------------------------------------------------

QirVerifyTrustResult CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback(CertStoreInterface* store,
                                                                               _DATA_BLOB_* blob) {
  if (!store || !blob || blob->length == 0 || !blob->data) return QIR_VT_BAD_ARGUMENT;
  // The cast is unchecked: the callback may be called only with a store of this class, which is
  // the one GetCallback was asked on.
  CTLCertStoreImpl* self = static_cast<CTLCertStoreImpl*>(store);
  // The length is narrowed to 32 bits below. Without this test 4294967316, which is 2^32 + 20,
  // would turn into 20 and pass as a thumbprint of the right size.
  if (blob->length > UINT32_MAX) return QIR_VT_NO_MEMORY;  // no file name for such a thumbprint
  QirVerifyTrustResult rc = self->InitByLeafCertificateHash(static_cast<uint32_t>(blob->length), blob->data);
  if (rc != QIR_VT_OK) return rc;
  return self->GetCRLs();
}

// Finds the trust list named after the certificate's thumbprint. The directories are created
// first, so that a list fetched later has a place to go. A cached list counts only if it passes
// the same checks as a fresh one; otherwise its file is deleted and the server is asked.
QirVerifyTrustResult CTLCertStoreImpl::InitByLeafCertificateHash(uint32_t length, const uint8_t* thumbprint) {
  if (!CanUsePkiCache()) return QIR_VT_BAD_ARGUMENT;
  QirVerifyTrustResult rc = CreateCacheDirectoryStructure();
  if (rc != QIR_VT_OK) return rc;
  scoped_malloc_ptr<char> cacheFile;
  // Fails for a thumbprint that is not 20 octets long as well as for lack of memory; both are
  // reported with the same code.
  if (!GetCTLFilenameForCertificateInCache(length, thumbprint, cacheFile)) return QIR_VT_NO_MEMORY;

  ByteArray cached;
  CountedPtr<X509CertificateCollection> certs;
  if (ReadCTLFileContent(cacheFile.get(), cached) && ParseContentAndVerifySignedData(cached, certs))
    return AppendCertificates(certs);
  // Unreadable, too large or no longer verifying: fetched again.
  qir_delete_file(cacheFile.get(), nullptr);
  return GetCTLFromServer(length, thumbprint, cacheFile.get());
}

// Downloads the list, checks it, and only then writes it to the cache and adds its certificates.
// Bytes that fail the check therefore reach neither the cache nor the store.
QirVerifyTrustResult CTLCertStoreImpl::GetCTLFromServer(uint32_t length, const uint8_t* thumbprint,
                                                        const char* cacheFile) {
  scoped_malloc_ptr<char> url;
  // The server URL is unset in file mode, hence the test before it is used.
  if (!m_serverUrl || !GetUriForCTL(m_serverUrl.get(), length, thumbprint, url)) return QIR_VT_NO_MEMORY;
  HttpClient client;
  if (m_credential) client.SetCredential(m_credential.get());
  if (m_proxy) client.SetProxy(m_proxy.get());
  ByteArray bytes;
  QirVerifyTrustResult rc = client.DownloadData(bytes, url.get(), std::strlen(url.get()), kDownloadTimeout,
                                                kMaxDownload);
  if (rc != QIR_VT_OK) return rc;
  CountedPtr<X509CertificateCollection> certs;
  if (!ParseContentAndVerifySignedData(bytes, certs)) return QIR_VT_TRUST_LIST_REFUSED;
  WriteCTLFileContent(cacheFile, nullptr, bytes);  // a cache that cannot be written only costs a download
  return AppendCertificates(certs);
}

// Goes through the certificates held so far. One without the distribution points extension is
// skipped, and a store without certificates is fine. The single failure is an extension that the
// collection reports but does not hand out.
QirVerifyTrustResult CTLCertStoreImpl::GetCRLs() {
  if (!m_certificates) return QIR_VT_OK;
  for (int64_t i = 0; i < m_certificates->Count(); ++i) {
    CountedPtr<X509Certificate> cert = m_certificates->GetAt(i);
    if (!cert) continue;
    CountedPtr<X509ExtensionCollection> extensions = cert->Extensions();
    if (!extensions || !extensions->Contains(X509Oid::kCrlDistributionPoints)) continue;
    CountedPtr<X509Extension> extension = extensions->Get(X509Oid::kCrlDistributionPoints);
    if (!extension) return QIR_VT_NO_MEMORY;
    // The points are decoded only; nothing is fetched.
    CRLDistributionPointsExtension points(*extension);
  }
  return QIR_VT_OK;
}

// The first collection is taken over as it is, sharing the caller's object; later ones are added
// to it. The store thus gathers the certificates of every list accepted since the last Close.
QirVerifyTrustResult CTLCertStoreImpl::AppendCertificates(CountedPtr<X509CertificateCollection>& collection) {
  QIR_CONTRACT(static_cast<bool>(collection));
  if (!m_certificates) {
    m_certificates = collection;
    return QIR_VT_OK;
  }
  return m_certificates->AddRange(collection) ? QIR_VT_OK : QIR_VT_NO_MEMORY;
}

// --- checking a list -------------------------------------------------------------

bool CTLCertStoreImpl::ParseContentAndVerifySignedData(const ByteArray& bytes,
                                                       CountedPtr<X509CertificateCollection>& out) const {
  CountedPtr<CPKCS7::ContentInfo> info = CPKCS7::ContentInfo::FromBytes(bytes, false);
  if (!info || !info->ContentType().Equal(kSignedData)) return false;
  CountedPtr<CPKCS7::SignedData> signedData = CPKCS7::SignedData::FromBytes(info->Content(), true);
  if (!signedData) return false;
  CountedPtr<CPKCS7::ContentInfo> encapsulated = signedData->GetContentInfo();
  if (!encapsulated || !encapsulated->ContentType().Equal(kTrustList)) return false;

  // The list must be the content the signature covers: embedded, in an
  // OCTET STRING, and read from exactly the octets whose digest is checked.
  // (A signer's attributes alone would verify for any content beside them.)
  const unsigned char* listData = nullptr;
  unsigned long listLength = 0;
  if (!CPKCS7::SignedData::GetEmbededContentData(encapsulated->Content(), &listData, &listLength,
                                                 &ASN1Tag::kOctetString))
    return false;

  // Done before the list is parsed, so its fields are read only from content whose signature has
  // been verified.
  if (signedData->VerifySignatureAndCertificate(m_handle, m_time, m_flags, kTrustList) != QIR_VT_OK)
    return false;

  const ByteArray& content = encapsulated->Content();
  // Selects the list inside the content's underlying bytes. listData is a pointer into the
  // content, so its distance from the start is added to the content's own offset: with offset 30
  // and the list 4 octets in, it starts at 34.
  ByteArray listBytes(content, content.GetOffset() + static_cast<long>(listData - content.GetData()),
                      static_cast<long>(listLength));
  CountedPtr<CertificateTrustList> list = CertificateTrustList::FromListBytes(listBytes);
  if (!list) return false;
  // A list past its nextUpdate has been replaced: an old copy (a replayed
  // one, or a stale cache file) vouches for nothing any more.
  if (list->HasNextUpdate() && list->GetNextUpdate() <= m_time) {
    // Stays "?" if the date cannot be broken down, so the message has a valid text in either case.
    char when[32] = "?";
    const time_t t = static_cast<time_t>(list->GetNextUpdate());
    struct tm parts;
    if (gmtime_r(&t, &parts)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &parts);
    macos::syslog(LOG_WARNING, "Certificate trust list refused: its next update (%s) has passed", when);
    return false;
  }
  CountedPtr<X509CertificateCollection> certs = signedData->Certificates();
  if (!certs || !VerifyCertificatesByCTL(list.get(), certs.get())) return false;
  out = certs;
  return true;
}

// The number of certificates must equal the number of subjects, and each certificate's thumbprint
// must be among them, in any order. Three certificates against four subjects are refused before
// any thumbprint is computed.
bool CTLCertStoreImpl::VerifyCertificatesByCTL(const CertificateTrustList* list,
                                               const X509CertificateCollection* certs) const {
  const CertificateTrustList::SubjectArray& subjects = list->GetTrustedSubjects();
  if (certs->Count() != subjects.GetSize()) return false;
  for (int64_t i = 0; i < certs->Count(); ++i) {
    CountedPtr<X509Certificate> cert = certs->GetAt(i);
    ByteArray thumbprint;
    // Computed with the algorithm the list names, since a digest made with another one could not
    // match its subjects.
    if (!cert || !cert->GetThumbprint(list->GetSubjectAlgorithmType(), thumbprint)) return false;
    bool listed = false;
    for (int64_t j = 0; j < subjects.GetSize() && !listed; ++j)
      listed = ByteArray::Compare(thumbprint, subjects[j]);
    if (!listed) return false;
  }
  return true;
}

// The file form of the check: the same size limit and the same verification as for a cached list.
bool CTLCertStoreImpl::GetTrustedCertificatesFromCTL(const char* file,
                                                     CountedPtr<X509CertificateCollection>& out) const {
  ByteArray bytes;
  if (!ReadCTLFileContent(file, bytes)) return false;
  return ParseContentAndVerifySignedData(bytes, out);
}

// --- files and names ---------------------------------------------------------------

bool CTLCertStoreImpl::ReadCTLFileContent(const char* path, ByteArray& out) {
  if (!path) return false;
  _qir_file_t_* file = qir_file_open(path, nullptr, kReadAccess, QIR_FILE_OPEN_EXISTING);
  if (!file) return false;
  bool ok = false;
  const int64_t size = qir_file_get_size(file);
  if (size > 0 && size <= kMaxCacheFile && out.SetSize(static_cast<long>(size))) {
    ok = qir_file_read(file, out.GetData(), static_cast<uint64_t>(size)) == size;
  }
  qir_file_close(file);
  if (!ok) out.RemoveAll();
  return ok;
}

// Empty content is refused before the file is opened, so it cannot replace a list already stored
// there.
bool CTLCertStoreImpl::WriteCTLFileContent(const char* path, const _qir_filename_attrs_t_* attrs,
                                           const ByteArray& bytes) {
  if (!path || bytes.IsEmpty()) return false;
  _qir_file_t_* file = qir_file_open(path, attrs, kWriteAccess, QIR_FILE_CREATE_ALWAYS);
  if (!file) return false;
  const int64_t written = qir_file_write(file, bytes.GetData(), static_cast<uint64_t>(bytes.Length()));
  // The result of closing counts as well, since a write error may show only then. An incomplete
  // file is deleted, so the next lookup does not find a cut-off list.
  const bool closed = qir_file_close(file) == 0;
  if (written != bytes.Length() || !closed) {
    qir_delete_file(path, attrs);
    return false;
  }
  return true;
}

// Creates the cache directory and then the two directories inside it; the parent has to come
// first. Without a cache directory, as in file mode, there is nothing to do and the result is
// success.
QirVerifyTrustResult CTLCertStoreImpl::CreateCacheDirectoryStructure() {
  if (!m_cacheDirectory) return QIR_VT_OK;
  if (qir_directory_create(m_cacheDirectory.get()) != 0) return QIR_VT_CACHE_DIRECTORY;
  for (const char* sub : {mCtlDirectory, mCrlDirectory}) {
    scoped_malloc_ptr<char> path(JoinPath(m_cacheDirectory.get(), sub));
    if (!path) return QIR_VT_NO_MEMORY;
    if (qir_directory_create(path.get()) != 0) return QIR_VT_CACHE_DIRECTORY;
  }
  return QIR_VT_OK;
}

// Example: a thumbprint that starts with 0x0a 0xf3 gives a name that starts with "0af3" and ends
// in ".stl". GetUriForCTL uses the same name, so a list is called the same on the server and in
// the cache.
bool CTLCertStoreImpl::GetCTLFileNameForCertificate(uint32_t length, const uint8_t* thumbprint,
                                                    scoped_malloc_ptr<char>& out) {
  if (length != kThumbprintLength || !thumbprint) return false;
  // 40 digits, four characters of ".stl" and the terminator, 45 bytes in all.
  char* name = static_cast<char*>(std::malloc(2 * kThumbprintLength + 5));
  if (!name) return false;
  // Each call writes two digits and a terminator, which the next pair overwrites; the suffix
  // overwrites the last one and brings its own.
  for (uint32_t i = 0; i < kThumbprintLength; ++i) std::snprintf(name + 2 * i, 3, "%02x", thumbprint[i]);
  std::memcpy(name + 2 * kThumbprintLength, ".stl", 5);
  out.reset(name);
  return true;
}

// Builds the path in two joins: the cache directory "/c" gives "/c/ctl" and then the list's name
// below it. out is set only when every step succeeds.
bool CTLCertStoreImpl::GetCTLFilenameForCertificateInCache(uint32_t length, const uint8_t* thumbprint,
                                                           scoped_malloc_ptr<char>& out) const {
  if (!m_cacheDirectory) return false;
  scoped_malloc_ptr<char> name;
  if (!GetCTLFileNameForCertificate(length, thumbprint, name)) return false;
  scoped_malloc_ptr<char> directory(JoinPath(m_cacheDirectory.get(), mCtlDirectory));
  if (!directory) return false;
  char* path = JoinPath(directory.get(), name.get());
  if (!path) return false;
  out.reset(path);
  return true;
}

// The server counterpart of the cache path: base, "ctl" and the list's name. JoinPath adds a slash
// only where it is missing, so a base may end with one or not.
bool CTLCertStoreImpl::GetUriForCTL(const char* base, uint64_t length, const uint8_t* thumbprint,
                                    scoped_malloc_ptr<char>& out) {
  // The length is compared in 64 bits here, before the cast below narrows it.
  if (!base || std::strlen(base) < 2 || length != kThumbprintLength) return false;
  scoped_malloc_ptr<char> name;
  if (!GetCTLFileNameForCertificate(static_cast<uint32_t>(length), thumbprint, name)) return false;
  scoped_malloc_ptr<char> directory(JoinPath(base, "ctl"));
  if (!directory) return false;
  char* url = JoinPath(directory.get(), name.get());
  if (!url) return false;
  out.reset(url);
  return true;
}
