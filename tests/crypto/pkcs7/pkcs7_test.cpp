// PKCS#7 signed data: parsing, the first signer's signature and attribute
// checks, and the signer's chain. The signed messages are made by OpenSSL's
// cms command at test time, edited by a python3 script where a row needs a
// broken or hostile form, and each row is also judged by `openssl cms
// -verify`.
#include "crypto/pkcs7/pkcs7.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/os/qir_time.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::FixtureDir;
using testsupport::RunOrFail;
using testsupport::ShellQuote;

const char kData[] = "1.2.840.113549.1.7.1";
const char kMessage[] = "signed message for the signed-data tests";

ByteArray Bytes(const std::string& s) {
  ByteArray out;
  if (!s.empty()) out.CopyData(static_cast<long>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return out;
}

struct Keys {
  std::string dir;
  std::string root, rootKey, signer, signerKey, twin, twinKey, other, otherKey, message;
  std::string longMessage;  // streamed in several segments
};

class Pkcs7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool made = false;
    if (!made) {
      made = true;
      MakeKeys();
    }
    ASSERT_FALSE(HasFailure());
  }

  // Made once, by the first test of the process; a failure here fails that
  // test (a failing suite set-up would only mark the tests skipped).
  static void MakeKeys() {
    static FixtureDir dir("keys");
    k.dir = dir.path();
    auto q = [](const std::string& s) { return ShellQuote(s); };
    auto file = [&](const std::string& n) { return dir.file(n); };
    k.root = file("root.pem");
    k.rootKey = file("root.key");
    RunOrFail("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + q(k.rootKey) + " -out " + q(k.root) +
              " -subj /CN=Signed-Data-Test-Root -days 3650 -addext basicConstraints=critical,CA:true"
              " -addext keyUsage=keyCertSign 2>/dev/null");
    testsupport::WriteFile(file("leaf.ext"), "basicConstraints=CA:false\nsubjectKeyIdentifier=hash\n");
    // The signer and its twin: same issuer and serial number, other key.
    for (auto [cert, key] : {std::pair{&k.signer, &k.signerKey}, std::pair{&k.twin, &k.twinKey}}) {
      const std::string name = cert == &k.signer ? "signer" : "twin";
      *cert = file(name + ".pem");
      *key = file(name + ".key");
      RunOrFail("openssl req -new -newkey rsa:2048 -nodes -keyout " + q(*key) + " -out " +
                q(file(name + ".csr")) + " -subj /CN=Signed-Data-Test-Signer 2>/dev/null");
      RunOrFail("openssl x509 -req -in " + q(file(name + ".csr")) + " -CA " + q(k.root) + " -CAkey " +
                q(k.rootKey) + " -set_serial 4242 -days 3650 -extfile " + q(file("leaf.ext")) + " -out " +
                q(*cert) + " 2>/dev/null");
      RunOrFail("openssl x509 -in " + q(*cert) + " -outform DER -out " + q(*cert + ".der"));
    }
    k.other = file("other.pem");
    k.otherKey = file("other.key");
    RunOrFail("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + q(k.otherKey) + " -out " + q(k.other) +
              " -subj /CN=Signed-Data-Other-Root -days 3650 2>/dev/null");
    k.message = file("message.txt");
    testsupport::WriteFile(k.message, kMessage);
    k.longMessage = file("long.txt");
    std::string text;
    while (text.size() < 10000) text += std::string(kMessage) + " " + std::to_string(text.size()) + "\n";
    testsupport::WriteFile(k.longMessage, text);
  }

  // openssl cms -sign of the message with the given options.
  static std::string Sign(const FixtureDir& dir, const std::string& name, const std::string& options) {
    const std::string out = dir.file(name + ".p7");
    RunOrFail("openssl cms -sign -binary -in " + ShellQuote(k.message) + " -signer " + ShellQuote(k.signer) +
              " -inkey " + ShellQuote(k.signerKey) + " " + options + " -outform DER -out " + ShellQuote(out));
    return out;
  }
  static std::string Edit(const std::string& in, const std::string& edits) {
    const std::string out = in + ".edited";
    RunOrFail(testsupport::PythonTool("crypto/tools/cms_edit.py") + " " + ShellQuote(in) + " " +
              ShellQuote(out) + " " + edits);
    return out;
  }
  static bool OpensslVerifies(const std::string& file, bool detached) {
    return testsupport::Run("openssl cms -verify -binary -purpose any -CAfile " + ShellQuote(k.root) +
                            " -inform DER -in " + ShellQuote(file) +
                            (detached ? " -content " + ShellQuote(k.message) : std::string()) +
                            " -out /dev/null 2>/dev/null") == 0;
  }
  static CountedPtr<CPKCS7::SignedData> Load(const std::string& file) {
    CountedPtr<CPKCS7::ContentInfo> ci = CPKCS7::ContentInfo::FromBytes(
        Bytes(testsupport::ReadFileOrEmpty(file)), false);
    if (!ci) return CountedPtr<CPKCS7::SignedData>();
    return CPKCS7::SignedData::FromBytes(ci->Content(), true);
  }

  static Keys k;
};
Keys Pkcs7Test::k;

TEST_F(Pkcs7Test, SignatureRowsAgreeWithOpenssl) {
  struct Row {
    const char* name;
    std::string sign;   // options of openssl cms -sign
    std::string edits;  // cms_edit.py edits, or empty
    bool tamper;        // one octet of the content changed
    QirVerifyTrustResult expected;
    bool openssl;  // what openssl cms -verify says
  } rows[] = {
      {"sha256_attributes", "-nodetach -md sha256", "", false, 0, true},
      {"sha1_attributes", "-nodetach -md sha1", "", false, 0, true},
      {"sha512_attributes", "-nodetach -md sha512", "", false, 0, true},
      {"no_attributes", "-nodetach -noattr -md sha256", "", false, 0, true},
      {"no_attributes_sha1", "-nodetach -noattr -md sha1", "", false, 0, true},
      {"detached", "-md sha256", "", false, 0, true},
      {"streamed_ber", "-nodetach -stream -md sha256", "", false, 0, true},
      {"streamed_ber_tampered", "-nodetach -stream -md sha256", "", true, QIR_VT_DIGEST_MISMATCH, false},
      {"streamed_no_attributes", "-nodetach -stream -noattr -md sha256", "", false, 0, true},
      {"streamed_no_attributes_tampered", "-nodetach -stream -noattr -md sha256", "", true,
       QIR_VT_NO_MATCHING_SIGNER, false},
      // Content of 10000 octets, streamed in segments of 4096.
      {"streamed_segments", "-nodetach -stream -md sha256 -in " + k.longMessage, "", false, 0, true},
      {"streamed_segments_tampered", "-nodetach -stream -md sha256 -in " + k.longMessage, "", true,
       QIR_VT_DIGEST_MISMATCH, false},
      // Content that is there but holds nothing to digest is no detached message.
      {"empty_content_element", "-nodetach", "empty-econtent", false, QIR_VT_MALFORMED_SIGNED_DATA, false},
      // Signer named by subject key identifier: no certificate matches here.
      {"keyid", "-nodetach -keyid", "", false, QIR_VT_NO_MATCHING_SIGNER, true},
      // This check asks for plain data; openssl does not look at the type.
      {"other_content_type", "-nodetach -econtent_type 1.2.3.4", "", false, QIR_VT_CONTENT_TYPE_MISMATCH,
       true},
      // A digest OID without a digest class of ours.
      {"sha224_unmapped", "-nodetach -md sha224", "", false, QIR_VT_MALFORMED_SIGNED_DATA, true},
      {"tampered", "-nodetach -md sha256", "", true, QIR_VT_DIGEST_MISMATCH, false},
      {"tampered_no_attributes", "-nodetach -noattr", "", true, QIR_VT_NO_MATCHING_SIGNER, false},
      {"no_certificates", "-nodetach -nocerts", "", false, QIR_VT_NO_MATCHING_SIGNER, false},
      {"no_content_type", "-nodetach", "drop-attr 1.2.840.113549.1.9.3", false,
       QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE, false},
      {"no_message_digest", "-nodetach", "drop-attr 1.2.840.113549.1.9.4", false,
       QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE, false},
      {"attribute_without_oid_first", "-nodetach", "bad-attr-first", false, QIR_VT_MALFORMED_SIGNED_DATA,
       false},
      {"digest_not_octets", "-nodetach", "digest-not-octets", false, QIR_VT_MALFORMED_SIGNED_DATA, false},
      {"attributes_reordered", "-nodetach", "swap-attrs", false, QIR_VT_NO_MATCHING_SIGNER, false},
      // A twin with the signer's issuer and serial but another key, after and
      // before the signer: every candidate is tried (openssl takes the first).
      {"twin_certificate_after", "-nodetach -certfile " + k.twin, "certs-first " + k.signer + ".der", false,
       0, true},
      {"twin_certificate_first", "-nodetach -certfile " + k.twin, "certs-first " + k.twin + ".der", false, 0,
       false},
      // Only the first signer counts (openssl checks every one).
      {"second_signer_broken", "-nodetach -signer " + k.other + " -inkey " + k.otherKey, "corrupt-sig 1",
       false, 0, false},
      {"first_signer_broken", "-nodetach -signer " + k.other + " -inkey " + k.otherKey, "corrupt-sig 0",
       false, QIR_VT_NO_MATCHING_SIGNER, false},
  };
  FixtureDir dir("rows");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string file = Sign(dir, row.name, row.sign);
    if (!row.edits.empty()) file = Edit(file, row.edits);
    if (row.tamper) {
      std::string bytes = testsupport::ReadFileOrEmpty(file);
      const size_t at = bytes.find("message");
      ASSERT_NE(std::string::npos, at);
      bytes[at] = 'M';
      testsupport::WriteFile(file, bytes);
    }
    const bool detached = row.sign.find("-nodetach") == std::string::npos;
    EXPECT_EQ(row.openssl, OpensslVerifies(file, detached));
    CountedPtr<CPKCS7::SignedData> sd = Load(file);
    ASSERT_TRUE(sd);
    EXPECT_EQ(row.expected, sd->VerifySignature(kData));
    EXPECT_EQ(row.expected == 0, static_cast<bool>(sd->SignerCertificate()));
    if (row.expected == 0 && sd->SignerCertificate() && row.sign.find("-signer") == std::string::npos) {
      // The signer certificate is the signer's, not its twin.
      ByteArray raw;
      ASSERT_TRUE(sd->SignerCertificate()->GetRawCertData(raw));
      std::string der = RunOrFail("openssl x509 -in " + ShellQuote(k.signer) + " -outform DER");
      EXPECT_EQ(der, std::string(reinterpret_cast<const char*>(raw.GetData()), raw.Length()));
    }
  }
}

TEST_F(Pkcs7Test, AccessorsOfAParsedSignedData) {
  FixtureDir dir("parsed");
  CountedPtr<CPKCS7::SignedData> sd = Load(Sign(dir, "plain", "-nodetach -md sha256 -certfile " + k.root));
  ASSERT_TRUE(sd);
  EXPECT_EQ(1, sd->Version());
  EXPECT_TRUE(sd->HasAuthenticatedAttributes());
  ASSERT_TRUE(sd->GetContentInfo());
  EXPECT_TRUE(sd->GetContentInfo()->ContentType().Equal(kData));
  EXPECT_EQ(2, sd->Certificates()->Count());
  CountedPtr<CPKCS7::SignerInfo> si = sd->GetSignerInfo();
  ASSERT_TRUE(si);
  EXPECT_EQ(1, si->Version());
  EXPECT_TRUE(si->HashName().Equal("2.16.840.1.101.3.4.2.1"));
  HashAlgorithm::HashAlgorithmType type;
  ASSERT_TRUE(si->GetHashType(type));
  EXPECT_EQ(HashAlgorithm::SHA256, type);
  EXPECT_EQ(std::string("\x10\x92", 2),
            std::string(reinterpret_cast<const char*>(si->SerialNumber().GetData()), 2));
  ASSERT_NE(nullptr, si->IssuerName());
  EXPECT_NE(std::wstring::npos, std::wstring(si->IssuerName()).find(L"Signed-Data-Test-Root"));
  EXPECT_EQ(256, si->Signature().Length());
  EXPECT_GE(si->AuthenticatedAttributes().GetSize(), 3);  // content type, signing time, digest (and more)

  // The attribute bytes the signature covers begin with the SET OF tag.
  ByteArray attrs;
  ASSERT_TRUE(si->GetAuthAttributesForVerification(attrs));
  EXPECT_EQ(0x31, attrs[0]);

  // The content's digest over its value octets only, checked with openssl dgst.
  CountedPtr<HashAlgorithm> sha = HashAlgorithm::Create(HashAlgorithm::SHA256);
  ByteArray digest;
  ASSERT_TRUE(sd->CalcContentDigest(digest, sha.get(), nullptr));
  const std::string expected = RunOrFail("openssl dgst -sha256 -r " + ShellQuote(k.message));
  EXPECT_EQ(expected.substr(0, 64), testsupport::Hex(digest.GetData(), digest.Length()));
  const unsigned char octets = 0x04, other = 0x24;
  EXPECT_TRUE(sd->CalcContentDigest(digest, sha.get(), &octets));
  EXPECT_FALSE(sd->CalcContentDigest(digest, sha.get(), &other));
  EXPECT_EQ(QIR_VT_OK, si->IsMessageDigestInAuthAttributes(digest));
  EXPECT_EQ(QIR_VT_OK, si->IsContentTypeInAuthAttributes(kData));
  EXPECT_EQ(QIR_VT_CONTENT_TYPE_MISMATCH, si->IsContentTypeInAuthAttributes("1.2.3"));
  ASN1 attr;
  EXPECT_EQ(QIR_VT_MISSING_AUTHENTICATED_ATTRIBUTE, si->GetAttributeFromAuthAttributes("1.2.3.4", attr));
}

TEST_F(Pkcs7Test, EmbeddedContentBounds) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    std::string value;
  } cases[] = {
      {"plain",
       std::string("\xA0\x05\x04\x03"
                   "abc",
                   7),
       true, "abc"},
      {"long_form",
       std::string("\xA0\x81\x05\x04\x03"
                   "abc",
                   8),
       true, "abc"},
      {"not_context_0",
       std::string("\xA1\x05\x04\x03"
                   "abc",
                   7),
       false, ""},
      {"outer_zero",
       std::string("\xA0\x00\x04\x03"
                   "abc",
                   7),
       false, ""},
      {"outer_not_below_size",
       std::string("\xA0\x07\x04\x03"
                   "abc",
                   7),
       false, ""},
      {"inner_overruns",
       std::string("\xA0\x05\x04\x09"
                   "abc",
                   7),
       false, ""},
      {"inner_length_cut", std::string("\xA0\x03\x04\x84\x01", 5), false, ""},
      {"only_header", std::string("\xA0\x01", 2), false, ""},
      // Indefinite lengths read as 128: beyond these bytes, so no content.
      {"indefinite",
       std::string("\xA0\x80\x04\x80"
                   "abc\0\0\0\0",
                   11),
       false, ""},
      {"one_byte", std::string("\xA0", 1), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    const ByteArray bytes = Bytes(c.bytes);
    ASSERT_EQ(c.found, CPKCS7::SignedData::GetEmbededContentData(bytes, &data, &length, nullptr));
    if (c.found) EXPECT_EQ(c.value, std::string(reinterpret_cast<const char*>(data), length));
  }
}

TEST_F(Pkcs7Test, StructureErrorsGiveAnEmptyPointer) {
  FixtureDir dir("structure");
  const std::string good = testsupport::ReadFileOrEmpty(Sign(dir, "good", "-nodetach"));
  ASSERT_TRUE(CPKCS7::ContentInfo::FromBytes(Bytes(good), false));
  // ContentInfo: child 1 not [0]; three children; no OID first.
  EXPECT_FALSE(CPKCS7::ContentInfo::FromBytes(Bytes(std::string("\x30\x05\x06\x01\x2a\xa1\x00", 7)), false));
  EXPECT_FALSE(
      CPKCS7::ContentInfo::FromBytes(Bytes(std::string("\x30\x07\x06\x01\x2a\xa0\x00\x05\x00", 9)), false));
  EXPECT_FALSE(CPKCS7::ContentInfo::FromBytes(Bytes(std::string("\x30\x02\x05\x00", 4)), false));
  CountedPtr<CPKCS7::ContentInfo> bare = CPKCS7::ContentInfo::FromBytes(
      Bytes(std::string("\x30\x03\x06\x01\x2a", 5)), false);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->Content().IsEmpty());

  // SignedData: fewer than four elements; a version that is no INTEGER.
  EXPECT_FALSE(CPKCS7::SignedData::FromBytes(
      Bytes(std::string("\xA0\x08\x30\x06\x02\x01\x01\x31\x00\x30\x00", 11)), true));
  EXPECT_FALSE(CPKCS7::SignedData::FromBytes(
      Bytes(std::string("\xA0\x0a\x30\x08\x04\x01\x01\x31\x00\x30\x00\x31\x00", 13)), true));
  EXPECT_FALSE(CPKCS7::SignedData::FromBytes(Bytes(std::string("\xA0\x00", 2)), true));
  // Four elements, no signer: parses, and has nothing to verify.
  CountedPtr<CPKCS7::SignedData> empty = CPKCS7::SignedData::FromBytes(
      Bytes(std::string("\xA0\x0b\x30\x09\x02\x01\x01\x31\x00\x30\x00\x31\x00", 13)), true);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->GetSignerInfo());
  EXPECT_EQ(QIR_VT_MALFORMED_SIGNED_DATA, empty->VerifySignature(kData));

  // A certificate set with a non-SEQUENCE member skips it; a SEQUENCE that
  // is no certificate fails the whole parse.
  const std::string cert = RunOrFail("openssl x509 -in " + ShellQuote(k.root) + " -outform DER");
  auto withCerts = [&](const std::string& members) {
    std::string set = std::string("\xA0", 1) + static_cast<char>(0x82) +
                      static_cast<char>(members.size() >> 8) + static_cast<char>(members.size() & 0xff) +
                      members;
    std::string body = std::string("\x02\x01\x01\x31\x00\x30\x03\x06\x01\x2a", 10) + set +
                       std::string("\x31\x00", 2);
    std::string seq = std::string("\x30\x82", 2) + static_cast<char>(body.size() >> 8) +
                      static_cast<char>(body.size() & 0xff) + body;
    std::string wrap = std::string("\xA0\x82", 2) + static_cast<char>(seq.size() >> 8) +
                       static_cast<char>(seq.size() & 0xff) + seq;
    return CPKCS7::SignedData::FromBytes(Bytes(wrap), true);
  };
  CountedPtr<CPKCS7::SignedData> skipped = withCerts(std::string("\x02\x01\x05", 3) + cert);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(1, skipped->Certificates()->Count());
  EXPECT_FALSE(withCerts(cert + std::string("\x30\x03\x02\x01\x05", 5)));
}

TEST_F(Pkcs7Test, SignerChainOnAVerifyTrustHandle) {
  FixtureDir dir("chain");
  // The signing certificate chains to the test root only when the root is
  // the handle's maker root.
  ASSERT_EQ(0,
            setenv("MIVRA_TRUST_MAKER_ROOT",
                   RunOrFail("openssl x509 -in " + ShellQuote(k.root) + " -outform DER | base64 -w0").c_str(),
                   1));
  _qir_authenticode_t_* maker = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs);
  _qir_authenticode_t_* none = QirVerifyTrustInit(nullptr, nullptr, QVTInit_NoBuiltInCertificates);
  unsetenv("MIVRA_TRUST_MAKER_ROOT");
  ASSERT_NE(nullptr, maker);
  ASSERT_NE(nullptr, none);
  // Certificates made this second are not current yet (validity begins
  // after notBefore): the checks run a few seconds on.
  const int64_t now = qir_get_time() + 5;

  CountedPtr<CPKCS7::SignedData> sd = Load(Sign(dir, "signed", "-nodetach"));
  ASSERT_TRUE(sd);
  EXPECT_EQ(QIR_VT_OK, sd->VerifySignatureAndCertificate(maker, now, 0x47, kData));
  EXPECT_TRUE(sd->IsChainValid());
  ASSERT_TRUE(sd->Chain());
  EXPECT_EQ(0u, sd->Chain()->GetStatus());
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, sd->VerifySignatureAndCertificate(none, now, 0x47, kData));
  EXPECT_FALSE(sd->IsChainValid());
  EXPECT_EQ(0x10000u, sd->Chain()->GetStatus());
  // The signer's certificate is expired at a time 20 years on.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID,
            sd->VerifySignatureAndCertificate(maker, now + 20LL * 365 * 86400, 0x47, kData));
  // A signature that does not verify ends before any chain is built.
  CountedPtr<CPKCS7::SignedData> other = Load(Sign(dir, "other", "-nodetach -econtent_type 1.2.3.4"));
  ASSERT_TRUE(other);
  EXPECT_EQ(QIR_VT_CONTENT_TYPE_MISMATCH, other->VerifySignatureAndCertificate(maker, now, 0x47, kData));
  EXPECT_FALSE(other->Chain());

  QirVerifyTrustClose(maker);
  QirVerifyTrustClose(none);
}

}  // namespace
