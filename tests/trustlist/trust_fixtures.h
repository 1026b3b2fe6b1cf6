// Fixture makers of the trust-list tests: DER from OpenSSL's ASN.1
// generator, byte arrays from files.
#pragma once

#include <string>

#include "crypto/byte_array.h"
#include "testsupport/testsupport.h"

namespace trustfixtures {

ByteArray ToByteArray(const std::string& bytes);
std::string ToString(const ByteArray& bytes);

// Runs `openssl asn1parse -genconf` on conf (its first line names the top
// element, e.g. "asn1=SEQUENCE:ctl", the sections follow) and returns the
// DER it wrote to dir/<name>.der.
std::string GenerateDer(const testsupport::FixtureDir& dir, const std::string& name, const std::string& conf);

// The genconf text of a trust list. subjects: sections "id=..." lines are
// made from the hex thumbprints; algorithm: an OID text openssl knows
// ("sha1", "sha256"). wrapped: the list inside the [0] OCTET STRING of an
// encapsulated content, else the bare SEQUENCE.
std::string TrustListConf(const std::vector<std::string>& subjectHex, const std::string& algorithm = "sha1",
                          bool wrapped = false);

}  // namespace trustfixtures
