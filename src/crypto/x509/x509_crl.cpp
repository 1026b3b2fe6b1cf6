// DER certificate revocation lists: the issuer and the revoked entries.
#include "crypto/x509/x509_crl.h"

#include "crypto/asn1/asn1_tags.h"
#include "platform/contract_check.h"

// Reads a DER revocation list into an issuer and its entries, and hands the object out only when
// ParseDerBytes succeeded, since a failed parse can leave the issuer and some entries already
// stored.
CountedPtr<X509Crl> X509Crl::CreateFromDerBytes(const ByteArray& der) {
  CountedPtr<X509Crl> crl = MakeCounted<X509Crl>();
  if (!crl || !crl->ParseDerBytes(der)) return CountedPtr<X509Crl>();
  return crl;
}

bool X509Crl::ParseDerBytes(const ByteArray& der) {
  if (der.IsEmpty()) return false;
  CountedPtr<ASN1> top = ASN1::From(der, true);
  if (!top) return false;
  if (top->Tag() != ASN1Tag::kSequence || top->Count() < 1) return false;
  const ASN1& tbs = (*top)[0];
  if (tbs.Tag() != ASN1Tag::kSequence || tbs.Count() == 0) return false;
  // The version integer is optional and shifts the fields after it: with it the issuer is member 2
  // and the revoked list member 5, without it they are members 1 and 4.
  const int32_t issuer = tbs[0].Tag() == ASN1Tag::kInteger ? 2 : 1;
  if (!tbs.IsValidCount(issuer) || !m_issuer.Copy(tbs[issuer])) return false;
  // thisUpdate, nextUpdate, then the revoked list.
  if (!tbs.IsValidCount(issuer + 3) || tbs[issuer + 3].Tag() != ASN1Tag::kSequence) return false;
  const ASN1& revoked = tbs[issuer + 3];
  for (int32_t i = 0; i < revoked.Count(); ++i) {
    const ASN1& member = revoked[i];
    // The first two members make the entry; further ones are ignored.
    if (member.Tag() != ASN1Tag::kSequence || member.Count() < 2) return false;
    CountedPtr<X509CrlEntry> entry = MakeCounted<X509CrlEntry>(member[0], member[1]);
    if (!entry || !m_entries.Add(entry)) return false;
  }
  return true;
}

CountedPtr<X509CrlEntry> X509Crl::GetRevokedEntryAt(long index) const {
  QIR_CONTRACT(index >= 0 && index < GetRevokedEntriesCount(), "index in range");
  return m_entries.GetData()[index];
}
