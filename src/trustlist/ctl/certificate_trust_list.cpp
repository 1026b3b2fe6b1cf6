// Parsing of certificate trust lists: the field walk over the list's
// SEQUENCE, its thumbprints and its nextUpdate.
#include "trustlist/ctl/certificate_trust_list.h"

#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/asn1_convert.h"
#include "crypto/asn1/asn1_tags.h"

namespace {

// The only tag that ParseList accepts directly after the trusted subjects.
const uint8_t kExtensions = ASN1Tag::ContextConstructed(0);

bool IsTime(uint8_t tag) { return tag == ASN1Tag::kUtcTime || tag == ASN1Tag::kGeneralizedTime; }

// Tag of the element at pos, 0 past the end.
uint8_t TagAt(const ASN1& list, int32_t pos) { return list.IsValidCount(pos) ? list[pos].Tag() : 0; }

// A UTCTime or GeneralizedTime (of any year) to seconds since 1970; a time
// whose month, day, hour, minute or second is out of range is none.
bool TimeValue(const ASN1& node, int64_t& seconds) {
  if (node.Tag() == ASN1Tag::kUtcTime) return ASN1Convert::ToDateTime(node, seconds);
  return ASN1Convert::GeneralizedTimeAnyYear(node, seconds);
}

}  // namespace

// For a list still inside its [0] wrapper and OCTET STRING; FromListBytes takes the bare SEQUENCE.
// Both hand out a list only after the whole parse succeeds, so a half-filled one is dropped here.
CountedPtr<CertificateTrustList> CertificateTrustList::FromBytes(const ByteArray& bytes) {
  CountedPtr<CertificateTrustList> list = MakeCounted<CertificateTrustList>();
  if (!list || !list->Parse(bytes)) return CountedPtr<CertificateTrustList>();
  return list;
}

CountedPtr<CertificateTrustList> CertificateTrustList::FromListBytes(const ByteArray& bytes) {
  CountedPtr<CertificateTrustList> list = MakeCounted<CertificateTrustList>();
  if (!list || !list->ParseList(bytes)) return CountedPtr<CertificateTrustList>();
  return list;
}

bool CertificateTrustList::Parse(const ByteArray& bytes) {
  CountedPtr<ASN1> content = ASN1::From(bytes, true);
  if (!content) return false;
  if (content->Tag() != ASN1Tag::ContextConstructed(0) || content->Count() != 1) return false;
  const ASN1& octets = (*content)[0];
  if (octets.Tag() != ASN1Tag::kOctetString) return false;
  return ParseList(octets.Value());
}

bool CertificateTrustList::ParseList(const ByteArray& bytes) {
  // Cleared first, so that parsing again does not add to the thumbprints or keep the date of an
  // earlier list.
  m_subjects.SetSize(0);
  m_hasNextUpdate = false;
  m_nextUpdate = 0;
  CountedPtr<ASN1> root = ASN1::From(bytes, true);
  if (!root) return false;
  const ASN1& list = *root;
  // Three elements cannot be left out: subjectUsage, thisUpdate and subjectAlgorithm.
  if (list.Tag() != ASN1Tag::kSequence || list.Count() < 3) return false;

  // Walks the fields in their fixed order and moves on only when a tag matches, so an absent
  // optional field leaves pos where it is. With a version but no other optional field, usage is at
  // 1, thisUpdate at 2 and the algorithm at 3. TagAt gives 0 past the end, so a list that stops
  // early fails the next required test.
  int32_t pos = 0;
  if (TagAt(list, pos) == ASN1Tag::kInteger) ++pos;          // version
  if (TagAt(list, pos) != ASN1Tag::kSequence) return false;  // subjectUsage
  ++pos;
  if (TagAt(list, pos) == ASN1Tag::kOctetString) ++pos;  // listIdentifier
  if (TagAt(list, pos) == ASN1Tag::kInteger) ++pos;      // sequenceNumber
  if (!IsTime(TagAt(list, pos))) return false;           // thisUpdate
  ++pos;
  // Two times in a row mean that the second is nextUpdate; thisUpdate is checked by its tag only.
  // A nextUpdate that does not decode refuses the list instead of counting as absent.
  if (IsTime(TagAt(list, pos))) {  // nextUpdate
    if (!TimeValue(list[pos], m_nextUpdate)) return false;
    m_hasNextUpdate = true;
    ++pos;
  }

  // subjectAlgorithm
  if (TagAt(list, pos) != ASN1Tag::kSequence) return false;
  const ASN1& algorithm = list[pos];
  if (algorithm.Count() < 1 || algorithm[0].Tag() != ASN1Tag::kOid) return false;
  Oid oid;
  if (!ASN1Convert::ToOid(algorithm[0], oid)) return false;
  HashAlgorithm::HashAlgorithmType type;
  // An algorithm without a known hash type ends the parse, since the length of the thumbprints
  // below depends on it.
  if (!OidToHashType(oid, type)) return false;
  m_algorithm = type;
  ++pos;

  // trustedSubjects
  if (TagAt(list, pos) == ASN1Tag::kSequence) {
    // Each identifier must have exactly the digest length of the list's algorithm, 20 octets for
    // SHA-1 for example. When the sequence is absent, the list is still accepted, with no
    // subjects.
    const long size = HashAlgorithm::GetHashValueSize(type);
    const ASN1& subjects = list[pos];
    for (int32_t i = 0; i < subjects.Count(); ++i) {
      const ASN1& subject = subjects[i];
      if (subject.Tag() != ASN1Tag::kSequence || subject.Count() < 1) return false;
      const ASN1& identifier = subject[0];
      if (identifier.Tag() != ASN1Tag::kOctetString || identifier.Length() != size) return false;
      if (!m_subjects.Add(identifier.Value())) return false;
    }
    ++pos;
  }
  // Anything after the subjects must be the [0] extensions.
  if (list.IsValidCount(pos) && list[pos].Tag() != kExtensions) return false;
  return true;
}
