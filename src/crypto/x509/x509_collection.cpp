// The shared certificate collection: additions, sorting by issuer and serial
// number, and the issuer-and-serial lookup.
#include <algorithm>

#include "crypto/x509/x509_certificate.h"
#include "platform/contract_check.h"

// Holds certificates in one array and answers issuer-and-serial lookups in one of two ways, chosen
// by m_unsorted. Sort orders the array and clears the flag, which lets ExistWithIssuerSerial use
// the binary search; additions and SetSize set it again, and the lookup then scans. A copy is
// filled through AddRange, so it starts unsorted even when its source was sorted.
X509CertificateCollection::X509CertificateCollection(const X509CertificateCollection& other)
    : m_unsorted(other.m_unsorted) {
  AddRange(&other);
}

bool X509CertificateCollection::Add(CountedPtr<X509Certificate> certificate, int64_t* index) {
  m_unsorted = true;
  if (!m_certificates.Add(certificate)) {
    if (index) *index = -1;
    return false;
  }
  if (index) *index = m_certificates.GetSize() - 1;
  return true;
}

bool X509CertificateCollection::AddRange(const X509CertificateCollection* other) {
  QIR_CONTRACT(other != nullptr);
  m_unsorted = true;
  const int64_t n = other->Count();
  // A failed addition ends the loop but keeps what was already appended, so false can mean a
  // partial merge.
  for (int64_t i = 0; i < n; ++i)
    if (!m_certificates.Add(other->m_certificates.GetData()[i])) return false;
  return true;
}

CountedPtr<X509Certificate> X509CertificateCollection::GetAt(int64_t index) const {
  QIR_CONTRACT(index >= 0 && index < Count(), "index in range");
  return m_certificates.GetData()[index];
}

bool X509CertificateCollection::SetSize(int64_t n, int64_t growBy) {
  m_unsorted = true;
  return m_certificates.SetSize(n, growBy);
}

// The void pointers address array slots, so each one is a CountedPtr to unwrap, not a certificate.
int X509CertificateCollection::CompareElements(const void* a, const void* b) {
  const auto* x = static_cast<const CountedPtr<X509Certificate>*>(a);
  const auto* y = static_cast<const CountedPtr<X509Certificate>*>(b);
  return X509Certificate::CompareIssuerSerial_q(x->get(), y->get());
}

void X509CertificateCollection::Sort() {
  CountedPtr<X509Certificate>* begin = m_certificates.GetData();
  if (begin)
    std::sort(begin, begin + m_certificates.GetSize(),
              [](const CountedPtr<X509Certificate>& a, const CountedPtr<X509Certificate>& b) {
                return CompareElements(&a, &b) < 0;
              });
  m_unsorted = false;
}

// Needs the order Sort leaves, and gives the first of several equal entries or -1. With 5 entries
// and the match at 3: mid 2 is smaller, so lo becomes 3; mid 4 and then mid 3 are not, so hi drops
// to 3 and the loop ends there.
int64_t X509CertificateCollection::LowerBoundIssuerSerial(const X509Certificate* certificate) const {
  QIR_CONTRACT(certificate != nullptr);
  int64_t lo = 0, hi = Count();
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (X509Certificate::CompareIssuerSerial_q(m_certificates.GetData()[mid].get(), certificate) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < Count() &&
      X509Certificate::CompareIssuerSerial_q(m_certificates.GetData()[lo].get(), certificate) == 0)
    return lo;
  return -1;
}

bool X509CertificateCollection::ExistWithIssuerSerial(const CountedPtr<X509Certificate>& certificate) const {
  QIR_CONTRACT(certificate.get() != nullptr);
  if (!m_unsorted) return LowerBoundIssuerSerial(certificate.get()) >= 0;
  for (int64_t i = 0; i < Count(); ++i)
    if (m_certificates.GetData()[i]->CompareIssuerSerial(certificate.get())) return true;
  return false;
}
