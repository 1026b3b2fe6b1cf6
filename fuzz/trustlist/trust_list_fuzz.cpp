// Certificate trust lists: the encapsulated-content form and the bare list,
// as they come from the certificate server or the cache. Every subject a
// list accepts must have the size of its algorithm's digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/byte_array.h"
#include "trustlist/ctl/certificate_trust_list.h"

namespace {

void Check(const CountedPtr<CertificateTrustList>& list) {
  if (!list) return;
  const long size = HashAlgorithm::GetHashValueSize(list->GetSubjectAlgorithmType());
  const CertificateTrustList::SubjectArray& subjects = list->GetTrustedSubjects();
  for (int64_t i = 0; i < subjects.GetSize(); ++i)
    if (subjects[i].Length() != size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  ByteArray bytes;
  if (!bytes.CopyData(static_cast<long>(size), data)) return 0;
  Check(CertificateTrustList::FromBytes(bytes));
  Check(CertificateTrustList::FromListBytes(bytes));
  return 0;
}
