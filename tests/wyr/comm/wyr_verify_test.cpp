// The fallback certificate check of the management transport: a server the
// system does not trust is accepted through the trust list named after its
// leaf (fetched over plain HTTP, then read from the cache), a stranger, a
// certificate for another host and a stale list are refused, no cache
// directory gives 21, the diagnostic records follow, and the URL resources
// of a reply never go through this check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "macos/syslog.h"
#include "mgmt_fixtures.h"
#include "trust_fixtures.h"
#include "wyr/comm/wyr_comm_protocol.h"
#include "wyr/messages/response_message.h"

namespace {

using testsupport::ReadFileOrEmpty;
using testsupport::RunOrFail;
using testsupport::ShellQuote;

const char kRequest[] = "<m/>";

struct Material {
  trustfixtures::Pki pki;
  trustfixtures::Cert stranger;  // self-signed, CN 127.0.0.1
  trustfixtures::Cert evil;      // under the server CA, DNS:evil.example only
  std::string list;              // the leaf's signed trust list
  std::string evilList;          // the same for the evil certificate
  std::string staleList;         // the leaf's list, its nextUpdate passed
  std::string makerRoot;         // base64 DER
  std::string dir;
};

const Material& Fixtures() {
  static Material m = [] {
    Material f;
    static testsupport::FixtureDir* dir = new testsupport::FixtureDir("wyr-pki");
    f.dir = dir->path();
    f.pki = trustfixtures::MakePki(f.dir);
    f.stranger = trustfixtures::MakeCert(f.dir, "stranger", "/O=Stranger/CN=127.0.0.1", nullptr, false);
    trustfixtures::GenerateDer(*dir, "list",
                               trustfixtures::TrustListConf({f.pki.signer.sha1, f.pki.leaf.sha1}));
    f.list = trustfixtures::SignList(f.pki.signer, dir->file("list.der"), {&f.pki.leaf}, f.dir + "/leaf.stl");
    f.evil = trustfixtures::MakeCert(f.dir, "evil", "/O=Evil/CN=evil.example", &f.pki.serverCa, false, 3650,
                                     "subjectAltName=DNS:evil.example\n");
    trustfixtures::GenerateDer(*dir, "evil-list",
                               trustfixtures::TrustListConf({f.pki.signer.sha1, f.evil.sha1}));
    f.evilList = trustfixtures::SignList(f.pki.signer, dir->file("evil-list.der"), {&f.evil},
                                         f.dir + "/evil.stl");
    trustfixtures::GenerateDer(*dir, "stale-list",
                               trustfixtures::TrustListConf({f.pki.signer.sha1, f.pki.leaf.sha1}, "sha1",
                                                            false, "UTCTIME:250102000000Z"));
    f.staleList = trustfixtures::SignList(f.pki.signer, dir->file("stale-list.der"), {&f.pki.leaf},
                                          f.dir + "/stale.stl");
    f.makerRoot = RunOrFail("openssl base64 -A -in " + ShellQuote(f.pki.root.der));
    // Validity begins after the moment a certificate was made.
    sleep(2);
    return f;
  }();
  return m;
}

class FallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wyrtest::Certs();  // the system trusts the test root only
    const Material& f = Fixtures();
    ASSERT_FALSE(f.list.empty() || f.evilList.empty() || f.staleList.empty());
    ASSERT_EQ(0, setenv("MIVRA_TRUST_MAKER_ROOT", f.makerRoot.c_str(), 1));
    www = dir.file("www");
    cache = dir.file("cache");
    RunOrFail("mkdir -p " + ShellQuote(www + "/ctl"));
    ASSERT_TRUE(certServer.StartStatic(www));
    ASSERT_EQ(0, setenv("MIVRA_CERTSERVER_URL",
                        ("http://127.0.0.1:" + std::to_string(certServer.port()) + "/").c_str(), 1));
    ASSERT_EQ(0, comm.SetRequestPath("/tzk"));
  }
  void TearDown() override {
    unsetenv("MIVRA_TRUST_MAKER_ROOT");
    unsetenv("MIVRA_CERTSERVER_URL");
  }
  void StartServer(const trustfixtures::Cert& cert) {
    ASSERT_TRUE(server.StartTls(cert.pem, cert.key));
    ASSERT_EQ(0, comm.SetServerAddress("127.0.0.1", static_cast<unsigned>(server.port())));
  }
  int Exchange() {
    CBuffer parts;
    return comm.SendXmlRequest(kRequest, strlen(kRequest), parts, 60, nullptr);
  }
  int ListRequests() {
    int n = 0;
    for (const std::string& line : certServer.Requests())
      if (line.find("GET /ctl/") != std::string::npos) ++n;
    return n;
  }

  testsupport::FixtureDir dir{"fallback"};
  std::string www, cache;
  wyrtest::MgmtServer certServer, server;
  CWyrCommProtocol comm;
};

TEST_F(FallbackTest, UntrustedServerIsAcceptedThroughItsTrustListThenFromTheCache) {
  const Material& f = Fixtures();
  StartServer(f.pki.leaf);
  ASSERT_EQ(0, comm.SetPkiCacheDirectory(cache.c_str()));

  // Not on the certificate server yet: refused, nothing reaches the server.
  EXPECT_NE(0, Exchange());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(1, ListRequests());

  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.pki.leaf.sha1 + ".stl", f.list));
  ASSERT_EQ(0, Exchange());
  EXPECT_EQ(1u, server.Requests().size());
  EXPECT_EQ(2, ListRequests());
  EXPECT_NE(std::string::npos, certServer.Requests().back().find("/ctl/" + f.pki.leaf.sha1 + ".stl 200"));
  EXPECT_EQ(f.list, ReadFileOrEmpty(cache + "/ctl/" + f.pki.leaf.sha1 + ".stl"));

  // With the certificate server gone the cached list serves.
  certServer.Stop();
  ASSERT_EQ(0, Exchange());
  EXPECT_EQ(2u, server.Requests().size());
}

TEST_F(FallbackTest, StrangerIsRefused) {
  const Material& f = Fixtures();
  StartServer(f.stranger);
  ASSERT_EQ(0, comm.SetPkiCacheDirectory(cache.c_str()));
  // Even a list under its name does not make it trusted: the list's signer
  // does not vouch for it.
  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.stranger.sha1 + ".stl", f.list));
  EXPECT_NE(0, Exchange());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FallbackTest, ServerCertificateMustNameTheHost) {
  // Listed in a genuine trust list, but a certificate for another host.
  const Material& f = Fixtures();
  StartServer(f.evil);
  ASSERT_EQ(0, comm.SetPkiCacheDirectory(cache.c_str()));
  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.evil.sha1 + ".stl", f.evilList));
  macos::ClearCapturedLog();
  gWyrPKIServerVerifyChainDiagnostic[1] = {};
  EXPECT_NE(0, Exchange());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(0, ListRequests());  // refused before any list is fetched
  EXPECT_EQ(QIR_VT_SUBJECT_MISMATCH, static_cast<int>(gWyrPKIServerVerifyChainDiagnostic[1].lastResult));
  std::vector<std::string> lines;
  for (const auto& r : macos::CapturedLog()) lines.push_back(r.text);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "Server certificate refused: it does not name the host 127.0.0.1"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "SSL verification failed: Incorrect/unknown certificate or key format"));
}

TEST_F(FallbackTest, WhichNamesAServerCertificateMatches) {
  testsupport::FixtureDir names("names");
  struct Cert {
    const char* subject;
    const char* san;  // null: no subjectAltName
    std::vector<std::pair<const char*, bool>> hosts;
  };
  const Cert certs[] = {
      {"/CN=127.0.0.1",
       "DNS:*.example.com,DNS:mgmt.test,IP:::1",
       {{"a.example.com", true},
        {"A.Example.COM", true},
        {"a.b.example.com", false},
        {"example.com", false},
        {"mgmt.test", true},
        {"mgmt.test.", true},
        {"other.test", false},
        {"::1", true},
        {"[::1]", true},
        {"127.0.0.1", false}}},  // the common name does not count beside a subjectAltName
      {"/CN=evil.example",
       "DNS:evil.example,IP:10.0.0.1",
       {{"evil.example", true}, {"127.0.0.1", false}, {"10.0.0.1", true}}},
      {"/CN=x",
       "DNS:*.com,DNS:w*.example.org,DNS:127.0.0.1",
       {{"a.com", false}, {"www.example.org", false}, {"127.0.0.1", false}}},
      {"/O=Test/CN=127.0.0.1", nullptr, {{"127.0.0.1", true}, {"127.0.0.2", false}}},
      {"/CN=*.example.net", nullptr, {{"a.example.net", true}, {"example.net", false}}},
  };
  int n = 0;
  for (const Cert& c : certs) {
    const trustfixtures::Cert made = trustfixtures::MakeCert(
        names.path(), "c" + std::to_string(n++), c.subject, nullptr, false, 3650,
        c.san ? std::string("subjectAltName=") + c.san + "\n" : std::string());
    const std::string der = ReadFileOrEmpty(made.der);
    ASSERT_FALSE(der.empty());
    for (const auto& host : c.hosts) {
      SCOPED_TRACE(std::string(c.subject) + " " + (c.san ? c.san : "-") + " for " + host.first);
      EXPECT_EQ(host.second,
                CWyrCommProtocol::CertificateNamesHost(reinterpret_cast<const unsigned char*>(der.data()),
                                                       static_cast<uint32_t>(der.size()), host.first));
    }
  }
  const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  EXPECT_FALSE(CWyrCommProtocol::CertificateNamesHost(garbage, sizeof garbage, "127.0.0.1"));
}

TEST_F(FallbackTest, AStaleTrustListIsRefusedAndFetchedAnew) {
  const Material& f = Fixtures();
  StartServer(f.pki.leaf);
  ASSERT_EQ(0, comm.SetPkiCacheDirectory(cache.c_str()));
  const std::string cached = cache + "/ctl/" + f.pki.leaf.sha1 + ".stl";
  RunOrFail("mkdir -p " + ShellQuote(cache + "/ctl"));
  ASSERT_TRUE(testsupport::WriteFile(cached, f.staleList));
  // A stale copy in the cache and on the server: refused.
  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.pki.leaf.sha1 + ".stl", f.staleList));
  EXPECT_NE(0, Exchange());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(1, ListRequests());
  EXPECT_EQ(QIR_VT_TRUST_LIST_REFUSED, static_cast<int>(gWyrPKIServerVerifyChainDiagnostic[1].lastResult));
  // A current list on the server replaces the stale one.
  ASSERT_TRUE(testsupport::WriteFile(cached, f.staleList));
  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.pki.leaf.sha1 + ".stl", f.list));
  ASSERT_EQ(0, Exchange());
  EXPECT_EQ(1u, server.Requests().size());
  EXPECT_EQ(2, ListRequests());
  EXPECT_TRUE(f.list == ReadFileOrEmpty(cached));
}

TEST_F(FallbackTest, NoCacheDirectoryGives21AndIsRecorded) {
  const Material& f = Fixtures();
  StartServer(f.pki.leaf);
  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.pki.leaf.sha1 + ".stl", f.list));
  gWyrPKIServerVerifyChainDiagnostic[1] = {};
  EXPECT_NE(0, Exchange());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(0, ListRequests());
  // 127.0.0.1 is the management host of the diagnostic classes.
  const WyrPKIServerVerifyChainDiagnostic& d = gWyrPKIServerVerifyChainDiagnostic[1];
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, static_cast<int>(d.lastResult));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, static_cast<int>(d.lastFailResult));
  EXPECT_EQ(3u, d.flags);
  EXPECT_NE(0u, d.startTime);
  EXPECT_GE(d.endTime, d.startTime);

  // The callback itself: bad arguments, and the detail word.
  std::string der = ReadFileOrEmpty(f.pki.leaf.der);
  unsigned int detail = 0;
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CWyrCommProtocol::VerifyServerCertificate(nullptr, 1, &comm, &detail));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CWyrCommProtocol::VerifyServerCertificate(&der[0], 0, &comm, &detail));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CWyrCommProtocol::VerifyServerCertificate(&der[0], 1, nullptr, &detail));
  EXPECT_EQ(0u, detail);
  CWyrCommProtocol noAddress;
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CWyrCommProtocol::VerifyServerCertificate(&der[0], 1, &noAddress, &detail));
  EXPECT_EQ(32u, detail);

  // Another host goes to record 0.
  CWyrCommProtocol other;
  ASSERT_EQ(0, other.SetServerAddress("other.invalid", 443));
  gWyrPKIServerVerifyChainDiagnostic[0] = {};
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT,
            CWyrCommProtocol::VerifyServerCertificate(&der[0], der.size(), &other, nullptr));
  EXPECT_EQ(0xFFFFFFFFu, gWyrPKIServerVerifyChainDiagnostic[0].lastDetail);
  EXPECT_EQ(3u, gWyrPKIServerVerifyChainDiagnostic[0].flags);
  // An empty folder name counts as none.
  ASSERT_EQ(0, other.SetPkiCacheDirectory(""));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT,
            CWyrCommProtocol::VerifyServerCertificate(&der[0], der.size(), &other, nullptr));
}

TEST_F(FallbackTest, UrlResourcesComeOnlyFromServersTheSystemTrusts) {
  const Material& f = Fixtures();
  StartServer(f.pki.leaf);
  ASSERT_EQ(0, comm.SetPkiCacheDirectory(cache.c_str()));
  ASSERT_TRUE(testsupport::WriteFile(www + "/ctl/" + f.pki.leaf.sha1 + ".stl", f.list));
  // The management connection takes this server through its trust list ...
  ASSERT_EQ(0, Exchange());
  ASSERT_EQ(1u, server.Requests().size());
  wyrtest::MgmtServer trusted;
  ASSERT_TRUE(trusted.StartTls(wyrtest::Certs().server));

  auto resource = [](const char* id, int port) {
    return "<wyr:container type=\"resource\"><wyr:resource id=\"" + std::string(id) +
           "\"><url>https://127.0.0.1:" + std::to_string(port) + "/res/" + id +
           "</url></wyr:resource></wyr:container>";
  };
  const std::string xml = "<wyr:message xmlns:wyr=\"urn:x\"><wyr:response><code>0</code></wyr:response>" +
                          resource("1", trusted.port()) + resource("2", server.port()) + "</wyr:message>";
  CBuffer parts;
  ASSERT_TRUE(CWyrCommProtocol::AddPartToOutputBuffer(0, nullptr, xml.data(), xml.size(), parts));
  wyr::ResponseXmlMessage reply(parts);
  ASSERT_TRUE(reply.isValid());
  ASSERT_EQ(2u, reply.resources.size());
  tstd::vector<unsigned char> table;
  ASSERT_TRUE(reply.getResponseResources(table, &comm));
  // ... but a resource is fetched only from a server the system trusts.
  EXPECT_EQ(1u, trusted.Requests().size());
  EXPECT_NE(0u, reply.resources[0].size);
  EXPECT_EQ(0u, reply.resources[1].size);
  EXPECT_EQ(1u, server.Requests().size());
}

}  // namespace
