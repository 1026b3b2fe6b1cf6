// DER CRLs read against openssl crl -text of openssl ca -gencrl output, and
// PKCS#10 requests signed with openssl dgst and checked by openssl req -verify.
#include "crypto/x509/x509_crl.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "crypto/asn1/asn1_convert.h"
#include "crypto/x509/x509_certificate.h"
#include "testsupport/testsupport.h"
#include "x509/pki_fixture.h"

using testsupport::Hex;
using testsupport::RunOrFail;
using testsupport::ShellQuote;
using x509test::Bytes;
using x509test::Str;

namespace {

std::string HexOf(const ByteArray& a) { return Hex(a.GetData(), static_cast<size_t>(a.Length())); }

// The cast to unsigned char is needed because toupper is undefined for a negative char other than
// EOF. Serials are raised to upper case to match the hex digits openssl prints.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Only %DIR% is filled in by the test; openssl expands $dir itself. default_crl_days makes the
// generated list carry a nextUpdate, which X509Crl requires, as the refused rows in
// ShapesOfTheList show.
const char kCaConfig[] =
    "[ ca ]\ndefault_ca = test\n"
    "[ test ]\ndir = %DIR%\ndatabase = $dir/index.txt\ncrlnumber = $dir/crlnumber\n"
    "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\ndefault_md = sha256\n"
    "default_crl_days = 30\n";

TEST(X509CrlTest, EntriesEqualOpensslCrlText) {
  testsupport::FixtureDir dir("crl");
  const std::string d = ShellQuote(dir.path());
  std::string config = kCaConfig;
  // The 5 is the length of "%DIR%", which occurs once in the template.
  config.replace(config.find("%DIR%"), 5, dir.path());
  testsupport::WriteFile(dir.file("ca.cnf"), config);
  testsupport::WriteFile(dir.file("crlnumber"), "1000\n");
  // Three revoked serial numbers, one with the sign octet (0x80...).
  testsupport::WriteFile(dir.file("index.txt"),
                         "R\t300101000000Z\t250102030405Z\t0A\tunknown\t/CN=a\n"
                         "V\t300101000000Z\t\t0B\tunknown\t/CN=b\n"
                         "R\t300101000000Z\t250203040506Z,keyCompromise\t80F1\tunknown\t/CN=c\n"
                         "R\t300101000000Z\t260101000000Z\t123456789ABCDEF0\tunknown\t/CN=d\n");
  // The steps depend on each other: req creates the key and certificate that ca signs with, and
  // -gencrl writes PEM, so a last step converts it to the DER that CreateFromDerBytes is given.
  // The cd lets the commands use bare file names.
  RunOrFail(
      "cd " + d +
      " && openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -subj '/O=Mivra/CN=CRL CA' "
      "-days 3650 2>/dev/null && openssl ca -config ca.cnf -gencrl -out crl.pem 2>/dev/null && "
      "openssl crl -in crl.pem -outform DER -out crl.der");
  const std::string text = RunOrFail("openssl crl -inform DER -noout -text -in " + d + "/crl.der");
  std::vector<std::string> serials, dates;
  // The 15 is the length of "Serial Number: " and the 17 below that of "Revocation Date: ", so
  // each value runs from just after its label to the end of the line. The ++at steps off the
  // current match so that the next find moves on.
  for (size_t at = 0; (at = text.find("Serial Number: ", at)) != std::string::npos; ++at)
    serials.push_back(text.substr(at + 15, text.find('\n', at) - at - 15));
  for (size_t at = 0; (at = text.find("Revocation Date: ", at)) != std::string::npos; ++at)
    dates.push_back(text.substr(at + 17, text.find('\n', at) - at - 17));
  // The index has four rows, but the V row is a valid certificate and is left out of the list.
  // Both sides come from the same crl.der, so entries can be compared by position.
  ASSERT_EQ(3u, serials.size());

  std::string der;
  ASSERT_TRUE(testsupport::ReadFile(dir.file("crl.der"), &der));
  CountedPtr<X509Crl> crl = X509Crl::CreateFromDerBytes(Bytes(der));
  ASSERT_TRUE(crl);
  ASSERT_EQ(3, crl->GetRevokedEntriesCount());
  for (long i = 0; i < 3; ++i) {
    CountedPtr<X509CrlEntry> e = crl->GetRevokedEntryAt(i);
    // Serial 80F1 is stored as 00 80 F1 to stay positive and becomes "80F1" once the leading "00"
    // is cut. "0A" is left as it is, and the size test would keep a lone "00" from becoming empty.
    std::string serial = Upper(HexOf(e->GetSerialNumber().Value()));
    // The value octets keep the sign octet OpenSSL leaves out.
    if (serial.size() > 2 && serial.compare(0, 2, "00") == 0) serial = serial.substr(2);
    EXPECT_EQ(serials[size_t(i)], serial);
    int64_t t = 0;
    ASSERT_TRUE(ASN1Convert::ToDateTime(e->GetRevocationDate(), t));
    const time_t tt = static_cast<time_t>(t);
    char buf[64];
    // %e pads a one-digit day with a space, as openssl does: 250102030405Z gives "Jan  2 03:04:05
    // 2025 GMT". gmtime keeps the result free of the local time zone.
    std::strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y GMT", std::gmtime(&tt));
    EXPECT_EQ(dates[size_t(i)], buf);
  }
  // The issuer is the whole Name of the list: the CA certificate's subject.
  CountedPtr<X509Certificate> ca = X509Certificate::FromBytes(
      Bytes(testsupport::ReadFileOrEmpty(dir.file("ca.pem"))));
  ASSERT_TRUE(ca);
  EXPECT_EQ(HexOf(ca->Subject().GetBytes()), HexOf(crl->GetIssuer().GetBytes()));
}

// Builds one DER element with a one-byte tag. Content under 0x80 bytes gets a single length byte;
// longer content gets 0x81 and then the length, so content must not exceed 255 bytes. The version
// 2 row below needs the long form: its outer content is 146 bytes, giving 30 81 92.
std::string Tlv(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() >= 0x80) out += static_cast<char>(0x81);
  out += static_cast<char>(content.size());
  return out + content;
}

TEST(X509CrlTest, ShapesOfTheList) {
  // The NULL parameters contain a zero byte, so the string is built with an explicit length; a
  // plain literal would end at that byte. The same holds for the bit string in sig.
  const std::string alg = Tlv(0x30,
                              Tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b") + std::string("\x05\x00", 2));
  const std::string issuer = Tlv(0x30, Tlv(0x31, Tlv(0x30, Tlv(0x06, "\x55\x04\x03") + Tlv(0x0C, "ca"))));
  const std::string t1 = Tlv(0x17, "250101000000Z"), t2 = Tlv(0x17, "250201000000Z");
  const std::string entry = Tlv(0x30, Tlv(0x02, "\x05") + t1);
  const std::string sig = Tlv(0x03, std::string("\x00\x01", 2));
  // Wraps a list body with a fixed algorithm and a dummy signature, so rows differ only in the
  // body. The accepted rows therefore also show that parsing does not verify the signature.
  auto crl = [&](const std::string& tbsBody) { return Tlv(0x30, Tlv(0x30, tbsBody) + alg + sig); };
  const struct {
    const char* what;
    std::string der;
    long entries;  // -1: refused
  } rows[] = {
      {"version 2 with three entries",
       crl(Tlv(0x02, "\x01") + alg + issuer + t1 + t2 + Tlv(0x30, entry + entry + entry)), 3},
      {"version 1", crl(alg + issuer + t1 + t2 + Tlv(0x30, entry)), 1},
      {"empty revoked list", crl(alg + issuer + t1 + t2 + Tlv(0x30, "")), 0},
      {"no nextUpdate", crl(alg + issuer + t1 + Tlv(0x30, entry)), -1},
      {"no nextUpdate and no list", crl(alg + issuer + t1), -1},
      {"entry of one element", crl(alg + issuer + t1 + t2 + Tlv(0x30, Tlv(0x30, Tlv(0x02, "\x05")))), -1},
      {"entry not a sequence", crl(alg + issuer + t1 + t2 + Tlv(0x30, Tlv(0x31, Tlv(0x02, "\x05") + t1))),
       -1},
      {"empty tbs", Tlv(0x30, Tlv(0x30, "")), -1},
      {"not a sequence", Tlv(0x31, Tlv(0x30, alg)), -1},
      {"empty", "", -1},
  };
  for (const auto& r : rows) {
    CountedPtr<X509Crl> c = X509Crl::CreateFromDerBytes(Bytes(r.der));
    // A refused list comes back as a null pointer, so the row ends here before anything is
    // dereferenced.
    if (r.entries < 0) {
      EXPECT_FALSE(c) << r.what;
      continue;
    }
    ASSERT_TRUE(c) << r.what;
    EXPECT_EQ(r.entries, c->GetRevokedEntriesCount()) << r.what;
    // Checked with and without the version element, whose presence moves the issuer one place
    // along.
    EXPECT_EQ(issuer, Str(c->GetIssuer().GetBytes())) << r.what;
  }
}

// The request never sees the private key: it hands out the bytes to sign, openssl signs them, and
// SetHash puts the signature back before GetBytes assembles the whole.
TEST(X509RequestTest, SignedOutsideAndVerifiedByOpenssl) {
  testsupport::FixtureDir dir("req");
  const std::string d = ShellQuote(dir.path());
  RunOrFail(
      "cd " + d +
      " && openssl genrsa -out k.pem 2048 2>/dev/null && openssl rsa -in k.pem -RSAPublicKey_out -outform DER "
      "-out pub.der 2>/dev/null");
  std::string pub;
  ASSERT_TRUE(testsupport::ReadFile(dir.file("pub.der"), &pub));

  X509CertificateRequest req;
  // The last argument is the ASN.1 string tag: 0x13 PrintableString, 0x0C UTF8String, 0x16
  // IA5String.
  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::CountryName, "DE", 0x13));
  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::CommonName, "first", 0x0C));
  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::OrganizationName, "Mivra", 0x0C));
  // Setting a property again replaces its value but keeps its place, which is why the subject
  // expected below has CN between C and O.
  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::CommonName, "host.example", 0x0C));
  EXPECT_FALSE(req.SetProperty(X509CertificateRequest::EmailAddress, nullptr, 0x16));
  ASSERT_TRUE(req.SetPublicKey(X509CertificateRequest::RsaEncryption, Bytes(pub)));
  // Without a challenge password there is no attributes element.
  ByteArray noAttributes = req.GetBytesForSignature();
  ASSERT_FALSE(noAttributes.IsEmpty());
  CountedPtr<ASN1> info = ASN1::From(noAttributes, true);
  ASSERT_TRUE(info);
  // The three elements are version, subject and public key; attributes would be a fourth.
  EXPECT_EQ(3, info->Count());

  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::ChallengePassword, "secret", 0x13));
  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::UnstructuredName, "unit", 0x0C));
  ASSERT_TRUE(req.SetProperty(X509CertificateRequest::ChallengePassword, "secret2", 0x13));
  // Taken after the last SetProperty, because the signature covers exactly these bytes and a later
  // change would invalidate it.
  const ByteArray tbs = req.GetBytesForSignature();
  testsupport::WriteFile(dir.file("info.der"), Str(tbs));
  // The -sha1 digest has to agree with the Sha1WithRSAEncryption identifier passed to SetHash.
  RunOrFail("cd " + d + " && openssl dgst -sha1 -sign k.pem -out sig.bin info.der");
  std::string sig;
  ASSERT_TRUE(testsupport::ReadFile(dir.file("sig.bin"), &sig));
  ASSERT_TRUE(req.SetHash(X509CertificateRequest::Sha1WithRSAEncryption, Bytes(sig)));
  const ByteArray whole = req.GetBytes();
  testsupport::WriteFile(dir.file("req.der"), Str(whole));
  // Standard error is merged in because openssl reports the verification result there.
  const std::string out = RunOrFail("cd " + d +
                                    " && openssl req -inform DER -in req.der -verify -noout -text 2>&1");
  EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
  EXPECT_NE(std::string::npos, out.find("C = DE, CN = host.example, O = Mivra")) << out;
  EXPECT_EQ(std::string::npos, out.find("first")) << out;
  EXPECT_NE(std::string::npos, out.find("secret2")) << out;
  // The newline matters: a search for "secret" alone would also match the replacement "secret2".
  EXPECT_EQ(std::string::npos, out.find("secret\n")) << out;
  EXPECT_NE(std::string::npos, out.find("unstructuredName")) << out;

  // The request ends with the algorithm and the signature bit string.
  CountedPtr<ASN1> r = ASN1::From(whole, true);
  ASSERT_TRUE(r);
  ASSERT_EQ(3, r->Count());
  // Value() leaves out the SEQUENCE header, so this is the OID 1.2.840.113549.1.1.5 followed by
  // NULL (05 00).
  EXPECT_EQ("06092a864886f70d0101050500", HexOf((*r)[1].Value()));
  // The first content byte of a bit string counts its unused bits, zero for a signature of whole
  // bytes. The next check skips it as two hex digits.
  EXPECT_EQ(0, (*r)[2].Value().GetAt(0));
  EXPECT_EQ(Hex(sig), HexOf((*r)[2].Value()).substr(2));

  // A signature over other bytes fails openssl's check.
  sig[10] = static_cast<char>(sig[10] ^ 1);
  // The second SetHash replaces the first signature and the signed part stays the same, so one
  // flipped bit is the only difference from req.der.
  ASSERT_TRUE(req.SetHash(X509CertificateRequest::Sha1WithRSAEncryption, Bytes(sig)));
  testsupport::WriteFile(dir.file("bad.der"), Str(req.GetBytes()));
  std::string badOut;
  // Run is used instead of RunOrFail because openssl may exit with an error here, and the test
  // judges only the output.
  testsupport::Run("cd " + d + " && openssl req -inform DER -in bad.der -verify -noout 2>&1", &badOut);
  EXPECT_EQ(std::string::npos, badOut.find("verify OK"));
}

}  // namespace
