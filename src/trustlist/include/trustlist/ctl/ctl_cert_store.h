// CTLCertStoreImpl: the certificate store that turns signed certificate
// trust lists into trust anchors of a verify-trust handle. In file mode it
// reads one list file; in server mode it answers the chain builder's cross
// hint about a leaf by the list named after the leaf's SHA-1, read from a
// cache directory or fetched from the certificate server over plain HTTP.
// A list is accepted only when its signature and signer chain verify on a
// second handle, it lists every certificate it carries and its nextUpdate,
// when it has one, lies after the store's time (a stale cache file is
// fetched anew like a missing one).
#pragma once

#include <cstdint>

#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/scoped_malloc_ptr.h"
#include "crypto/verify_trust_result.h"
#include "crypto/x509/x509_certificate.h"
#include "crypto/x509/verify_trust.h"
#include "platform/os/qir_file.h"
#include "trustlist/ctl/certificate_trust_list.h"
#include "trustlist/download/network_credential.h"

class CTLCertStoreImpl : public CertStoreInterface {
 public:
  enum Mode : int32_t { kNotInitialised = 0, kFile = 1, kServer = 2 };

  static const char mCtlDirectory[];  // "ctl"
  static const char mCrlDirectory[];  // "crl"

  CTLCertStoreImpl() = default;
  ~CTLCertStoreImpl() override;
  CTLCertStoreImpl(const CTLCertStoreImpl&) = delete;
  CTLCertStoreImpl& operator=(const CTLCertStoreImpl&) = delete;

  // File mode: the certificates of the one list in fileName. handle, time
  // and flags check the list's signature. False when memory runs out.
  bool Init(const char* fileName, _qir_authenticode_t_* handle, int64_t time, uint32_t flags);
  // Server mode: lists come from serverBaseUrl ("http" only) through
  // cacheDirectory, with the credential and proxy shared with the caller.
  bool Init(const char* serverBaseUrl, CountedPtr<NetworkCredential> credential,
            CountedPtr<HttpProxySettings> proxy, const char* cacheDirectory, _qir_authenticode_t_* handle,
            int64_t time, uint32_t flags);

  bool Open() override;
  bool Close() override;
  bool IsOpen() override;
  const _CERT_CONTEXT* EnumCertificatesInStore(const _CERT_CONTEXT* previous) override;
  const _CRL_CONTEXT* EnumCRLsInStore(const _CRL_CONTEXT* previous) override;
  int32_t RegisterCallback(uint32_t id, void (*function)(void*), void* context) override;
  bool GetCallback(uint32_t id, void** function) override;

  // Callback 3: the list for the leaf whose SHA-1 the blob holds.
  static QirVerifyTrustResult InitByLeafCertificateThumbprintCallback(CertStoreInterface* store,
                                                                      _DATA_BLOB_* blob);
  QirVerifyTrustResult InitByLeafCertificateHash(uint32_t length, const uint8_t* thumbprint);
  QirVerifyTrustResult GetCTLFromServer(uint32_t length, const uint8_t* thumbprint, const char* cacheFile);
  QirVerifyTrustResult GetCRLs();
  QirVerifyTrustResult AppendCertificates(CountedPtr<X509CertificateCollection>& collection);

  // True when bytes are a signed trust list of the expected types whose
  // signature and signer chain verify, which lists every certificate it
  // carries and whose nextUpdate (when present) is after the store's time;
  // out then holds those certificates.
  bool ParseContentAndVerifySignedData(const ByteArray& bytes,
                                       CountedPtr<X509CertificateCollection>& out) const;
  bool VerifyCertificatesByCTL(const CertificateTrustList* list,
                               const X509CertificateCollection* certs) const;
  bool GetTrustedCertificatesFromCTL(const char* file, CountedPtr<X509CertificateCollection>& out) const;

  // A list file of at most 0x100000 bytes.
  static bool ReadCTLFileContent(const char* path, ByteArray& out);
  static bool WriteCTLFileContent(const char* path, const _qir_filename_attrs_t_* attrs,
                                  const ByteArray& bytes);

  QirVerifyTrustResult CreateCacheDirectoryStructure();
  // "<40 lower-case hex digits>.stl" of a 20-byte thumbprint.
  static bool GetCTLFileNameForCertificate(uint32_t length, const uint8_t* thumbprint,
                                           scoped_malloc_ptr<char>& out);
  bool GetCTLFilenameForCertificateInCache(uint32_t length, const uint8_t* thumbprint,
                                           scoped_malloc_ptr<char>& out) const;
  static bool GetUriForCTL(const char* base, uint64_t length, const uint8_t* thumbprint,
                           scoped_malloc_ptr<char>& out);
  static bool SetValue(const char* value, scoped_malloc_ptr<char>& holder);
  bool CanUsePkiCache() const { return static_cast<bool>(m_cacheDirectory); }

  Mode GetMode() const { return m_mode; }
  CountedPtr<X509CertificateCollection> Certificates() const { return m_certificates; }

 private:
  Mode m_mode = kNotInitialised;
  _qir_authenticode_t_* m_handle = nullptr;
  int64_t m_time = 0;
  uint32_t m_flags = 0;
  scoped_malloc_ptr<char> m_fileName;
  scoped_malloc_ptr<char> m_serverUrl;
  scoped_malloc_ptr<char> m_cacheDirectory;
  CountedPtr<NetworkCredential> m_credential;
  CountedPtr<HttpProxySettings> m_proxy;
  ByteArray m_ctlBytes;
  CountedPtr<X509CertificateCollection> m_certificates;
};
