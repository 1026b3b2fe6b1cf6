// PKCS#7 signed data: ContentInfo and SignedData parsing (lazy and deep),
// the accessors, the embedded content and the first signer's verification
// with both content types the system asks for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/pkcs7/pkcs7.h"

namespace {

void Exercise(const CountedPtr<CPKCS7::SignedData>& sd) {
  if (!sd) return;
  CountedPtr<CPKCS7::ContentInfo> info = sd->GetContentInfo();
  if (info) {
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    const unsigned char octets = 0x04;
    if (CPKCS7::SignedData::GetEmbededContentData(info->Content(), &data, &length, &octets)) {
      const unsigned char* begin = info->Content().GetData();
      if (data < begin || data + length > begin + info->Content().Length()) abort();
    }
  }
  CountedPtr<CPKCS7::SignerInfo> signer = sd->GetSignerInfo();
  if (signer) {
    ByteArray attrs;
    signer->GetAuthAttributesForVerification(attrs);
    ASN1 attribute;
    signer->GetAttributeFromAuthAttributes("1.2.840.113549.1.9.5", attribute);
  }
  for (const char* type : {"1.2.840.113549.1.7.1", "1.3.6.1.4.1.311.10.1"}) {
    const QirVerifyTrustResult rc = sd->VerifySignature(type);
    if (!QirVerifyTrustResultIsDefined(rc)) abort();
    if ((rc == QIR_VT_OK) != static_cast<bool>(sd->SignerCertificate())) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  ByteArray bytes;
  if (!bytes.CopyData(static_cast<long>(size), data)) return 0;
  for (bool deep : {false, true}) {
    CountedPtr<CPKCS7::ContentInfo> info = CPKCS7::ContentInfo::FromBytes(bytes, deep);
    if (info && !info->Content().IsEmpty()) Exercise(CPKCS7::SignedData::FromBytes(info->Content(), true));
  }
  // The bytes as the [0] content element itself.
  Exercise(CPKCS7::SignedData::FromBytes(bytes, false));
  return 0;
}
