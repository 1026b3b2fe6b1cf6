// The host-name match of a server certificate: any bytes as the certificate,
// against a DNS name, an IPv4 and an IPv6 literal. Nothing may crash; the
// answer must not depend on the case of a DNS host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wyr/comm/wyr_comm_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  CWyrCommProtocol::CertificateNamesHost(data, n, "127.0.0.1");
  CWyrCommProtocol::CertificateNamesHost(data, n, "::1");
  if (CWyrCommProtocol::CertificateNamesHost(data, n, "a.example.com") !=
      CWyrCommProtocol::CertificateNamesHost(data, n, "A.EXAMPLE.com"))
    abort();
  return 0;
}
