// Fixture makers of the trust-list tests.
#include "trust_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace trustfixtures {

ByteArray ToByteArray(const std::string& bytes) {
  ByteArray out;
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
                          bool wrapped) {
  std::string conf = wrapped ? "asn1=EXPLICIT:0,OCTWRAP,SEQUENCE:ctl\n" : "asn1=SEQUENCE:ctl\n";
  conf +=
      "[ctl]\nusage=SEQUENCE:usage\nseq=INTEGER:1\nthis=UTCTIME:250101000000Z\n"
      "alg=SEQUENCE:alg\nsubjects=SEQUENCE:subjects\n"
      "[usage]\nu1=OID:1.3.6.1.5.5.7.3.1\n"
      "[alg]\no=OID:" +
      algorithm + "\nn=NULL\n[subjects]\n";
  for (size_t i = 0; i < subjectHex.size(); ++i)
    conf += "s" + std::to_string(i) + "=SEQUENCE:s" + std::to_string(i) + "\n";
  for (size_t i = 0; i < subjectHex.size(); ++i)
    conf += "[s" + std::to_string(i) + "]\nid=FORMAT:HEX,OCTETSTRING:" + subjectHex[i] +
            "\nattrs=SET:attrs\n";
  conf += "[attrs]\n";
  return conf;
}

}  // namespace trustfixtures
