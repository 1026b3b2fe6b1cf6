// Fixture makers of the trust-list tests.
#include "trust_fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <vector>

namespace trustfixtures {

// Turns short descriptions into real DER by writing configuration text to files and running the
// openssl command on them. A trust list starts as text from TrustListConf, becomes DER in
// GenerateDer, and is wrapped in CMS by SignList with a certificate from MakeCert or MakePki. The
// steps share files whose paths derive from the directory and name given, so an issuer must be on
// disk before the certificates it signs, and reusing a name overwrites the earlier files.
ByteArray ToByteArray(const std::string& bytes) {
  ByteArray out;
  if (!bytes.empty())
    EXPECT_TRUE(
        out.CopyData(static_cast<long>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data())));
  return out;
}

std::string ToString(const ByteArray& bytes) {
  if (bytes.IsEmpty()) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), static_cast<size_t>(bytes.Length()));
}

std::string GenerateDer(const testsupport::FixtureDir& dir, const std::string& name,
                        const std::string& conf) {
  const std::string cnf = dir.file(name + ".cnf"), der = dir.file(name + ".der");
  EXPECT_TRUE(testsupport::WriteFile(cnf, conf));
  testsupport::RunOrFail("openssl asn1parse -noout -genconf " + testsupport::ShellQuote(cnf) + " -out " +
                         testsupport::ShellQuote(der));
  return testsupport::ReadFileOrEmpty(der);
}

std::string TrustListConf(const std::vector<std::string>& subjectHex, const std::string& algorithm,
                          bool wrapped, const std::string& nextUpdate) {
  std::string conf = wrapped ? "asn1=EXPLICIT:0,OCTWRAP,SEQUENCE:ctl\n" : "asn1=SEQUENCE:ctl\n";
  conf += "[ctl]\nusage=SEQUENCE:usage\nseq=INTEGER:1\nthis=UTCTIME:250101000000Z\n";
  // Entries become SEQUENCE fields in file order, so the optional one has to go in here, between
  // this and alg; the names left of the equals sign are mere labels.
  if (!nextUpdate.empty()) conf += "next=" + nextUpdate + "\n";
  conf +=
      "alg=SEQUENCE:alg\nsubjects=SEQUENCE:subjects\n"
      "[usage]\nu1=OID:1.3.6.1.5.5.7.3.1\n"
      "[alg]\no=OID:" +
      algorithm + "\nn=NULL\n[subjects]\n";
  // Two passes are needed because a section runs until the next header: two thumbprints first give
  // s0 and s1 under [subjects], then the sections [s0] and [s1]. With no thumbprints [subjects]
  // stays empty.
  for (size_t i = 0; i < subjectHex.size(); ++i)
    conf += "s" + std::to_string(i) + "=SEQUENCE:s" + std::to_string(i) + "\n";
  for (size_t i = 0; i < subjectHex.size(); ++i)
    conf += "[s" + std::to_string(i) + "]\nid=FORMAT:HEX,OCTETSTRING:" + subjectHex[i] +
            "\nattrs=SET:attrs\n";
  // An empty section shared by every subject, which encodes as an empty SET.
  conf += "[attrs]\n";
  return conf;
}

namespace {
// Subjects such as /O=Test Maker/CN=Test Maker Root contain spaces and would otherwise split into
// several arguments.
std::string Q(const std::string& s) { return testsupport::ShellQuote(s); }
}  // namespace

Cert MakeCert(const std::string& dir, const std::string& name, const std::string& subject, const Cert* issuer,
              bool ca, int days, const std::string& extraExtensions) {
  Cert c;
  c.pem = dir + "/" + name + ".pem";
  c.der = dir + "/" + name + ".der";
  c.key = dir + "/" + name + ".key";
  const std::string ext = dir + "/" + name + ".ext";
  const std::string base = ca ? "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n"
                                "subjectKeyIdentifier=hash\n"
                              : "basicConstraints=CA:false\nkeyUsage=digitalSignature,keyEncipherment\n"
                                "subjectKeyIdentifier=hash\n";
  testsupport::WriteFile(ext, base + extraExtensions);
  const std::string csr = dir + "/" + name + ".csr";
  // -nodes leaves the key unencrypted, so that later signing commands can read it without a
  // passphrase.
  testsupport::RunOrFail("openssl req -new -newkey rsa:2048 -nodes -keyout " + Q(c.key) + " -out " + Q(csr) +
                         " -subj " + Q(subject) + " 2>/dev/null");
  const std::string sign = issuer ? " -CA " + Q(issuer->pem) + " -CAkey " + Q(issuer->key)
                                  : " -signkey " + Q(c.key);
  const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>()(dir + name));
  // The digit 1 before the random bytes keeps the serial positive and non-zero whatever they are.
  testsupport::RunOrFail("openssl x509 -req -in " + Q(csr) + sign + " -set_serial 0x1" +
                         testsupport::Hex(testsupport::RandomBytes(8, seed)) + " -days " +
                         std::to_string(days) + " -extfile " + Q(ext) + " -out " + Q(c.pem) + " 2>/dev/null");
  testsupport::RunOrFail("openssl x509 -in " + Q(c.pem) + " -outform DER -out " + Q(c.der));
  std::string fp = testsupport::RunOrFail("openssl x509 -in " + Q(c.pem) + " -noout -fingerprint -sha1");
  std::string hex;
  // Starting after the equals sign skips the label, whose own letters include hex digits; AB:CD
  // then becomes abcd.
  for (size_t i = fp.find('=') + 1; i < fp.size(); ++i)
    if (isxdigit(static_cast<unsigned char>(fp[i]))) hex += static_cast<char>(tolower(fp[i]));
  c.sha1 = hex;
  return c;
}

Pki MakePki(const std::string& dir) {
  Pki p;
  p.root = MakeCert(dir, "maker-root", "/O=Test Maker/CN=Test Maker Root", nullptr, true);
  p.signer = MakeCert(dir, "list-signer", "/O=Test Maker/CN=Test Trust List Signer", &p.root, false);
  p.serverCa = MakeCert(dir, "server-ca", "/O=Test Server/CN=Test Server CA", nullptr, true);
  // The default of 3650 days is spelled out only because the extension argument comes after it.
  p.leaf = MakeCert(dir, "server-leaf", "/O=Test Server/CN=127.0.0.1", &p.serverCa, false, 3650,
                    "crlDistributionPoints=URI:http://127.0.0.1/crl/server-ca.crl\n");
  return p;
}

std::string SignList(const Cert& signer, const std::string& listDer, const std::vector<const Cert*>& extra,
                     const std::string& out, const std::string& contentType) {
  std::string certfile;
  if (!extra.empty()) {
    std::string pems;
    for (const Cert* c : extra) pems += testsupport::ReadFileOrEmpty(c->pem);
    certfile = out + ".certs.pem";
    testsupport::WriteFile(certfile, pems);
  }
  // -binary stops openssl from translating line endings, which would alter the DER; -nodetach
  // embeds the list in the result.
  testsupport::RunOrFail("openssl cms -sign -binary -nodetach -md sha256 -econtent_type " + contentType +
                         " -in " + Q(listDer) + " -signer " + Q(signer.pem) + " -inkey " + Q(signer.key) +
                         (certfile.empty() ? "" : " -certfile " + Q(certfile)) + " -outform DER -out " +
                         Q(out));
  return testsupport::ReadFileOrEmpty(out);
}

}  // namespace trustfixtures
