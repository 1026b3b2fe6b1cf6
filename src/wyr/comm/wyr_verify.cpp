// The TLS verification callback of the management transport and the
// fallback check behind it: the server's certificate must name the server
// address, and the chain is checked on a verify-trust handle over the
// certificate trust list store, whose lists are fetched from the
// certificate server and checked on a handle of the maker's root.

#include <cstring>
#include <ctime>
#include <string>

#include "crypto/counted_ptr.h"
#include "crypto/x509/verify_trust.h"
#include "macos/syslog.h"
#include "platform/os/settings.h"
#include "trustlist/ctl/ctl_cert_store.h"
#include "trustlist/download/network_credential.h"
#include "wyr/comm/wyr_comm_protocol.h"

WyrPKIServerVerifyChainDiagnostic gWyrPKIServerVerifyChainDiagnostic[3] = {
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0},
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0},
};

namespace {

// Validation flags of the list signatures and of the server chain.
constexpr uint32_t kValidationFlags = 0x47;

bool IsSet(const char* text) { return text != nullptr && text[0] != '\0'; }

WyrPKIServerVerifyChainDiagnostic& DiagnosticFor(const char* host) {
  const std::string h = host;
  if (h == qir::settings::ManagementDiagnosticHost1()) return gWyrPKIServerVerifyChainDiagnostic[1];
  if (h == qir::settings::ManagementDiagnosticHost2()) return gWyrPKIServerVerifyChainDiagnostic[2];
  return gWyrPKIServerVerifyChainDiagnostic[0];
}

uint64_t Now() { return static_cast<uint64_t>(time(nullptr)); }

}  // namespace

QirVerifyTrustResult CWyrCommProtocol::VerifyServerCertificate(void* chain, unsigned long length,
                                                               void* context, unsigned int* detail) {
  if (chain == nullptr || length == 0 || context == nullptr) return QIR_VT_BAD_ARGUMENT;
  if (detail != nullptr) *detail = 32;
  auto* self = static_cast<CWyrCommProtocol*>(context);
  if (self->m_serverAddress == nullptr) return QIR_VT_BAD_ARGUMENT;
  // The settings behind DiagnosticFor may allocate; nothing may escape into
  // the TLS layer.
  WyrPKIServerVerifyChainDiagnostic* record;
  try {
    record = &DiagnosticFor(self->m_serverAddress);
  } catch (...) {
    record = &gWyrPKIServerVerifyChainDiagnostic[0];
  }
  record->startTime = Now();
  QirVerifyTrustResult result = self->VerifyCertificateByMeansPkiServer(chain, length, detail);
  record->lastResult = static_cast<uint32_t>(result);
  record->lastDetail = detail != nullptr ? *detail : 0xFFFFFFFFu;
  record->endTime = Now();
  record->flags |= 1;
  if (result != QIR_VT_OK) {
    record->lastFailResult = static_cast<uint32_t>(result);
    record->lastFailDetail = record->lastDetail;
    record->endTime = Now();
    record->flags |= 2;
  }
  return result;
}

QirVerifyTrustResult CWyrCommProtocol::VerifyCertificateByMeansPkiServer(const void* chain,
                                                                         unsigned long length,
                                                                         unsigned int* detail) {
  CountedPtr<NetworkCredential> serverCredential = MakeCounted<NetworkCredential>();
  CountedPtr<NetworkCredential> proxyCredential = MakeCounted<NetworkCredential>();
  CountedPtr<HttpProxySettings> proxy = MakeCounted<HttpProxySettings>();
  if (!serverCredential || !proxyCredential || !proxy) return QIR_VT_NO_MEMORY;
  if (IsSet(m_user) && IsSet(m_password) && !serverCredential->Init(m_user, m_password))
    return QIR_VT_NO_MEMORY;
  if (IsSet(m_proxyUser) && IsSet(m_proxyPassword) && !proxyCredential->Init(m_proxyUser, m_proxyPassword))
    return QIR_VT_NO_MEMORY;
  if (IsSet(m_proxyAddress) && !proxy->SetAddress(m_proxyAddress, m_proxyPort)) return QIR_VT_NO_MEMORY;
  if (!proxy->SetCredentials(proxyCredential.get())) return QIR_VT_NO_MEMORY;
  // An empty folder name would put the cache relative to wherever the process runs.
  if (!IsSet(m_pkiCacheDirectory)) return QIR_VT_BAD_ARGUMENT;
  if (chain == nullptr || length == 0 || !IsSet(m_serverAddress)) return QIR_VT_BAD_ARGUMENT;

  // A trust list vouches for a certificate, not for the host it is shown
  // by: the server's own certificate must name the host connected to.
  uint64_t offset = 0;
  const unsigned char* leaf = nullptr;
  uint32_t leafLength = 0;
  if (QirChainNextRecord(static_cast<const unsigned char*>(chain), length, &offset, &leaf, &leafLength) != 1)
    return QIR_VT_MALFORMED_CHAIN;
  if (!CertificateNamesHost(leaf, leafLength, m_serverAddress)) {
    macos::syslog(LOG_ERR, "Server certificate refused: it does not name the host %s", m_serverAddress);
    return QIR_VT_SUBJECT_MISMATCH;
  }

  std::string baseUrl;
  try {
    baseUrl = qir::settings::CertServerUrl();
  } catch (...) {
    return QIR_VT_NO_MEMORY;
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  _qir_authenticode_t_* listHandle = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs);
  QirVerifyTrustResult result = QIR_VT_NO_MEMORY;
  {
    CTLCertStoreImpl store;
    if (store.Init(baseUrl.c_str(), serverCredential, proxy, m_pkiCacheDirectory, listHandle, now,
                   kValidationFlags)) {
      _qir_authenticode_t_* chainHandle = QirVerifyTrustInit(&store, nullptr, QVTInit_TAVRINRootCAs);
      if (chainHandle != nullptr) {
        uint32_t status = 0xFFFFFFFFu;
        result = QirVerifyCertificateChain(chainHandle, static_cast<const uint8_t*>(chain), length, now,
                                           kValidationFlags, &status);
        if (detail != nullptr) *detail = status;
        QirVerifyTrustClose(chainHandle);
      }
    }
    if (listHandle != nullptr) QirVerifyTrustClose(listHandle);
  }
  return result;
}
