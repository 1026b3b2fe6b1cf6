// DER certificate revocation lists (issuer and revoked entries) and PKCS#10
// certification requests for RSA keys, signed outside the class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "platform/containers/arraynothrow.h"

class X509CrlEntry {
 public:
  X509CrlEntry() = default;
  X509CrlEntry(const ASN1& serial, const ASN1& date) : m_serialNumber(serial), m_revocationDate(date) {}
  const ASN1& GetSerialNumber() const { return m_serialNumber; }
  const ASN1& GetRevocationDate() const { return m_revocationDate; }

 private:
  ASN1 m_serialNumber;
  ASN1 m_revocationDate;
};

class X509Crl {
 public:
  // Empty when the bytes are no CertificateList with nextUpdate and a
  // revoked list (which may be empty).
  static CountedPtr<X509Crl> CreateFromDerBytes(const ByteArray& der);
  bool ParseDerBytes(const ByteArray& der);
  const ASN1& GetIssuer() const { return m_issuer; }
  long GetRevokedEntriesCount() const { return static_cast<long>(m_entries.GetSize()); }
  CountedPtr<X509CrlEntry> GetRevokedEntryAt(long index) const;

 private:
  ASN1 m_issuer;
  CArrayNoThrow<CountedPtr<X509CrlEntry>, CountedPtr<X509CrlEntry> const&> m_entries;
};

class X509CertificateRequest {
 public:
  enum Field {
    CountryName = 0,
    StateOrProvinceName = 1,
    LocalityName = 2,
    OrganizationName = 3,
    OrganizationalUnitName = 4,
    CommonName = 5,
    EmailAddress = 6,
    ChallengePassword = 7,
    UnstructuredName = 8,
  };
  enum PublicKeyData { RsaEncryption = 0 };
  enum HashAlgorithm { Sha1WithRSAEncryption = 0 };

  struct OidOctets {
    const uint8_t* octets;
    size_t length;
  };
  static const OidOctets Oids[9];
  static const OidOctets OidsAlgorithm[2];  // rsaEncryption, sha1WithRSAEncryption

  X509CertificateRequest();
  void CreateEmpty();

  // The text's octets (no terminator) under the given string tag.
  bool SetProperty(Field field, const char* text, uint8_t tag);
  bool SetProperty(ASN1& container, const uint8_t* oid, size_t oidLength, const ASN1& value);
  ASN1* FindProperty(ASN1& container, const uint8_t* oid, size_t oidLength);
  // key: the DER RSAPublicKey.
  bool SetPublicKey(PublicKeyData type, const ByteArray& key);
  bool SetHash(HashAlgorithm algorithm, const ByteArray& signature);

  bool Store(ASN1& out, bool withSignature);
  // The CertificationRequestInfo to sign; empty on failure.
  ByteArray GetBytesForSignature();
  // The whole CertificationRequest; empty on failure.
  ByteArray GetBytes();

 private:
  ASN1 m_subject;
  ASN1 m_publicKeyInfo;
  ASN1 m_attributes;
  ASN1 m_signature;
};
