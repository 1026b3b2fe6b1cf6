// DER certificate revocation lists: parse and read every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/x509/x509_crl.h"

// Reads the issuer and each entry's serial number from input that parses; an index below the
// reported count must give an entry, or the run aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray bytes;
  if (size == 0 || !bytes.CopyData(static_cast<long>(size), data)) return 0;
  CountedPtr<X509Crl> crl = X509Crl::CreateFromDerBytes(bytes);
  if (!crl) return 0;
  crl->GetIssuer().GetBytes();
  for (long i = 0; i < crl->GetRevokedEntriesCount(); ++i) {
    CountedPtr<X509CrlEntry> e = crl->GetRevokedEntryAt(i);
    if (!e) abort();
    e->GetSerialNumber().Value();
  }
  return 0;
}
