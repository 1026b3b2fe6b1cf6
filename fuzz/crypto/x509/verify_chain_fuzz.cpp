// Chain buffers from a server: parsed and checked on a handle of the
// built-in maker root, and on a handle whose anchor is the buffer's last
// certificate, so that whole walks to a trusted root are reached as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/x509/verify_trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static _qir_authenticode_t_* maker = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs);
  if (!maker) abort();
  const int64_t now = 1735689600;
  uint32_t status = 0;
  const QirVerifyTrustResult r = QirVerifyCertificateChain(maker, data, size, now, 0x47, &status);
  if (!QirVerifyTrustResultIsDefined(r)) abort();

  X509CertificateCollection parsed;
  if (ParseChain(data, size, &parsed) != QIR_VT_OK || parsed.IsEmpty()) return 0;
  const ByteArray& last = parsed.GetAt(parsed.Count() - 1)->RawEncoding();
  _DATA_BLOB_ root{last.GetData(), static_cast<uint64_t>(last.Length())};
  X509StoreManager handle;
  if (!handle.SetBuiltinRoots(&root, 1)) return 0;
  for (uint32_t flags : {0x47u, 0x21u, 0x66u}) {
    const QirVerifyTrustResult v = QirVerifyCertificateChain(&handle, data, size, now, flags, &status);
    if (!QirVerifyTrustResultIsDefined(v)) abort();
  }
  return 0;
}
