// The verify-trust interface: handles holding trust anchors (built-in roots,
// optionally completed by a certificate store) and revocation lists, chain
// checks over the certificate chain buffer, the store interface and the
// records a store hands out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/verify_trust_result.h"
#include "crypto/x509/x509_certificate.h"
#include "platform/containers/arraynothrow.h"

struct _qir_lmutex_t_;

struct _DATA_BLOB_ {
  const uint8_t* data;
  uint64_t length;
};

struct _CRYPTOAPI_BLOB {
  uint32_t length;
  const uint8_t* data;
};

struct _FILETIME {
  uint64_t value;
};

struct _CRL_ENTRY {
  _CRYPTOAPI_BLOB serialNumber;
  _FILETIME revocationDate;
  uint32_t extensionCount;
  void* extensions;
};

struct _CRYPT_ALGORITHM_IDENTIFIER {
  const char* oid;
  _CRYPTOAPI_BLOB parameters;
};

struct _CRL_INFO {
  uint32_t version;
  _CRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm;
  _CRYPTOAPI_BLOB issuer;
  _FILETIME thisUpdate;
  _FILETIME nextUpdate;
  uint32_t entryCount;
  _CRL_ENTRY* entries;
  uint32_t extensionCount;
  void* extensions;
};

struct _CERT_CONTEXT {
  uint32_t encodingType;
  const uint8_t* der;
  uint32_t length;
  void* info;
  int64_t next;
};

struct _CRL_CONTEXT {
  uint32_t encodingType;
  const uint8_t* der;
  uint32_t length;
  _CRL_INFO* info;
  void* store;
};

// Record handed to a store's leaf-acceptance callback.
struct QirLeafAcceptance {
  uint32_t size;  // 24
  uint32_t thumbprintLength;
  const uint8_t* thumbprint;
  int32_t verdict;  // -1 on entry; 0 accepts
};

class CertStoreInterface {
 public:
  // Callback ids.
  enum : uint32_t { kContentsChanged = 1, kLeafAcceptance = 2, kCrossHint = 3 };
  typedef void (*ChangedFunction)(void* context);
  typedef int (*LeafAcceptanceFunction)(QirLeafAcceptance* record);
  typedef QirVerifyTrustResult (*CrossHintFunction)(CertStoreInterface* store, _DATA_BLOB_* thumbprint);

  virtual ~CertStoreInterface() {}
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual bool IsOpen() = 0;
  virtual const _CERT_CONTEXT* EnumCertificatesInStore(const _CERT_CONTEXT* previous) = 0;
  virtual const _CRL_CONTEXT* EnumCRLsInStore(const _CRL_CONTEXT* previous) = 0;
  // 0 when registered; a null function unregisters.
  virtual int32_t RegisterCallback(uint32_t id, void (*function)(void*), void* context) = 0;
  virtual bool GetCallback(uint32_t id, void** function) = 0;
};

class CRLEntry {
 public:
  static CRLEntry* FromEntry(const _CRL_ENTRY* entry);
  bool IsEqualSerialNumber(const ByteArray& serial) const {
    return ByteArray::Compare(m_serialNumber, serial);
  }
  const _FILETIME& RevocationDate() const { return m_revocationDate; }

 private:
  ByteArray m_serialNumber;
  _FILETIME m_revocationDate{0};
};

class CRLInfo {
 public:
  ~CRLInfo();
  static CRLInfo* From(const _CRL_INFO* info);
  bool SetIssuer(const _CRYPTOAPI_BLOB* issuer);
  bool AddEntry(CRLEntry* entry);
  bool IsEqualIssuer(const ByteArray& issuer) const { return ByteArray::Compare(m_issuer, issuer); }
  bool ExistSerialNumber(const ByteArray& serial, _FILETIME& date) const;
  bool IsRevoked(const ByteArray& issuer, const ByteArray& serial, _FILETIME& date) const;

 private:
  ByteArray m_issuer;
  CArrayNoThrow<CRLEntry*, CRLEntry* const&> m_entries;
};

class CRLList {
 public:
  CRLList() = default;
  ~CRLList();
  CRLList(const CRLList&) = delete;
  CRLList& operator=(const CRLList&) = delete;
  bool Add(const _CRL_INFO* info);
  bool IsRevoked(const ByteArray& issuer, const ByteArray& serial, _FILETIME& date) const;
  int64_t Count() const { return m_infos.GetSize(); }

 private:
  CArrayNoThrow<CRLInfo*, CRLInfo* const&> m_infos;
};

// The verify-trust handle.
class X509StoreManager {
 public:
  X509StoreManager();
  ~X509StoreManager();
  X509StoreManager(const X509StoreManager&) = delete;
  X509StoreManager& operator=(const X509StoreManager&) = delete;

  bool SetBuiltinRoots(const _DATA_BLOB_* roots, uint64_t count);
  bool SetBuiltInRootsEmpty();
  bool SetCertStoreInterface(void* store);
  CertStoreInterface* GetCertStoreInterface() const { return m_store; }
  bool CheckParameters(uint32_t flags) const { return (flags & 0x4) != 0 || m_store != nullptr; }

  // subset 1: the built-in roots; otherwise the store's certificates with
  // them (read once and cached), or the built-in roots without a store.
  CountedPtr<X509CertificateCollection> GetTrustedRootCertificates(uint32_t subset);
  CountedPtr<X509CertificateCollection> GetCertificates();
  // The certificate's encoding equals an anchor's, octet for octet.
  bool ExistRootCertificate(const CountedPtr<X509Certificate>& certificate, uint32_t subset);
  bool IsRevoked(const X509Certificate* certificate, _FILETIME& date) const;

  // Opens the store when it is not open and registers Resynchronize for its
  // changes unless it has a function for them; *callbackInPlace tells whether
  // that registration was made here. False when the store does not open.
  bool OpenStore(bool* callbackInPlace);
  bool CloseStore();
  void InitCRL();
  static void Resynchronize(void* manager);
  void Release();
  void SetTrustedRootsPtr(const CountedPtr<X509CertificateCollection>& roots);

  void SynchronizationMutex_Create();
  void SynchronizationMutex_Destroy();
  void SynchronizationMutex_Lock();
  void SynchronizationMutex_Unlock();

  CountedPtr<X509CertificateCollection> BuiltinRoots() const { return m_builtinRoots; }
  const CRLList& Crls() const { return m_crls; }
  bool HasLock() const { return m_lock != nullptr; }

 private:
  void AddStoreCrls();
  // The built-in roots and the store's certificates, sorted; the lock is held.
  CountedPtr<X509CertificateCollection> ReadStore();

  CountedPtr<X509CertificateCollection> m_builtinRoots;
  CRLList m_crls;
  CountedPtr<X509CertificateCollection> m_cache;
  CertStoreInterface* m_store;
  _qir_lmutex_t_* m_lock;
};

typedef X509StoreManager _qir_authenticode_t_;

enum : uint32_t {
  QVTInit_NoBuiltInCertificates = 1,
  QVTInit_TrustedCAForTAVRIN = 2,
  QVTInit_TAVRINRootCAs = 4,
};

// Chain validation flags.
enum : uint32_t {
  QVT_FLAG_TIME_FATAL = 0x1,
  QVT_FLAG_REVOCATION = 0x2,
  QVT_FLAG_BUILTIN_ONLY = 0x4,
  QVT_FLAG_ANY_TIME_PARENTS = 0x20,
  QVT_FLAG_NO_LEAF_CALLBACK = 0x40,
  QVT_FLAG_NO_CROSS_HINT = 0x80,
};

// Chain status bits.
enum : uint32_t {
  QVT_STATUS_TIME = 0x1,
  QVT_STATUS_REVOKED = 0x4,
  QVT_STATUS_SIGNATURE = 0x8,
  QVT_STATUS_UNTRUSTED_ROOT = 0x20,
  QVT_STATUS_NOT_CA = 0x400,
  QVT_STATUS_NO_ROOT = 0x10000,
};

// Exactly one of the QVTInit_ flags in the low three bits. The store, when
// given, implements CertStoreInterface and must outlive the handle.
_qir_authenticode_t_* QirVerifyTrustInit(void* store, void* reserved, uint32_t flags);
void QirVerifyTrustClose(_qir_authenticode_t_* handle);
QirVerifyTrustResult QirVerifyCertificateChain(_qir_authenticode_t_* handle, const uint8_t* chain,
                                               uint64_t length, int64_t time, uint32_t flags,
                                               uint32_t* status);
QirVerifyTrustResult QirVerifyCertificateChainEx(_qir_authenticode_t_* handle, const uint8_t* chain,
                                                 uint64_t length, int64_t time, uint32_t flags,
                                                 const X509SubjectCompareContext* subject, uint32_t* status);
// With flag 0x4 and the maker's subject attributes.
QirVerifyTrustResult QirVerifyCertificateChainTAVRIN(_qir_authenticode_t_* handle, const uint8_t* chain,
                                                     uint64_t length, int64_t time, uint32_t flags,
                                                     uint32_t* status);
QirVerifyTrustResult ParseChain(const uint8_t* chain, uint64_t length, X509CertificateCollection* out);

struct _VerifyDetails_ {
  uint32_t requested;
  int32_t result;
  struct {
    wchar_t* text;
    uint64_t capacity;
  } name;
  struct {
    uint8_t* data;
    uint64_t length;
  } serialNumber;
  struct {
    wchar_t* text;
    uint64_t capacity;
  } issuerName;
  uint32_t signerFlags;
  uint8_t* thumbprint;
  uint64_t thumbprintCapacity;
};

_VerifyDetails_* QVTDetailsAlloc(uint32_t requested);
bool QVTDetailsFree(_VerifyDetails_* details);
