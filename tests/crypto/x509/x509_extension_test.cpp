// X.509 extensions: the generic record, the collection, key identifiers,
// basic constraints, CRL distribution points and general names, and the
// extensions of certificates made by the test PKI.
#include "crypto/x509/x509_extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/x509/x509_certificate.h"
#include "testsupport/testsupport.h"
#include "x509/pki_fixture.h"

using testsupport::FromHex;
using testsupport::Hex;
using x509test::Bytes;

namespace {

// Joins easily with + to build longer encodings; the iterator range keeps zero bytes that a C
// string would cut off.
std::string Raw(const std::string& hex) {
  std::vector<uint8_t> b = FromHex(hex);
  return std::string(b.begin(), b.end());
}

// Writes the length as one byte, so content must stay below 128 bytes: from 0x80 on, DER reads
// that byte as the start of a long form. Tlv(0x04, Raw("0401aa")) gives 04 03 04 01 aa.
std::string Tlv(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
}

// Extension { OID, [critical], OCTET STRING { content } }.
std::string Ext(const std::string& oidHex, const std::string& contentHex, const std::string& critical = "") {
  // critical is a whole encoded element in hex, not a yes or no, so a test can put in odd BOOLEAN
  // forms; empty leaves the field out. Ext("551d13", "30030101ff") gives 30 0c, then 06 03 551d13
  // (5 bytes) and 04 05 30030101ff (7 bytes).
  return Tlv(0x30, Tlv(0x06, Raw(oidHex)) + Raw(critical) + Tlv(0x04, Raw(contentHex)));
}

// A null result means that either the ASN.1 decoder or the extension record refused the bytes; the
// caller cannot tell which.
CountedPtr<X509Extension> Parse(const std::string& der) {
  CountedPtr<ASN1> node = ASN1::From(Bytes(der), true);
  if (!node) return CountedPtr<X509Extension>();
  return X509Extension::FromASN1(*node);
}

std::string HexOf(const ByteArray& a) { return Hex(a.GetData(), static_cast<size_t>(a.Length())); }

TEST(X509ExtensionTest, GenericRecordAndCriticalFlag) {
  CountedPtr<X509Extension> e = Parse(Raw("300f0603551d130101ff040530030101ff"));
  ASSERT_TRUE(e);
  EXPECT_STREQ("2.5.29.19", e->GetOid().GetData());
  EXPECT_TRUE(e->Critical());
  EXPECT_EQ(1, e->Value().Count());
  BasicConstraintsExtension bc(*e);
  EXPECT_TRUE(bc.Decode());
  EXPECT_TRUE(bc.CertificateAuthority());
  // -1 stands for an absent path length: this value holds cA alone.
  EXPECT_EQ(-1, bc.PathLenConstraint());

  // Only 0xFF is TRUE; other BER forms of TRUE are not critical.
  for (const char* flag : {"010101", "010100", "0100"}) {
    // The flags are a BOOLEAN holding 01, one holding 00 and one with no content byte. None of
    // them makes the record fail; the flag just reads as false.
    CountedPtr<X509Extension> x = Parse(Ext("551d13", "30030101ff", flag));
    ASSERT_TRUE(x) << flag;
    EXPECT_FALSE(x->Critical()) << flag;
  }
  const char* bad[] = {
      "3003020100",                // not an OID first
      "30050603551d13",            // no value
      "310a0603551d130403300101",  // not a SEQUENCE
      "300a0603551d1304033001",    // value content does not parse
  };
  for (const char* b : bad) EXPECT_FALSE(Parse(Raw(b))) << b;

  // An empty extnValue parses but cannot be copied.
  CountedPtr<X509Extension> empty = Parse(Raw("30070603551d0e0400"));
  ASSERT_TRUE(empty);
  X509Extension copy;
  // The refused copy leaves its target without an OID. A typed view built from the same record
  // cannot report this from its constructor, so its getter returns false instead.
  EXPECT_FALSE(copy.CopyFrom(*empty));
  EXPECT_TRUE(copy.GetOid().IsEmpty());
  SubjectKeyIdentifierExtension ski(*empty);
  ByteArray id;
  EXPECT_FALSE(ski.GetSubjectKeyIdentifier(id));
}

TEST(X509ExtensionTest, TypedDecodersTable) {
  // ok is the result of the typed class. For basic constraints keyId joins the flag and the path
  // length: 30060101ff020100 has cA TRUE and length 0, so "ca 0". A length without cA (3003020105)
  // is refused, while an explicit FALSE with length 3 decodes to "- 3". An authority key
  // identifier needs a [0] element, and four of them are refused.
  const struct {
    const char* oid;
    const char* content;
    bool ok;
    const char* keyId;  // key identifier, or ca/pathlen for basic constraints
  } rows[] = {
      {"551d13", "30060101ff020100", true, "ca 0"},
      {"551d13", "3000", false, "- -1"},
      {"551d13", "3003020105", false, "- -1"},
      {"551d13", "30030101ff", true, "ca -1"},
      {"551d13", "3006010100020103", true, "- 3"},
      {"551d23", "3006800401020304", true, "01020304"},
      {"551d23", "300a800401020304800205ff", true, "05ff"},  // the last [0] counts
      {"551d23", "3000", false, ""},
      {"551d23", "300c800101800102800103800104", false, ""},
      {"551d23", "3003810101", false, ""},
      {"551d0e", "0403aabbcc", true, "aabbcc"},
      {"551d0e", "3003020101", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.oid) + " " + r.content);
    CountedPtr<X509Extension> e = Parse(Ext(r.oid, r.content));
    const std::string oid = r.oid;
    if (oid == "551d13") {
      ASSERT_TRUE(e) << "a failed decode of the typed class does not fail the record";
      BasicConstraintsExtension bc(*e);
      EXPECT_EQ(r.ok, bc.Decode());
      // Checked after refused decodes too: they must leave the flag false and the length at -1,
      // not half-read values.
      EXPECT_EQ(std::string(r.keyId), std::string(bc.CertificateAuthority() ? "ca " : "- ") +
                                          std::to_string(bc.PathLenConstraint()));
      continue;
    }
    ASSERT_TRUE(e);
    ByteArray id;
    // The typed view is a temporary that is gone after this statement, while id is still read
    // below.
    bool got = oid == "551d23" ? AuthorityKeyIdentifierExtension(*e).GetKeyIdentifier(id)
                               : SubjectKeyIdentifierExtension(*e).GetSubjectKeyIdentifier(id);
    EXPECT_EQ(r.ok, got);
    if (got) EXPECT_EQ(r.keyId, HexOf(id));
  }
  // A typed view of another extension stays empty.
  CountedPtr<X509Extension> ski = Parse(Ext("551d0e", "0403aabbcc"));
  ByteArray id;
  EXPECT_FALSE(AuthorityKeyIdentifierExtension(*ski).GetKeyIdentifier(id));
}

TEST(X509ExtensionTest, DistributionPointsAndGeneralNames) {
  const std::string uri = "http://x.test/a";  // 15 characters
  const std::string name86 = "860f" + Hex(uri);
  // Wraps a name, given in hex, in fullName [0], distributionPoint [0] and a SEQUENCE. Two hex
  // digits make a byte, and each inner header adds 2. The 17 bytes of name86 give the lengths
  // 0x11, 0x13 and 0x15.
  auto point = [&](const std::string& inner) {
    return "30" + Hex(std::string(1, char(inner.size() / 2 + 4))) + "a0" +
           Hex(std::string(1, char(inner.size() / 2 + 2))) + "a0" +
           Hex(std::string(1, char(inner.size() / 2))) + inner;
  };
  // Four copies of the 23-byte point make 92 bytes, still within a one-byte length, so that list
  // is refused for its count and not for a broken encoding.
  auto points = [&](const std::vector<std::string>& ps) {
    std::string body;
    for (const auto& p : ps) body += p;
    return "30" + Hex(std::string(1, char(body.size() / 2))) + body;
  };
  const std::string one = point(name86);
  CountedPtr<X509Extension> e = Parse(Ext("551d1f", points({one})));
  ASSERT_TRUE(e);
  CRLDistributionPointsExtension dp(*e);
  // Read without a call to Decode first: callers of the getter need not decode themselves.
  ASSERT_EQ(1, dp.GetDistributionPoints().GetSize());
  const auto& names = dp.GetDistributionPoints().GetData()[0]->FullName().GetNames();
  ASSERT_EQ(1, names.GetSize());
  EXPECT_EQ(6, names.GetData()[0]->Type());
  EXPECT_STREQ(uri.c_str(), names.GetData()[0]->Value());

  // The lengths in these values add up and the record itself parses, so the refusal comes from
  // Decode. The last four change one tag each: a2 beside no a0, name tags 87 and a4, and a1 in
  // place of fullName's a0.
  const struct {
    const char* what;
    std::string value;
  } bad[] = {
      {"four points", points({one, one, one, one})},
      {"no point", "3000"},
      {"cRLIssuer element", points({"3004a2023000"})},
      {"iPAddress", points({point("87047f000001")})},
      {"directoryName", points({point("a4023000")})},
      {"nameRelativeToCRLIssuer", points({"3006a004a1023000"})},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    CountedPtr<X509Extension> x = Parse(Ext("551d1f", b.value));
    ASSERT_TRUE(x);
    CRLDistributionPointsExtension d(*x);
    EXPECT_FALSE(d.Decode());
  }
  // Three points are the limit; rfc822Name and dNSName names are read too.
  CountedPtr<X509Extension> three = Parse(
      Ext("551d1f", points({one, point("8103612062"), point("8206782e74657374")})));
  ASSERT_TRUE(three);
  CRLDistributionPointsExtension d3(*three);
  ASSERT_EQ(3, d3.GetDistributionPoints().GetSize());
  // Points keep their order: index 1 is the name with tag 0x81, index 2 the one with 0x82.
  EXPECT_EQ(1, d3.GetDistributionPoints().GetData()[1]->FullName().GetNames().GetData()[0]->Type());
  EXPECT_STREQ("x.test",
               d3.GetDistributionPoints().GetData()[2]->FullName().GetNames().GetData()[0]->Value());

  GeneralName g;
  EXPECT_FALSE(g.Parse(ASN1(0x86)));
  // The type is taken from the tag, 0x86 giving 6, even though the missing content makes Parse
  // fail.
  EXPECT_EQ(6, g.Type());
  const unsigned char nul[] = {'a', 0, 'b'};
  EXPECT_TRUE(g.Parse(ASN1(0x82, nul, 3)));
  // All three bytes are accepted, but read as a C string the value ends at the zero byte.
  EXPECT_STREQ("a", g.Value());
  EXPECT_FALSE(g.Parse(ASN1(0xA0)));
}

TEST(X509ExtensionTest, CollectionLookups) {
  // The subject key identifier occurs twice, with aa and bb, so the lookups below show that the
  // first match wins.
  const std::string ext = Ext("551d0e", "0401aa") + Ext("551d13", "30030101ff") + Ext("551d0e", "0401bb");
  CountedPtr<ASN1> node = ASN1::From(Bytes(Tlv(0x30, ext)), true);
  ASSERT_TRUE(node);
  CountedPtr<X509ExtensionCollection> c = X509ExtensionCollection::FromASN1(*node);
  ASSERT_TRUE(c);
  EXPECT_EQ(3, c->Count());
  EXPECT_EQ(0, c->IndexOf("2.5.29.14"));
  EXPECT_EQ(1, c->IndexOf("2.5.29.19"));
  EXPECT_EQ(-1, c->IndexOf("2.5.29.35"));
  EXPECT_EQ(-1, c->IndexOf(nullptr));
  EXPECT_FALSE((*c)["2.5.29.35"]);
  // An ASSERT, because the result of Get is dereferenced below.
  ASSERT_TRUE(c->Contains("2.5.29.14"));
  EXPECT_TRUE(c->Get("2.5.29.14") == (*c)["2.5.29.14"]);
  ByteArray id;
  EXPECT_TRUE(SubjectKeyIdentifierExtension(*c->Get("2.5.29.14")).GetSubjectKeyIdentifier(id));
  EXPECT_EQ("aa", HexOf(id));
  X509ExtensionCollection copy(*c);
  EXPECT_TRUE(copy.Get("2.5.29.19") == c->Get("2.5.29.19"));

  // One element that is not an extension fails the whole collection, although the three before it
  // are good.
  CountedPtr<ASN1> bad = ASN1::From(Bytes(Tlv(0x30, ext + Raw("3003020101"))), true);
  EXPECT_FALSE(X509ExtensionCollection::FromASN1(*bad));
  CountedPtr<ASN1> empty = ASN1::From(Bytes(Raw("3000")), true);
  ASSERT_TRUE(X509ExtensionCollection::FromASN1(*empty));
  EXPECT_FALSE(X509ExtensionCollection::FromASN1(ASN1(0x31)));
}

TEST(X509ExtensionTest, KeyIdentifiersOfTestCertificates) {
  const x509test::Pki& pki = x509test::Pki::Get();
  ASSERT_TRUE(pki.ok());
  CountedPtr<X509Certificate> leaf = pki.Cert("leaf"), inter = pki.Cert("inter");
  ByteArray akid, skid;
  ASSERT_TRUE(AuthorityKeyIdentifierExtension(*leaf->Extensions()->Get("2.5.29.35")).GetKeyIdentifier(akid));
  ASSERT_TRUE(
      SubjectKeyIdentifierExtension(*inter->Extensions()->Get("2.5.29.14")).GetSubjectKeyIdentifier(skid));
  // The leaf names its issuer's key by this identifier, so both certificates must give the same
  // bytes.
  EXPECT_EQ(HexOf(skid), HexOf(akid));
  BasicConstraintsExtension bc(*inter->Extensions()->Get("2.5.29.19"));
  EXPECT_TRUE(bc.Decode());
  EXPECT_TRUE(bc.CertificateAuthority());
  EXPECT_TRUE(inter->Extensions()->Get("2.5.29.19")->Critical());
  // A certificate without extensions gives a null collection, one that merely lacks an extension
  // gives a collection without it. Callers must test the pointer before a lookup.
  EXPECT_FALSE(pki.Cert("inter_v1")->Extensions());
  EXPECT_FALSE(pki.Cert("inter_nobc")->Extensions()->Contains("2.5.29.19"));
}

}  // namespace
