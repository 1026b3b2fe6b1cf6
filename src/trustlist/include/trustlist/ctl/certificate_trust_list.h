// CertificateTrustList: a signed list of certificate thumbprints (the
// encapsulated content "1.3.6.1.4.1.311.10.1" of a PKCS#7 SignedData), read
// into the thumbprints it lists, the digest kind they are made with and the
// time by which the list is to be replaced (nextUpdate).
#pragma once

#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/digest/hash_algorithm.h"
#include "platform/containers/arraynothrow.h"

class CertificateTrustList {
 public:
  typedef CArrayNoThrow<ByteArray, ByteArray const&> SubjectArray;

  CertificateTrustList() = default;
  CertificateTrustList(const CertificateTrustList&) = delete;
  CertificateTrustList& operator=(const CertificateTrustList&) = delete;

  // A list from the encapsulated content (the whole [0] element holding the
  // OCTET STRING); empty when it does not parse or memory runs out.
  static CountedPtr<CertificateTrustList> FromBytes(const ByteArray& bytes);
  // A list from the DER CertificateTrustList itself (the value octets of
  // that OCTET STRING, exactly the bytes a signature digests).
  static CountedPtr<CertificateTrustList> FromListBytes(const ByteArray& bytes);

  bool Parse(const ByteArray& bytes);
  bool ParseList(const ByteArray& bytes);

  // The subject identifiers (thumbprints) in list order; views into the
  // parsed bytes.
  const SubjectArray& GetTrustedSubjects() const { return m_subjects; }
  HashAlgorithm::HashAlgorithmType GetSubjectAlgorithmType() const { return m_algorithm; }
  // The list's nextUpdate in seconds since 1970, when it has one (of any
  // year a GeneralizedTime can write). A nextUpdate that is no readable time
  // (a month, day, hour, minute or second out of range among them) fails
  // the parse.
  bool HasNextUpdate() const { return m_hasNextUpdate; }
  int64_t GetNextUpdate() const { return m_nextUpdate; }

 private:
  SubjectArray m_subjects;
  HashAlgorithm::HashAlgorithmType m_algorithm = HashAlgorithm::SHA1;
  bool m_hasNextUpdate = false;
  int64_t m_nextUpdate = 0;
};
