// Fixture makers of the trust-list tests: DER from OpenSSL's ASN.1
// generator, byte arrays from files.
#pragma once

#include <string>
#include <vector>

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
// encapsulated content, else the bare SEQUENCE. nextUpdate: a genconf value
// of the nextUpdate field ("UTCTIME:250102000000Z"); empty: none.
std::string TrustListConf(const std::vector<std::string>& subjectHex, const std::string& algorithm = "sha1",
                          bool wrapped = false, const std::string& nextUpdate = "");

// A certificate and its key, made with OpenSSL's command line.
struct Cert {
  std::string pem, der, key;
  std::string sha1;  // thumbprint of the DER, 40 lower-case hex digits
};

// A self-signed certificate (issuer null) or one issued by issuer; ca: with
// the CA flag of basic constraints.
// extraExtensions: further lines of the extension file.
Cert MakeCert(const std::string& dir, const std::string& name, const std::string& subject, const Cert* issuer,
              bool ca, int days = 3650, const std::string& extraExtensions = "");

// The certificates of a trust-list check: the maker's root, the list signer
// it issued, and a server leaf issued by a server CA that no handle trusts
// (the leaf names a CRL distribution point).
struct Pki {
  Cert root, signer, serverCa, leaf;
};
Pki MakePki(const std::string& dir);

// Signs the bare list (DER file) as a trust list: CMS, embedded, of the
// trust-list content type unless another is given, the extra certificates
// carried with -certfile. Returns the DER of the signed ContentInfo (also
// left in out).
std::string SignList(const Cert& signer, const std::string& listDer, const std::vector<const Cert*>& extra,
                     const std::string& out, const std::string& contentType = "1.3.6.1.4.1.311.10.1");

}  // namespace trustfixtures
