// X.509 certificates: DER and PEM parsing, fields and times, digests and
// signatures by algorithm, thumbprints against OpenSSL, names as text,
// subject matching and the sorted collection.
#include "crypto/x509/x509_certificate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "x509/pki_fixture.h"

using testsupport::Hex;
using x509test::Bytes;
using x509test::kNow;
using x509test::Pki;
using x509test::Str;

namespace {

// std::toupper is undefined for a negative char, hence the cast. OpenSSL prints serials and
// fingerprints in upper case while Hex gives lower case, so one side is raised before comparing.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string HexOf(const ByteArray& a) { return Hex(a.GetData(), static_cast<size_t>(a.Length())); }

// "SHA1 Fingerprint=AB:CD:..." of openssl x509 to plain hex.
std::string OpensslFingerprint(const std::string& file, const std::string& digest) {
  // The words before the equals sign hold hex digits of their own, such as the A and 1 of SHA1, so
  // only the part after it is collected; the colons drop out in the loop.
  std::string out = testsupport::RunOrFail("openssl x509 -inform DER -noout -fingerprint -" + digest +
                                           " -in " + testsupport::ShellQuote(file));
  std::string hex;
  for (char c : out.substr(out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  return hex;
}

// openssl dgst of the certificate's to-be-signed part, in hex.
std::string OpensslTbsDigest(const CountedPtr<X509Certificate>& c, const std::string& digest) {
  testsupport::FixtureDir dir("tbs");
  testsupport::WriteFile(dir.file("tbs"), Str(c->ToBeSigned()));
  const std::string out = testsupport::RunOrFail("openssl dgst -" + digest + " -r " + dir.file("tbs"));
  // With -r the line is the digest, a space and the file name; the part up to the space is the
  // digest.
  return out.substr(0, out.find(' '));
}

class X509CertificateTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a PKI that could not be made shows
  // up once per test instead of as a string of parse failures.
  void SetUp() override { ASSERT_TRUE(Pki::Get().ok()); }
  const Pki& pki = Pki::Get();
};

// The names come from the maker's own table, so a certificate added there is checked here without
// another entry in this test.
TEST_F(X509CertificateTest, FieldsAndTimesOfEveryCertificate) {
  for (const std::string& name : pki.Names()) {
    SCOPED_TRACE(name);
    CountedPtr<X509Certificate> c = pki.Cert(name);
    ASSERT_TRUE(c);
    EXPECT_EQ(pki.NotBefore(name), c->ValidFrom());
    EXPECT_EQ(pki.NotAfter(name), c->ValidUntil());
    // Boundaries: not yet current at notBefore, still current at notAfter.
    EXPECT_FALSE(c->WasCurrent(c->ValidFrom()));
    // The period is open at the start and closed at the end: one second after notBefore is
    // current, one second after notAfter is not.
    EXPECT_TRUE(c->WasCurrent(c->ValidFrom() + 1));
    EXPECT_TRUE(c->WasCurrent(c->ValidUntil()));
    EXPECT_FALSE(c->WasCurrent(c->ValidUntil() + 1));
    // The number is the one people use, not the encoded one: version 3 stands as 2 in the DER.
    EXPECT_EQ(name == "inter_v1" ? 1 : 3, c->Version());
    EXPECT_EQ(Str(c->RawEncoding()), pki.Der(name));
    // The serial number OpenSSL reads.
    std::string serial = testsupport::RunOrFail("openssl x509 -inform DER -noout -serial -in " +
                                                testsupport::ShellQuote(pki.file(name + ".der")));
    // Turns "serial=0A1B" with its line end into "0A1B".
    serial = serial.substr(serial.find('=') + 1);
    serial = serial.substr(0, serial.find_first_of("\r\n"));
    // A DER integer whose top bit is set carries a zero octet in front, which OpenSSL leaves out:
    // 00 8F has to come out as 8F to match.
    std::string ours = Upper(HexOf(X509Certificate::GetUnsignedBigInteger(c->SerialNumber())));
    // HexOf gives two digits per octet, so a serial with an odd digit count is padded: "1AB"
    // becomes "01AB".
    EXPECT_EQ(serial.size() % 2 ? "0" + serial : serial, ours);
  }
  // 99991231235959Z marks a certificate that never expires.
  EXPECT_EQ(253402300799, pki.Cert("leaf_noexpiry")->ValidUntil());
  // 2060-01-01 00:00:00 UTC is 32872 days of 86400 seconds. The value is above 2147483647, so a
  // signed 32-bit time could not hold it.
  EXPECT_EQ(2840140800, pki.Cert("leaf_gen2060")->ValidUntil());
}

TEST_F(X509CertificateTest, ThumbprintsEqualOpenssl) {
  const struct {
    HashAlgorithm::HashAlgorithmType kind;
    const char* digest;
  } kinds[] = {{HashAlgorithm::SHA1, "sha1"}, {HashAlgorithm::SHA256, "sha256"}, {HashAlgorithm::MD5, "md5"}};
  // The caller picks the thumbprint's digest regardless of how the certificate was signed, so the
  // MD2-signed root goes through the same three kinds as the others.
  for (const char* name : {"root", "leaf", "inter_v1", "root_md2"}) {
    CountedPtr<X509Certificate> c = pki.Cert(name);
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(name) + " " + k.digest);
      ByteArray t;
      ASSERT_TRUE(c->GetThumbprint(k.kind, t));
      EXPECT_EQ(OpensslFingerprint(pki.file(std::string(name) + ".der"), k.digest), Upper(HexOf(t)));
    }
  }
  // Trailing octets belong to the raw encoding and so to the thumbprint.
  CountedPtr<X509Certificate> t = pki.Cert("leaf_trailing");
  ByteArray sha1;
  ASSERT_TRUE(t->GetThumbprint(HashAlgorithm::SHA1, sha1));
  std::string dgst = testsupport::RunOrFail("openssl dgst -sha1 -r " +
                                            testsupport::ShellQuote(pki.file("leaf_trailing.der")));
  // A SHA-1 digest is 20 octets, 40 hex digits; the file name after them is cut off.
  EXPECT_EQ(dgst.substr(0, 40), HexOf(sha1));
  // openssl x509 hashes the certificate it parsed, without the octets behind it, while dgst hashes
  // the whole file. The two must differ here, which shows that the trailing octets were counted.
  EXPECT_NE(OpensslFingerprint(pki.file("leaf_trailing.der"), "sha1"), Upper(HexOf(sha1)));
  // A certificate that was never parsed has nothing to hash and reports failure instead of the
  // digest of no data.
  EXPECT_FALSE(X509Certificate().GetThumbprint(HashAlgorithm::SHA1, sha1));
}

TEST_F(X509CertificateTest, SignaturesVerifyByAlgorithm) {
  // The intermediate's key signed the leaves below. The root's key is the counterexample: a proper
  // RSA key that did not sign them, so a failure with it comes from the signature and not from the
  // key type.
  CountedPtr<CRSA> interKey = pki.Cert("inter")->GetRSA();
  CountedPtr<CRSA> rootKey = pki.Cert("root")->GetRSA();
  ASSERT_TRUE(interKey);
  // The issuer's key decides, not the certificate's own: leaf_eckey verifies here although its own
  // key gives no RSA key further down.
  for (const char* name : {"leaf", "leaf_md5", "leaf_sha1", "leaf_sha224", "leaf_sha384", "leaf_sha512",
                           "leaf_eckey", "leaf_trailing"}) {
    SCOPED_TRACE(name);
    CountedPtr<X509Certificate> c = pki.Cert(name);
    EXPECT_TRUE(c->VerifySignature(interKey));
    EXPECT_FALSE(c->VerifySignature(rootKey));
    EXPECT_FALSE(c->IsSelfSigned());
    // The digest is that of the to-be-signed part by the signature's algorithm.
    ByteArray h;
    ASSERT_TRUE(c->Hash(h));
  }
  ByteArray tbsDigest;
  CountedPtr<X509Certificate> leaf = pki.Cert("leaf_sha384");
  ASSERT_TRUE(leaf->Hash(tbsDigest));
  // The digest is compared with OpenSSL's over the same octets, so a wrong cut of the to-be-signed
  // part would show as well as a wrong algorithm.
  EXPECT_EQ(OpensslTbsDigest(leaf, "sha384"), HexOf(tbsDigest));

  // Self-signed: the MD2-signed 1024-bit root and the ordinary one; a
  // same-name certificate with another key is not.
  EXPECT_TRUE(pki.Cert("root_md2")->IsSelfSigned());
  EXPECT_TRUE(pki.Cert("root")->IsSelfSigned());
  EXPECT_FALSE(pki.Cert("root_lookalike")->VerifySignature(rootKey));

  // Keys and signatures other than RSA are refused without a stop.
  EXPECT_FALSE(pki.Cert("leaf_eckey")->GetRSA());
  CountedPtr<X509Certificate> ec = pki.Cert("leaf_of_ec");
  ByteArray sig;
  // The unsupported algorithm already fails when the signature or digest is asked for, so callers
  // must check these results before using the array.
  EXPECT_FALSE(ec->Signature(sig));
  EXPECT_FALSE(ec->Hash(sig));
  EXPECT_FALSE(ec->VerifySignature(interKey));
  // An empty key pointer is an ordinary false too. Callers may therefore pass on the result of
  // GetRSA without testing it first.
  EXPECT_FALSE(ec->VerifySignature(CountedPtr<CRSA>()));
}

TEST_F(X509CertificateTest, DsaSignatureForm) {
  CountedPtr<CRSA> interKey = pki.Cert("inter")->GetRSA();
  // r and s right-aligned in 20 octets each (longer values keep their last
  // 20), against the values the fixture maker read from the signatures.
  for (const char* name : {"leaf_dsa", "leaf_dsa_wide", "leaf_dsa_long"}) {
    SCOPED_TRACE(name);
    CountedPtr<X509Certificate> c = pki.Cert(name);
    ByteArray sig, digest;
    ASSERT_TRUE(c->Signature(sig));
    // The expected file holds r and then s, 40 octets in all. A 19-octet r gets one zero in front;
    // a 21-octet one loses its first octet.
    EXPECT_EQ(testsupport::ReadFileOrEmpty(pki.file(std::string(name) + ".rs")), Str(sig));
    ASSERT_TRUE(c->Hash(digest));
    EXPECT_EQ(OpensslTbsDigest(c, "sha1"), HexOf(digest));
    // The form is read, but only RSA signatures are verified.
    EXPECT_FALSE(c->VerifySignature(interKey));
  }
  ByteArray sig;
  EXPECT_FALSE(pki.Cert("leaf_dsa_three")->Signature(sig));
  EXPECT_FALSE(pki.Cert("leaf_dsa_three")->VerifySignature(interKey));
  // The DSA key is no RSA key, so the real signature is refused too.
  CountedPtr<X509Certificate> dsaCa = pki.Cert("inter_dsa");
  EXPECT_FALSE(dsaCa->GetRSA());
  // GetRSA gives an empty pointer for this CA, so this goes through the empty-key case with a
  // certificate whose signature can be read.
  EXPECT_FALSE(pki.Cert("leaf_dsa")->VerifySignature(dsaCa->GetRSA()));
}

TEST_F(X509CertificateTest, PemWithLfAndCrlfAndBrokenMarkers) {
  const std::string der = pki.Der("leaf");
  std::string pem = testsupport::ReadFileOrEmpty(pki.file("leaf.pem"));
  std::string crlf;
  // The fixture's PEM has bare LF line ends, and the CRLF form is derived from it, so both texts
  // must give the same DER.
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {pem, crlf}) {
    CountedPtr<X509Certificate> c = X509Certificate::FromBytes(Bytes(text));
    ASSERT_TRUE(c);
    EXPECT_EQ(der, Str(c->RawEncoding()));
  }
  // The BEGIN marker has 27 characters and its newline makes 28. The body keeps its last newline,
  // so the rows below can put an END marker directly behind it.
  const std::string body = pem.substr(28, pem.find("-----END") - 28);
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"END right after BEGIN", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
      {"END directly after the marker", "-----BEGIN CERTIFICATE----------END CERTIFICATE-----"},
      {"no END", "-----BEGIN CERTIFICATE-----\n" + body},
      {"other type", "-----BEGIN X509 CRL-----\n" + body + "-----END X509 CRL-----\n"},
      {"foreign character", "-----BEGIN CERTIFICATE-----\n*" + body + "-----END CERTIFICATE-----\n"},
      {"not a certificate", "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& b : bad) EXPECT_FALSE(X509Certificate::FromBytes(Bytes(b.text))) << b.what;
}

// Replaces the first occurrence of from by to (same length) in der.
std::string Patch(std::string der, const std::string& from, const std::string& to) {
  // When the pattern is missing the input comes back unchanged; a row that expects a refusal then
  // fails, since the certificate still parses. Equal lengths matter because the enclosing DER
  // lengths are not recomputed.
  size_t at = der.find(from);
  if (at != std::string::npos) der.replace(at, from.size(), to);
  return der;
}

TEST_F(X509CertificateTest, MalformedDerIsRefused) {
  const std::string der = pki.Der("leaf");
  // UTCTime tag, length 13, then 2020-01-01. The literal is split because a hex escape takes every
  // hex digit that follows: joined, the year's digits would become part of \x0d. The row below
  // swaps in month 13, which keeps the length right and breaks only the time.
  const std::string utc =
      "\x17\x0d"
      "200101000000Z";
  // The last row claims 0x7fffffff content octets with only the leaf's remainder behind them, so
  // the declared length has to be checked against the input.
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"one octet", "\x30"},
      {"truncated", der.substr(0, der.size() - 10)},
      {"not a sequence", "\x31" + der.substr(1)},
      {"tbs not a sequence", Patch(der, der.substr(4, 1), "\x31")},
      {"time that does not convert", Patch(der, utc,
                                           "\x17\x0d"
                                           "201301000000Z")},
      {"only a tbs", "\x30\x03\x30\x01\x02"},
      {"huge declared length", std::string("\x30\x84\x7f\xff\xff\xff", 6) + der.substr(4)},
  };
  for (const auto& b : bad) EXPECT_FALSE(X509Certificate::FromBytes(Bytes(b.bytes))) << b.what;
}

// A Name from (attribute OID content as hex, string tag, value) RDNs.
struct Attr {
  std::string oidHex;
  // The ASN.1 string type: 0x0C UTF8String, 0x13 PrintableString, 0x14 TeletexString, 0x16
  // IA5String, 0x1E BMPString. It decides how the value's octets become text.
  uint8_t tag;
  std::string value;
};

std::string Tlv(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    // The long form with two length octets: 300 is written 82 01 2C. Content must stay below 65536
    // octets, the most that two octets can express.
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
  }
  return out + content;
}

std::string FromHexStr(const std::string& hex) {
  std::vector<uint8_t> b = testsupport::FromHex(hex);
  return std::string(b.begin(), b.end());
}

// Each inner vector becomes one SET, so two attributes in it form a multi-valued RDN. CN=x comes
// out as 30 0C 31 0A 30 08 06 03 55 04 03 0C 01 78; an empty list gives 30 00, a valid empty name.
std::string NameDer(const std::vector<std::vector<Attr>>& rdns) {
  std::string body;
  for (const auto& rdn : rdns) {
    std::string set;
    for (const Attr& a : rdn) set += Tlv(0x30, Tlv(0x06, FromHexStr(a.oidHex)) + Tlv(a.tag, a.value));
    body += Tlv(0x31, set);
  }
  return Tlv(0x30, body);
}

CountedPtr<ASN1> NameNode(const std::vector<std::vector<Attr>>& rdns) {
  return ASN1::From(Bytes(NameDer(rdns)), true);
}

const char kCN[] = "550403";
const char kO[] = "55040a";
const char kC[] = "550406";

std::wstring Render(const std::vector<std::vector<Attr>>& rdns, bool reverse = false) {
  CountedPtr<ASN1> n = NameNode(rdns);
  if (!n) return L"<no parse>";
  wchar_t* text = nullptr;
  if (!X501::ASN1ToString(*n, text, reverse)) return L"<failed>";
  // Parse failure, conversion failure and a null text each get a marker of their own, so none of
  // them passes for the empty text that an empty name renders to.
  std::wstring s = text ? text : L"<null>";
  // The text is allocated by ASN1ToString and belongs to the caller, who releases it with free.
  std::free(text);
  return s;
}

TEST(X501Test, RenderingTable) {
  // The length is given because the first octet is zero and would end the literal. BMPString holds
  // two octets per character, high one first: 04 14 is U+0414.
  const std::string bmp("\x00\x48\x00\xe9\x04\x14", 6);  // "Hé" and a Cyrillic letter
  // Separators, outer spaces and an empty UTF-8 value bring quotes, and a quote is not needed for
  // an empty BMPString. An attribute type without a short name shows as OID.Unknown, and
  // attributes sharing an RDN are joined by a comma like separate ones.
  const struct {
    std::vector<std::vector<Attr>> name;
    const wchar_t* text;
  } rows[] = {
      {{{{kC, 0x13, "DE"}}, {{kO, 0x0C, "Mivra"}}, {{kCN, 0x0C, "x"}}}, L"C=DE, O=Mivra, CN=x"},
      {{{{kCN, 0x0C, "a,b"}}}, L"CN=\"a,b\""},
      {{{{kCN, 0x0C, " lead"}}}, L"CN=\" lead\""},
      {{{{kCN, 0x0C, "trail "}}}, L"CN=\"trail \""},
      {{{{kCN, 0x0C, "a+b;c<d>\\"}}}, L"CN=\"a+b;c<d>\\\""},
      {{{{kCN, 0x0C, ""}}}, L"CN=\"\""},
      {{{{kCN, 0x1E, bmp}}}, L"CN=H\u00e9\u0414"},
      {{{{kCN, 0x1E, ""}}}, L"CN="},
      {{{{kCN, 0x14, "teletex"}}}, L"CN=teletex"},
      {{{{kCN, 0x0C, "caf\xc3\xa9"}}}, L"CN=caf\u00e9"},
      {{{{"2a864886f70d010901", 0x16, "a@b"}}}, L"E=a@b"},
      {{{{"0992268993f22c640119", 0x16, "example"}}}, L"DC=example"},
      {{{{"2b0601040182370101", 0x0C, "v"}}}, L"OID.Unknown=v"},
      {{{{kCN, 0x0C, "x"}, {kO, 0x0C, "y"}}}, L"CN=x, O=y"},
      {{}, L""},
  };
  for (const auto& r : rows) EXPECT_EQ(std::wstring(r.text), Render(r.name));
  // The last argument turns the order of the RDNs round, so the country encoded first is written
  // last.
  EXPECT_EQ(L"CN=x, C=DE", Render({{{kC, 0x13, "DE"}}, {{kCN, 0x0C, "x"}}}, true));
  // A value that does not convert (odd-length BMPString, invalid UTF-8)
  // leaves the text as far as it got.
  EXPECT_EQ(L"CN=", Render({{{kCN, 0x1E, std::string("\x00\x41\x00", 3)}}}));
  // Pairs before the bad one stay whole, and the bad one keeps its type and equals sign. The call
  // still reports success, so a caller cannot tell from the result that the text is short.
  EXPECT_EQ(L"O=y, CN=", Render({{{kO, 0x0C, "y"}}, {{kCN, 0x0C, "\xff\xfe"}}}));
}

TEST(X501Test, LongNamesAreCutNotRefused) {
  std::vector<std::vector<Attr>> rdns;
  for (int i = 0; i < 60; ++i) rdns.push_back({{kCN, 0x0C, std::string(100, 'a' + i % 26)}});
  // Each RDN takes 105 characters with "CN=" and the separator, so the full text would be 60 * 105
  // - 2 = 6298. It is cut below 4096, close to the limit.
  std::wstring text = Render(rdns);
  EXPECT_LT(text.size(), 4096u);
  EXPECT_GT(text.size(), 3900u);
  EXPECT_EQ(0u, text.find(L"CN=aaaa"));
}

int Compare(const std::vector<std::vector<Attr>>& rdns,
            std::vector<std::pair<const wchar_t*, const wchar_t*>> p) {
  CountedPtr<ASN1> n = NameNode(rdns);
  // The struct already contains one pair and p.size() more are added, so there is room even when p
  // is empty. The pairs run on past the declared array of one, up to count.
  std::vector<unsigned char> block(sizeof(X501NameValuePairs<1>) +
                                   p.size() * sizeof(X501NameValuePairs<1>::Pair));
  auto* pairs = reinterpret_cast<X501NameValuePairs<1>*>(block.data());
  pairs->count = static_cast<uint32_t>(p.size());
  for (size_t i = 0; i < p.size(); ++i) pairs->pairs[i] = {p[i].first, p[i].second};
  return X501::TextualCompare(*n, pairs);
}

TEST(X501Test, TextualCompareCodes) {
  const std::vector<std::vector<Attr>> cnO = {{{kCN, 0x0C, "x"}}, {{kO, 0x0C, "y"}}};
  // 6 means that all pairs asked for were found but the name has more, here O=y; 7 means that
  // nothing is left over on either side.
  EXPECT_EQ(6, Compare(cnO, {{L"CN", L"x"}}));
  EXPECT_EQ(7, Compare(cnO, {{L"CN", L"x"}, {L"O", L"y"}}));
  EXPECT_EQ(4, Compare(cnO, {{L"CN", L"z"}}));
  // One pair that is not met gives 4, even though the CN before it matched.
  EXPECT_EQ(4, Compare(cnO, {{L"CN", L"x"}, {L"OU", L"y"}}));
  // An empty side, whether the name or the list, gives 1 and so does not count as a match of
  // nothing with nothing asked.
  EXPECT_EQ(1, Compare({}, {{L"CN", L"x"}}));
  EXPECT_EQ(1, Compare(cnO, {}));
  // Types outside the table compare by their dotted OID; values unquoted.
  EXPECT_EQ(7, Compare({{{"2b0601040182370101", 0x0C, "a,b"}}}, {{L"1.3.6.1.4.1.311.1.1", L"a,b"}}));
  // A value with an embedded NUL never equals the shorter value.
  EXPECT_EQ(4, Compare({{{kCN, 0x0C, std::string("good\0.evil", 10)}}}, {{L"CN", L"good"}}));
  EXPECT_EQ(4, Compare({{{kCN, 0x1E, std::string("\x00g\x00\x00\x00x", 6)}}}, {{L"CN", L"g"}}));

  int32_t index = 0;
  std::vector<unsigned char> block(sizeof(X501NameValuePairs<1>) + sizeof(X501NameValuePairs<1>::Pair));
  auto* pairs = reinterpret_cast<X501NameValuePairs<1>*>(block.data());
  pairs->count = 2;
  pairs->pairs[0] = {L"CN", L"x"};
  pairs->pairs[1] = {L"O", L"y"};
  // The index is the position of the type in the list, here 1 for O. For a type that is not in the
  // list the result is 0 and the index becomes -1.
  EXPECT_EQ(7, X501::TextualCompareNameValue(pairs, L"O", L"y", &index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(4, X501::TextualCompareNameValue(pairs, L"CN", L"z", &index));
  EXPECT_EQ(0, X501::TextualCompareNameValue(pairs, L"L", L"z", &index));
  EXPECT_EQ(-1, index);
}

TEST_F(X509CertificateTest, SubjectMatchModes) {
  CountedPtr<X509Certificate> root = pki.Cert("root");
  // Without a context there is nothing to compare, which has its own answer, 3; below, 2 is a
  // match and 1 is none.
  EXPECT_EQ(3u, root->EvaluateSubjectMatch(nullptr));

  const std::string subject = Str(root->Subject().GetBytes());
  const std::string other = Str(pki.Cert("inter")->Subject().GetBytes());
  // Mode 1 compares the subject's encoding with each blob up to count. The root's subject is
  // second, so lowering count to 1 hides it and the match is gone.
  DataBlobArray<2> blobs{};
  blobs.count = 2;
  blobs.blobs[0] = {reinterpret_cast<const uint8_t*>(other.data()), other.size()};
  blobs.blobs[1] = {reinterpret_cast<const uint8_t*>(subject.data()), subject.size()};
  X509SubjectCompareContext octets{1, &blobs};
  EXPECT_EQ(2u, root->EvaluateSubjectMatch(&octets));
  blobs.count = 1;
  EXPECT_EQ(1u, root->EvaluateSubjectMatch(&octets));

  X501NameValuePairs<3> pairs{};
  pairs.count = 2;
  pairs.pairs[0] = {L"CN", L"Test Root"};
  pairs.pairs[1] = {L"O", L"Mivra Test"};
  // The contexts only point at pairs, so later changes to its count and entries are seen by all
  // three. A mode that is not known, such as 9, is no match.
  X509SubjectCompareContext subset{3, &pairs}, exact{2, &pairs}, other_mode{9, &pairs};
  EXPECT_EQ(2u, root->EvaluateSubjectMatch(&subset));
  EXPECT_EQ(1u, root->EvaluateSubjectMatch(&exact));  // C=DE is an extra attribute
  EXPECT_EQ(1u, root->EvaluateSubjectMatch(&other_mode));
  pairs.count = 3;
  pairs.pairs[2] = {L"C", L"DE"};
  EXPECT_EQ(2u, root->EvaluateSubjectMatch(&exact));
  pairs.pairs[2] = {L"C", L"FR"};
  // In subset mode extra attributes of the name are allowed, but every pair asked for must hold:
  // C=FR spoils the two that match.
  EXPECT_EQ(1u, root->EvaluateSubjectMatch(&subset));

  EXPECT_STREQ(L"C=DE, O=Mivra Test, CN=Test Root", root->SubjectName());
  EXPECT_STREQ(L"O=Mivra Test, CN=Test Intermediate", pki.Cert("leaf")->IssuerName());
  X509Certificate copy(*root);
  EXPECT_STREQ(root->SubjectName(), copy.SubjectName());
  // This compares the pointers: the copy has a text buffer of its own, so either certificate can
  // go away first.
  EXPECT_NE(root->SubjectName(), copy.SubjectName());
}

TEST_F(X509CertificateTest, CollectionIssuerSerialLookupBeforeAndAfterSort) {
  X509CertificateCollection c;
  const char* names[] = {"leaf", "inter", "root", "leaf_direct", "loop_a", "leaf_sha1", "plain_root"};
  for (const char* n : names) {
    int64_t index = -2;
    ASSERT_TRUE(c.Add(pki.Cert(n), &index));
    // Add reports the position of the new entry. The start value -2 is no position, so a call that
    // wrote nothing would be noticed.
    EXPECT_EQ(c.Count() - 1, index);
  }
  // The first pass searches the unsorted collection and sorts it at its end; the second repeats
  // the same lookups on the sorted one, where a different search may be used but the answers must
  // be equal.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "sorted" : "unsorted");
    EXPECT_EQ(pass == 0, c.IsUnsorted());
    for (const char* n : names) EXPECT_TRUE(c.ExistWithIssuerSerial(pki.Cert(n))) << n;
    // Same issuer and serial number as the root: found, though another certificate.
    EXPECT_TRUE(c.ExistWithIssuerSerial(pki.Cert("root_lookalike")));
    // Issued by the same intermediate as two members of the collection, so a lookup that looked at
    // the issuer alone would find it.
    EXPECT_FALSE(c.ExistWithIssuerSerial(pki.Cert("leaf_md5")));
    EXPECT_FALSE(c.ExistWithIssuerSerial(pki.Cert("root_other")));
    c.Sort();
  }
  for (int64_t i = 1; i < c.Count(); ++i)
    EXPECT_LE(X509Certificate::CompareIssuerSerial_q(c.GetAt(i - 1).get(), c.GetAt(i).get()), 0);
  X509CertificateCollection copy(c);
  EXPECT_EQ(c.Count(), copy.Count());
  EXPECT_TRUE(copy.GetAt(0) == c.GetAt(0));
  EXPECT_TRUE(pki.Cert("root")->CompareIssuerSerial(pki.Cert("root_lookalike").get()));
  EXPECT_TRUE(pki.Cert("root")->CompareSubjectSerial(pki.Cert("root_lookalike").get()));
  EXPECT_FALSE(pki.Cert("leaf")->CompareIssuerSerial(pki.Cert("leaf_direct").get()));
}

}  // namespace
