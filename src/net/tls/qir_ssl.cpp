// The TLS client's engine. Until the secure transport is in place every
// session fails to start (200); the fixed results of the memory-buffer
// operations hold already.
#include "net/tls/qir_ssl.h"

#include "platform/contract_check.h"

QirSslResult QirSslGlobalInit() { return QIR_SSL_OK; }
void QirSslGlobalDeinit() {}
bool QirSslIsGlobalInit() { return true; }
QirSslResult QirSslGlobalSetSessionTimeout(uint32_t) { return QIR_SSL_ERROR_NOT_IMPLEMENTED; }

QirSslResult QirSslCreateCredential(const void*, unsigned int, _QIR_SSL_CERT_TYPE, const void*, unsigned int,
                                    _QIR_SSL_KEY_TYPE, const char*, unsigned short*, unsigned int,
                                    void** credential) {
  if (credential) *credential = nullptr;
  return QIR_SSL_ERROR_NOT_IMPLEMENTED;
}
void QirSslReleaseCredential(void*) {}

QirSslResult QirSslInitAsServer(void*, QirSslVerifyCallback, void*, void** handle, unsigned int* detail) {
  if (handle) *handle = nullptr;
  if (detail) *detail = 0;
  return QIR_SSL_ERROR_NOT_IMPLEMENTED;
}

QirSslResult QirSslInitAsClient(const char*, const void*, void*, unsigned short*, unsigned int,
                                QirSslVerifyCallback, void*, void** handle, unsigned int* detail) {
  if (detail) *detail = 0;
  if (!handle) return QIR_SSL_ERROR_PARAMETER;
  *handle = nullptr;
  return QIR_SSL_ERROR_INTERNAL;
}

void QirSslSetTimeout(void* handle, unsigned int) { QIR_CONTRACT(handle, "QirSslSetTimeout: handle"); }
int QirSslAssignSocket(void* handle, uint64_t) {
  QIR_CONTRACT(handle, "QirSslAssignSocket: handle");
  return -1;
}
QirSslResult QirSslStart(void* handle) {
  QIR_CONTRACT(handle, "QirSslStart: handle");
  return QIR_SSL_ERROR_INTERNAL;
}
QirSslResult QirSslReadDecryptedData(void* handle, void* buffer, size_t* size) {
  QIR_CONTRACT(handle, "QirSslReadDecryptedData: handle");
  if (!buffer || !size) return QIR_SSL_ERROR_PARAMETER;
  *size = 0;
  return QIR_SSL_ERROR_INTERNAL;
}
QirSslResult QirSslWriteDecryptedData(void* handle, const void* data, size_t) {
  QIR_CONTRACT(handle, "QirSslWriteDecryptedData: handle");
  if (!data) return QIR_SSL_ERROR_PARAMETER;
  return QIR_SSL_ERROR_INTERNAL;
}
int QirSslDecryptedDataReadyCount(void* handle) {
  QIR_CONTRACT(handle, "QirSslDecryptedDataReadyCount: handle");
  return 0;
}
bool QirSslIsBroken(void*) { return true; }
int QirSslEncryptedDataReadyCount(void*) { return 0; }
QirSslResult QirSslReadEncryptedData(void* handle, void* buffer, size_t* size) {
  QIR_CONTRACT(handle, "QirSslReadEncryptedData: handle");
  if (!buffer || !size) return QIR_SSL_ERROR_PARAMETER;
  *size = 0;
  return QIR_SSL_OK;
}
QirSslResult QirSslWriteEncryptedData(void*, const void*, size_t) { return QIR_SSL_OK; }
bool QirSslIsInInitState(void*) { return false; }
void QirSslReleaseContext(void* handle) { QIR_CONTRACT(handle, "QirSslReleaseContext: handle"); }
