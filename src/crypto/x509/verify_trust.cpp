// The verify-trust handle (trust anchors, store certificates, revocation
// lists) and the procedural chain checks over the certificate chain buffer.
#include "crypto/x509/verify_trust.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/x509/x509_chain.h"
#include "platform/contract_check.h"
#include "platform/os/qir_thread.h"
#include "platform/os/settings.h"
#include "platform/text/base64.h"

namespace {

// A base64 DER certificate of the settings as a blob over owned bytes.
bool DecodeRoot(const std::string& base64, ByteArray& out) {
  if (base64.empty()) return false;
  // Four characters carry three bytes. The division drops an incomplete group and the added 3
  // makes room for it: 10 characters give 2 * 3 + 3 = 9 bytes.
  const size_t room = base64.size() / 4 * 3 + 3;
  ByteArray bytes;
  if (!bytes.SetSize(static_cast<long>(room))) return false;
  size_t written = 0;
  if (!decode_base64(base64.data(), base64.size(), reinterpret_cast<char*>(bytes.GetData()), room,
                     &written) ||
      written == 0)
    return false;
  // Copies the decoded length, since the buffer was sized by the upper bound.
  return out.CopyData(static_cast<long>(written), bytes.GetData());
}

// The roots of an init flag, read from the settings.
bool SetRootsFromSettings(X509StoreManager* manager, const std::string* texts, size_t count) {
  // The blobs point into these arrays, which therefore have to live until SetBuiltinRoots has
  // copied them. Six is the largest count that SetRootsForFlag passes.
  ByteArray der[6];
  _DATA_BLOB_ blobs[6];
  for (size_t i = 0; i < count; ++i) {
    if (!DecodeRoot(texts[i], der[i])) return false;
    blobs[i] = {der[i].GetData(), static_cast<uint64_t>(der[i].Length())};
  }
  return manager->SetBuiltinRoots(blobs, count);
}

bool SetRootsForFlag(X509StoreManager* manager, uint32_t flag) {
  // Building the strings can throw when memory runs out; the callers expect a false instead.
  try {
    // Sets an empty collection and not a null one, so lookups find a valid list without anchors.
    if (flag == QVTInit_NoBuiltInCertificates) return manager->SetBuiltInRootsEmpty();
    if (flag == QVTInit_TAVRINRootCAs) {
      const std::string maker[1] = {qir::settings::TrustMakerRoot()};
      return SetRootsFromSettings(manager, maker, 1);
    }
    // Reached for the remaining init flag, QVTInit_TrustedCAForTAVRIN, as QirVerifyTrustInit
    // admits just three kinds.
    const std::string publicRoots[6] = {
        qir::settings::TrustPublicRoot1(), qir::settings::TrustPublicRoot2(),
        qir::settings::TrustPublicRoot3(), qir::settings::TrustPublicRoot4(),
        qir::settings::TrustPublicRoot5(), qir::settings::TrustPublicRoot6(),
    };
    return SetRootsFromSettings(manager, publicRoots, 6);
  } catch (...) {
    return false;
  }
}

// The maker's organisation, as its certificates name it.
const X501NameValuePairs<1> kMakerSubject = {1, {{L"O", L"Tavrin"}}};

}  // namespace

// ---------------------------------------------------------------------------
// Revocation lists

CRLEntry* CRLEntry::FromEntry(const _CRL_ENTRY* entry) {
  QIR_CONTRACT(entry != nullptr);
  CRLEntry* e = new (std::nothrow) CRLEntry();
  if (!e) return nullptr;
  // The serial number is copied, so the entry does not depend on the caller's list. An empty one
  // skips the copy and stays empty. The caller owns the returned entry.
  if (entry->serialNumber.length &&
      !e->m_serialNumber.CopyData(static_cast<long>(entry->serialNumber.length), entry->serialNumber.data)) {
    delete e;
    return nullptr;
  }
  e->m_revocationDate = entry->revocationDate;
  return e;
}

CRLInfo::~CRLInfo() {
  // The list holds plain pointers and owns them, so each entry is deleted here.
  for (int64_t i = 0; i < m_entries.GetSize(); ++i) delete m_entries[i];
}

bool CRLInfo::SetIssuer(const _CRYPTOAPI_BLOB* issuer) {
  QIR_CONTRACT(issuer != nullptr);
  // Emptied first, so an issuer of length 0 does not leave the previous name behind.
  m_issuer.RemoveAll();
  return issuer->length == 0 || m_issuer.CopyData(static_cast<long>(issuer->length), issuer->data);
}

// Refuses the null that FromEntry returns on failure. Ownership passes to the list on success;
// otherwise the entry stays with the caller, who deletes it.
bool CRLInfo::AddEntry(CRLEntry* entry) { return entry && m_entries.Add(entry); }

CRLInfo* CRLInfo::From(const _CRL_INFO* info) {
  QIR_CONTRACT(info != nullptr);
  CRLInfo* result = new (std::nothrow) CRLInfo();
  if (!result) return nullptr;
  bool ok = result->SetIssuer(&info->issuer);
  // The first failure ends the loop, and the partly filled list is deleted below: a list missing
  // some entries would report revoked certificates as good.
  for (uint32_t i = 0; ok && i < info->entryCount; ++i) {
    CRLEntry* entry = CRLEntry::FromEntry(&info->entries[i]);
    ok = result->AddEntry(entry);
    if (!ok) delete entry;
  }
  if (!ok) {
    delete result;
    return nullptr;
  }
  return result;
}

bool CRLInfo::ExistSerialNumber(const ByteArray& serial, _FILETIME& date) const {
  for (int64_t i = 0; i < m_entries.GetSize(); ++i)
    if (m_entries[i]->IsEqualSerialNumber(serial)) {
      // The date is written on a match and otherwise left alone, so the caller may read it after a
      // true result.
      date = m_entries[i]->RevocationDate();
      return true;
    }
  return false;
}

bool CRLInfo::IsRevoked(const ByteArray& issuer, const ByteArray& serial, _FILETIME& date) const {
  // A serial number identifies a certificate only together with its issuer, so entries are
  // searched just when the list's issuer matches.
  return IsEqualIssuer(issuer) && ExistSerialNumber(serial, date);
}

CRLList::~CRLList() {
  for (int64_t i = 0; i < m_infos.GetSize(); ++i) delete m_infos[i];
}

bool CRLList::Add(const _CRL_INFO* info) {
  // Stores a converted copy, so the caller's structure may go away afterwards.
  CRLInfo* converted = CRLInfo::From(info);
  if (!converted) return false;
  if (!m_infos.Add(converted)) {
    delete converted;
    return false;
  }
  return true;
}

bool CRLList::IsRevoked(const ByteArray& issuer, const ByteArray& serial, _FILETIME& date) const {
  // Several lists may come from one issuer: a list without the serial number does not end the
  // search, and the first hit supplies the date.
  for (int64_t i = 0; i < m_infos.GetSize(); ++i)
    if (m_infos[i]->IsRevoked(issuer, serial, date)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The handle

X509StoreManager::X509StoreManager() : m_store(nullptr), m_lock(nullptr) { SynchronizationMutex_Create(); }

X509StoreManager::~X509StoreManager() { SynchronizationMutex_Destroy(); }

void X509StoreManager::SynchronizationMutex_Create() {
  // A second call keeps the existing mutex. If creation fails m_lock stays null, which
  // QirVerifyTrustInit detects through HasLock.
  if (!m_lock) m_lock = qir_lmutex_create();
}

void X509StoreManager::SynchronizationMutex_Destroy() {
  if (m_lock) qir_lmutex_destroy(m_lock);
  m_lock = nullptr;
}

void X509StoreManager::SynchronizationMutex_Lock() {
  // Without a mutex, locking and unlocking do nothing.
  if (m_lock) qir_lmutex_lock(m_lock);
}

void X509StoreManager::SynchronizationMutex_Unlock() {
  if (m_lock) qir_lmutex_unlock(m_lock);
}

bool X509StoreManager::SetBuiltinRoots(const _DATA_BLOB_* roots, uint64_t count) {
  QIR_CONTRACT((roots == nullptr) == (count == 0), "roots and count agree");
  if (count == 0) {
    // No roots given means a null collection, unlike SetBuiltInRootsEmpty, which installs an empty
    // one.
    m_builtinRoots.Release();
    return true;
  }
  CountedPtr<X509CertificateCollection> collection = MakeCounted<X509CertificateCollection>();
  if (!collection) return false;
  for (uint64_t i = 0; i < count; ++i) {
    ByteArray bytes;
    if (!roots[i].data || !bytes.CopyData(static_cast<long>(roots[i].length), roots[i].data)) return false;
    CountedPtr<X509Certificate> c = X509Certificate::FromBytes(bytes);
    if (!c || !collection->Add(c)) return false;
  }
  // Installed after every root has parsed, so a failure keeps the roots set before.
  m_builtinRoots = collection;
  return true;
}

bool X509StoreManager::SetBuiltInRootsEmpty() {
  CountedPtr<X509CertificateCollection> collection = MakeCounted<X509CertificateCollection>();
  if (!collection) return false;
  m_builtinRoots = collection;
  return true;
}

bool X509StoreManager::SetCertStoreInterface(void* store) {
  // The cast from void* is unchecked: the caller must have passed a CertStoreInterface pointer.
  // The manager's destructor does not delete the store.
  m_store = static_cast<CertStoreInterface*>(store);
  return true;
}

CountedPtr<X509CertificateCollection> X509StoreManager::GetTrustedRootCertificates(uint32_t subset) {
  // Subset 1 restricts the answer to the built-in roots; without a store there is nothing else to
  // offer.
  if (subset == 1 || !m_store) return m_builtinRoots;
  SynchronizationMutex_Lock();
  // The store is read on first use and again after Release has dropped the cache. A failed read
  // leaves m_cache null, so the next call tries once more.
  if (!m_cache) m_cache = ReadStore();
  // The counted copy is taken under the lock, so a store notification that clears m_cache
  // meanwhile does not take the collection from the caller.
  CountedPtr<X509CertificateCollection> cache = m_cache;
  SynchronizationMutex_Unlock();
  return cache;
}

CountedPtr<X509CertificateCollection> X509StoreManager::GetCertificates() {
  if (!m_store) return CountedPtr<X509CertificateCollection>();
  SynchronizationMutex_Lock();
  // Reads the store anew and leaves m_cache as it is. The lock is needed because ReadStore also
  // appends to m_crls.
  CountedPtr<X509CertificateCollection> result = ReadStore();
  SynchronizationMutex_Unlock();
  return result;
}

CountedPtr<X509CertificateCollection> X509StoreManager::ReadStore() {
  CountedPtr<X509CertificateCollection> result;
  int32_t registration = 0;
  do {
    // The callers hold the lock and have checked m_store. Every break from this block leaves
    // result null, while the cleanup after it still runs.
    if (!m_store->IsOpen() && !m_store->Open()) break;
    void* function = nullptr;
    // A callback that is already in place is kept; otherwise Resynchronize is registered, so that
    // a change in the store drops the cache.
    if (!m_store->GetCallback(CertStoreInterface::kContentsChanged, &function) || !function)
      registration = m_store->RegisterCallback(CertStoreInterface::kContentsChanged, &Resynchronize, this);
    CountedPtr<X509CertificateCollection> collection = MakeCounted<X509CertificateCollection>();
    if (!collection || !collection->SetSize(0, 200)) break;
    // The built-in roots join the store's certificates, so the combined list serves lookups that
    // are not limited to subset 1.
    if (m_builtinRoots && !collection->AddRange(m_builtinRoots)) break;
    bool ok = true;
    for (const _CERT_CONTEXT* c = m_store->EnumCertificatesInStore(nullptr); c;
         c = m_store->EnumCertificatesInStore(c)) {
      if (!c->der || c->length == 0) continue;
      ByteArray bytes;
      if (!bytes.CopyData(static_cast<long>(c->length), c->der)) {
        ok = false;
        break;
      }
      CountedPtr<X509Certificate> cert = X509Certificate::FromBytes(bytes);
      // An entry that does not parse is skipped and the rest stay usable. A failed copy or Add
      // gives up the whole read instead of returning a shortened list.
      if (cert && !collection->Add(cert)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    // Sorting lets ExistRootCertificate find its candidates by issuer and serial number without
    // comparing every certificate.
    collection->Sort();
    AddStoreCrls();
    result = collection;
  } while (false);
  // Zero means that the callback was registered, as OpenStore also reads it, or that one was there
  // before. For another result the callback is cleared and the store closed; a collection already
  // read is still returned.
  if (registration != 0) {
    m_store->RegisterCallback(CertStoreInterface::kContentsChanged, nullptr, nullptr);
    m_store->Close();
  }
  return result;
}

void X509StoreManager::AddStoreCrls() {
  // Each call takes the previous context to find the next. m_store must not be null, which the
  // callers ensure.
  for (const _CRL_CONTEXT* c = m_store->EnumCRLsInStore(nullptr); c; c = m_store->EnumCRLsInStore(c))
    if (c->info) m_crls.Add(c->info);
}

bool X509StoreManager::ExistRootCertificate(const CountedPtr<X509Certificate>& certificate, uint32_t subset) {
  QIR_CONTRACT(certificate.get() != nullptr);
  CountedPtr<X509CertificateCollection> anchors = GetTrustedRootCertificates(subset);
  // Without a collection, as after a failed store read, no certificate counts as an anchor.
  if (!anchors) return false;
  const ByteArray& der = certificate->RawEncoding();
  if (!anchors->IsUnsorted()) {
    // Several anchors may share issuer and serial number: the whole
    // encoding decides, so every neighbour with the same key is compared.
    int64_t i = anchors->LowerBoundIssuerSerial(certificate.get());
    // With the keys A, B, B, C and a search for B, the walk starts at index 1, compares 1 and 2
    // and stops at C. A negative start skips the loop.
    for (; i >= 0 && i < anchors->Count(); ++i) {
      CountedPtr<X509Certificate> a = anchors->GetAt(i);
      if (X509Certificate::CompareIssuerSerial_q(a.get(), certificate.get()) != 0) break;
      if (ByteArray::Compare(a->RawEncoding(), der)) return true;
    }
    return false;
  }
  // An unsorted collection has no usable order, so every encoding is compared.
  for (int64_t i = 0; i < anchors->Count(); ++i)
    if (ByteArray::Compare(anchors->GetAt(i)->RawEncoding(), der)) return true;
  return false;
}

bool X509StoreManager::IsRevoked(const X509Certificate* certificate, _FILETIME& date) const {
  QIR_CONTRACT(certificate != nullptr);
  // Answers from the lists gathered so far by ReadStore or InitCRL; before either has run there
  // are none and the result is false.
  return m_crls.IsRevoked(certificate->Issuer().GetBytes(), certificate->SerialNumber(), date);
}

bool X509StoreManager::OpenStore(bool* callbackInPlace) {
  if (callbackInPlace) *callbackInPlace = false;
  // A handle without a store works on its built-in roots alone, so there is nothing to open and
  // that is a success.
  if (!m_store) return true;
  // A store may fail to open on outside data (a trust list that does not
  // verify): that is the caller's failure result, not a broken contract.
  if (!m_store->IsOpen() && !m_store->Open()) return false;
  void* function = nullptr;
  if (m_store->GetCallback(CertStoreInterface::kContentsChanged, &function) && function) return true;
  const int32_t r = m_store->RegisterCallback(CertStoreInterface::kContentsChanged, &Resynchronize, this);
  // True when this very call placed the callback. It stays false when one was already there or
  // when registration failed, although the function returns true in both cases.
  if (callbackInPlace) *callbackInPlace = r == 0;
  return true;
}

bool X509StoreManager::CloseStore() {
  if (!m_store) return true;
  // The callback holds a plain pointer to this manager, so it is withdrawn before the store
  // closes.
  m_store->RegisterCallback(CertStoreInterface::kContentsChanged, nullptr, nullptr);
  m_store->Close();
  return true;
}

void X509StoreManager::InitCRL() {
  // Loads the revocation lists without reading the certificates, for checks that do not go through
  // ReadStore.
  if (m_store) AddStoreCrls();
}

void X509StoreManager::Resynchronize(void* manager) {
  // The store hands back the pointer given at registration. Release here is the manager's own
  // method below, which empties the cache and does not destroy the manager.
  if (manager) static_cast<X509StoreManager*>(manager)->Release();
}

void X509StoreManager::Release() {
  SynchronizationMutex_Lock();
  // Collections already handed out stay with their holders; the next GetTrustedRootCertificates
  // that needs the store reads it again.
  m_cache.Release();
  SynchronizationMutex_Unlock();
}

void X509StoreManager::SetTrustedRootsPtr(const CountedPtr<X509CertificateCollection>& roots) {
  SynchronizationMutex_Lock();
  // Takes the place of a store read until the next Release. It has an effect when a store is set,
  // as GetTrustedRootCertificates otherwise returns the built-in roots; a null pointer makes the
  // next call read the store.
  m_cache = roots;
  SynchronizationMutex_Unlock();
}

// ---------------------------------------------------------------------------
// Procedural interface

_qir_authenticode_t_* QirVerifyTrustInit(void* store, void* reserved, uint32_t flags) {
  // The low three bits choose the roots and must hold a single init flag; higher bits are ignored
  // here.
  const uint32_t kind = flags & 7;
  QIR_CONTRACT(kind == QVTInit_NoBuiltInCertificates || kind == QVTInit_TrustedCAForTAVRIN ||
                   kind == QVTInit_TAVRINRootCAs,
               "exactly one init flag");
  X509StoreManager* manager = new (std::nothrow) X509StoreManager();
  if (!manager) return nullptr;
  manager->SetCertStoreInterface(store);
  // The reserved argument may be given only along with a store. The roots come last because they
  // need decoding and parsing, which the cheaper checks can spare.
  if (!manager->HasLock() || (!store && reserved) || !SetRootsForFlag(manager, kind)) {
    delete manager;
    return nullptr;
  }
  return manager;
}

void QirVerifyTrustClose(_qir_authenticode_t_* handle) {
  if (!handle) return;
  if (CertStoreInterface* store = handle->GetCertStoreInterface()) {
    // The store keeps a plain pointer to the handle, so the callback has to go before the delete
    // below; a later notification would reach freed memory.
    store->RegisterCallback(CertStoreInterface::kContentsChanged, nullptr, nullptr);
    QIR_CONTRACT(store->Close(), "the store closes");
  }
  delete handle;
}

QirVerifyTrustResult ParseChain(const uint8_t* chain, uint64_t length, X509CertificateCollection* out) {
  QIR_CONTRACT(out != nullptr);
  // Tested before the contract on chain, so a null chain of length 0 returns an error result.
  if (length < 4) return QIR_VT_BAD_ARGUMENT;
  QIR_CONTRACT(chain != nullptr);
  uint64_t offset = 0;
  for (;;) {
    const unsigned char* der = nullptr;
    uint32_t n = 0;
    const int r = QirChainNextRecord(chain, length, &offset, &der, &n);
    if (r == 0) return QIR_VT_OK;
    // A record of length 0 holds no certificate and makes the whole chain malformed. Certificates
    // added before a failure remain in out.
    if (r < 0 || n == 0) return QIR_VT_MALFORMED_CHAIN;
    ByteArray bytes;
    if (!bytes.CopyData(static_cast<long>(n), der)) return QIR_VT_NO_MEMORY;
    CountedPtr<X509Certificate> c = X509Certificate::FromBytes(bytes);
    if (!c) return QIR_VT_MALFORMED_CHAIN;
    if (!out->Add(c)) return QIR_VT_NO_MEMORY;
  }
}

QirVerifyTrustResult QirVerifyCertificateChainEx(_qir_authenticode_t_* handle, const uint8_t* chain,
                                                 uint64_t length, int64_t time, uint32_t flags,
                                                 const X509SubjectCompareContext* subject, uint32_t* status) {
  QIR_CONTRACT(handle != nullptr && status != nullptr);
  CountedPtr<X509CertificateCollection> certificates = MakeCounted<X509CertificateCollection>();
  if (!certificates) return QIR_VT_NO_MEMORY;
  QirVerifyTrustResult result = ParseChain(chain, length, certificates.get());
  if (result != QIR_VT_OK) return result;
  // A buffer can be well formed and still hold no records; the leaf taken below needs at least
  // one.
  if (certificates->IsEmpty()) return QIR_VT_MALFORMED_CHAIN;
  X509Chain builder(handle);
  builder.LoadCertificates(certificates);
  // The order of the buffer is kept, so the first record is the certificate being verified and the
  // others help to build its chain.
  CountedPtr<X509Certificate> leaf = certificates->GetAt(0);
  result = builder.Build(leaf, flags, time);
  *status = builder.GetStatus();
  // The subject is compared after the chain has passed, so a chain error is not replaced by a
  // subject mismatch. Returns before Build leave *status unwritten.
  if (result == QIR_VT_OK && subject) {
    switch (leaf->EvaluateSubjectMatch(subject)) {
      case 1: result = QIR_VT_SUBJECT_MISMATCH; break;
      case 2: result = QIR_VT_OK; break;
      // Any answer other than 1 (no match) or 2 (match) means that the comparison itself could not
      // be made.
      default: result = QIR_VT_BAD_ARGUMENT; break;
    }
  }
  return result;
}

QirVerifyTrustResult QirVerifyCertificateChain(_qir_authenticode_t_* handle, const uint8_t* chain,
                                               uint64_t length, int64_t time, uint32_t flags,
                                               uint32_t* status) {
  return QirVerifyCertificateChainEx(handle, chain, length, time, flags, nullptr, status);
}

QirVerifyTrustResult QirVerifyCertificateChainTAVRIN(_qir_authenticode_t_* handle, const uint8_t* chain,
                                                     uint64_t length, int64_t time, uint32_t flags,
                                                     uint32_t* status) {
  X509SubjectCompareContext context{X509SubjectCompareContext::kTextualSubset, &kMakerSubject};
  // The added flag asks for the built-in anchors alone, and the context requires the organisation
  // in kMakerSubject. It may live on the stack, as it is needed just for this call.
  return QirVerifyCertificateChainEx(handle, chain, length, time, flags | QVT_FLAG_BUILTIN_ONLY, &context,
                                     status);
}

_VerifyDetails_* QVTDetailsAlloc(uint32_t requested) {
  // Zeroed memory makes the pointers null, so QVTDetailsFree works on a record whose fields were
  // never filled.
  _VerifyDetails_* d = static_cast<_VerifyDetails_*>(std::calloc(1, sizeof(_VerifyDetails_)));
  if (!d) return nullptr;
  d->requested = requested;
  d->result = QIR_VT_NOT_DECIDED;
  return d;
}

bool QVTDetailsFree(_VerifyDetails_* details) {
  QIR_CONTRACT(details != nullptr);
  // The members are released with free, so whoever fills them must allocate with malloc or its
  // relatives; null members are harmless. They go before the record that holds their pointers.
  std::free(details->serialNumber.data);
  std::free(details->name.text);
  std::free(details->issuerName.text);
  std::free(details->thumbprint);
  std::free(details);
  return true;
}
