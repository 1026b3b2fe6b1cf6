// X.509 version 3 extensions: the generic record (OID, critical flag, parsed
// value), the collection of a certificate's extensions, and typed views of
// the key identifiers, basic constraints and CRL distribution points.
#pragma once

#include <cstdint>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/asn1_convert.h"
#include "crypto/byte_array.h"
#include "crypto/counted_ptr.h"
#include "crypto/x509/x509_oids.h"
#include "platform/containers/arraynothrow.h"

class X509Extension {
 public:
  X509Extension();
  explicit X509Extension(const ASN1& element);
  X509Extension(const X509Extension& other);
  X509Extension& operator=(const X509Extension& other);
  virtual ~X509Extension();

  // Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue }.
  static CountedPtr<X509Extension> FromASN1(const ASN1& element);
  bool InitFromASN1(const ASN1& element);
  // Takes the other's record when its value is an OCTET STRING with exactly
  // one (parsed) child, then decodes it with this object's Decode.
  bool CopyFrom(const X509Extension& other);

  const ASN1& Value() const;
  const Oid& GetOid() const { return m_oid; }
  bool Critical() const { return m_critical; }
  bool& Critical() { return m_critical; }

  virtual bool Decode() { return true; }
  // Extensions are never written; the encoding is a placeholder.
  virtual bool Encode() const { return true; }

 protected:
  // The extnValue content parsed on its own (deep); empty when it does not parse.
  CountedPtr<ASN1> ParseContent() const;

  ASN1 m_value;
  Oid m_oid;
  bool m_critical;
};

class X509ExtensionCollection {
 public:
  X509ExtensionCollection() = default;
  explicit X509ExtensionCollection(const ASN1& element);
  X509ExtensionCollection(const X509ExtensionCollection& other);
  X509ExtensionCollection& operator=(const X509ExtensionCollection& other);

  static CountedPtr<X509ExtensionCollection> FromASN1(const ASN1& element);
  bool InitFromASN1(const ASN1& element);
  void CopyFrom(const X509ExtensionCollection& other);

  int32_t IndexOf(const char* oid) const;
  bool Contains(const char* oid) const { return IndexOf(oid) != -1; }
  CountedPtr<X509Extension> operator[](const char* oid) const;
  // The oid must be present (test Contains first).
  CountedPtr<X509Extension> Get(const char* oid) const;
  int64_t Count() const { return m_extensions.GetSize(); }

 private:
  CArrayNoThrow<CountedPtr<X509Extension>, CountedPtr<X509Extension> const&> m_extensions;
};

class SubjectKeyIdentifierExtension : public X509Extension {
 public:
  static constexpr const char* kOid = X509Oid::kSubjectKeyIdentifier;
  SubjectKeyIdentifierExtension();
  explicit SubjectKeyIdentifierExtension(const X509Extension& extension);
  ~SubjectKeyIdentifierExtension() override;
  bool Decode() override;
  bool GetSubjectKeyIdentifier(ByteArray& out) const;

 private:
  ByteArray m_keyIdentifier;
  unsigned m_decoded : 1;
};

class AuthorityKeyIdentifierExtension : public X509Extension {
 public:
  static constexpr const char* kOid = X509Oid::kAuthorityKeyIdentifier;
  AuthorityKeyIdentifierExtension();
  explicit AuthorityKeyIdentifierExtension(const X509Extension& extension);
  ~AuthorityKeyIdentifierExtension() override;
  bool Decode() override;
  bool GetKeyIdentifier(ByteArray& out) const;

 private:
  ByteArray m_keyIdentifier;
  unsigned m_decoded : 1;
};

class BasicConstraintsExtension : public X509Extension {
 public:
  static constexpr const char* kOid = X509Oid::kBasicConstraints;
  BasicConstraintsExtension();
  // Copies the record only; the caller runs Decode.
  explicit BasicConstraintsExtension(const X509Extension& extension);
  ~BasicConstraintsExtension() override;
  static CountedPtr<BasicConstraintsExtension> FromASN1(const ASN1& element);
  bool Decode() override;
  bool& CertificateAuthority() { return m_cA; }
  bool CertificateAuthority() const { return m_cA; }
  int32_t PathLenConstraint() const { return m_pathLenConstraint; }

 private:
  bool m_cA;
  int32_t m_pathLenConstraint;
};

// One name of a GeneralNames sequence: rfc822Name (1), dNSName (2) or
// uniformResourceIdentifier (6); -1 while unset.
class GeneralName {
 public:
  GeneralName() : m_type(-1), m_value(nullptr) {}
  ~GeneralName();
  GeneralName(const GeneralName&) = delete;
  GeneralName& operator=(const GeneralName&) = delete;

  int32_t Type() const { return m_type; }
  const char* Value() const { return m_value; }
  bool Parse(const ASN1& element);
  bool AssignIA5String(const ByteArray& value);

 private:
  int32_t m_type;
  char* m_value;
};

class GeneralNames {
 public:
  GeneralNames() = default;
  ~GeneralNames();
  GeneralNames(const GeneralNames&) = delete;
  GeneralNames& operator=(const GeneralNames&) = delete;

  bool Parse(const ASN1& element);
  const CArrayNoThrow<GeneralName*, GeneralName* const&>& GetNames() const { return m_names; }

 private:
  CArrayNoThrow<GeneralName*, GeneralName* const&> m_names;
};

class DistributionPoint {
 public:
  bool Parse(const ASN1& element);
  const GeneralNames& FullName() const { return m_fullName; }

 private:
  GeneralNames m_fullName;
};

class CRLDistributionPointsExtension : protected X509Extension {
 public:
  static constexpr const char* kOid = X509Oid::kCrlDistributionPoints;
  CRLDistributionPointsExtension();
  explicit CRLDistributionPointsExtension(const X509Extension& extension);
  ~CRLDistributionPointsExtension() override;
  bool Decode() override;
  const CArrayNoThrow<DistributionPoint*, DistributionPoint* const&>& GetDistributionPoints() const {
    return m_points;
  }

 private:
  void FreePoints();
  CArrayNoThrow<DistributionPoint*, DistributionPoint* const&> m_points;
};
