// The object identifiers of X.509 that the code looks for: the certificate
// extensions, as dotted text (what X509ExtensionCollection is asked with),
// and the attribute types of distinguished names, as the content octets of
// their OBJECT IDENTIFIER (what a Name holds). Every layer takes them from
// here.
#pragma once

#include <cstdint>

namespace X509Oid {

// Certificate extensions.
inline constexpr char kSubjectKeyIdentifier[] = "2.5.29.14";
inline constexpr char kSubjectAltName[] = "2.5.29.17";
inline constexpr char kBasicConstraints[] = "2.5.29.19";
inline constexpr char kCrlDistributionPoints[] = "2.5.29.31";
inline constexpr char kAuthorityKeyIdentifier[] = "2.5.29.35";

// Attribute types of a distinguished name: 2.5.4.n ...
inline constexpr uint8_t kCommonName[] = {0x55, 0x04, 0x03};
inline constexpr uint8_t kSurname[] = {0x55, 0x04, 0x04};
inline constexpr uint8_t kSerialNumber[] = {0x55, 0x04, 0x05};
inline constexpr uint8_t kCountryName[] = {0x55, 0x04, 0x06};
inline constexpr uint8_t kLocalityName[] = {0x55, 0x04, 0x07};
inline constexpr uint8_t kStateOrProvinceName[] = {0x55, 0x04, 0x08};
inline constexpr uint8_t kStreetAddress[] = {0x55, 0x04, 0x09};
inline constexpr uint8_t kOrganizationName[] = {0x55, 0x04, 0x0A};
inline constexpr uint8_t kOrganizationalUnitName[] = {0x55, 0x04, 0x0B};
inline constexpr uint8_t kTitle[] = {0x55, 0x04, 0x0C};
inline constexpr uint8_t kDescription[] = {0x55, 0x04, 0x0D};
inline constexpr uint8_t kPostalCode[] = {0x55, 0x04, 0x11};
inline constexpr uint8_t kPostOfficeBox[] = {0x55, 0x04, 0x12};
inline constexpr uint8_t kTelephoneNumber[] = {0x55, 0x04, 0x14};
inline constexpr uint8_t kX121Address[] = {0x55, 0x04, 0x18};
inline constexpr uint8_t kGivenName[] = {0x55, 0x04, 0x2A};
inline constexpr uint8_t kInitials[] = {0x55, 0x04, 0x2B};
inline constexpr uint8_t kDnQualifier[] = {0x55, 0x04, 0x2E};
// ... 1.2.840.113549.1.9.1 ...
inline constexpr uint8_t kEmailAddress[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
// ... and 0.9.2342.19200300.100.1.n.
inline constexpr uint8_t kUserId[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x01};
inline constexpr uint8_t kDomainComponent[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};

}  // namespace X509Oid
