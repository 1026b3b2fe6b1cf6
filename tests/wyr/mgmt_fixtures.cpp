// Certificates and the management server peer of the management protocol tests.
#include "mgmt_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace wyrtest {

// The static initialiser runs on the first call, so that call also changes the process
// environment. Start takes its folder from here, which means the trust settings are in place
// before a server started through it accepts a connection.
const MgmtCerts& Certs() {
  static MgmtCerts certs = [] {
    MgmtCerts c;
    // Allocated with new and not deleted, so no destructor runs at exit while the certificate
    // paths may still be in use.
    static testsupport::FixtureDir* folder = new testsupport::FixtureDir("wyr-certs");
    c.dir = folder->path();
    testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(c.dir + "/empty-dir"));
    testsupport::TestPki pki(c.dir);
    c.root = pki.Root("root");
    c.server = pki.Issue("server", "127.0.0.1", c.root, "IP:127.0.0.1");
    setenv("SSL_CERT_FILE", c.root.cert.c_str(), 1);
    // An empty folder keeps OpenSSL from picking up further roots in its default certificate
    // directory; setting SSL_CERT_FILE alone would leave that directory in use.
    setenv("SSL_CERT_DIR", (c.dir + "/empty-dir").c_str(), 1);
    return c;
  }();
  return certs;
}

bool MgmtServer::Start(const std::vector<std::string>& args) {
  // The process id separates test processes and the counter separates servers within one, so two
  // servers do not share modes, logs or recorded requests.
  static int serial = 0;
  m_dir = Certs().dir + "/server-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  // A leftover ready file would end the wait below before the new server is up.
  testsupport::RunOrFail("rm -rf " + testsupport::ShellQuote(m_dir) + " && mkdir -p " +
                         testsupport::ShellQuote(m_dir));
  m_port = testsupport::FreeLoopbackPort();
  if (m_port == 0) return false;
  // The port goes in after the mode and the folder comes last: {"tls", cert, key} becomes tls,
  // port, cert, key, folder. args must hold at least the mode, since args[0] and begin() + 1 are
  // used unchecked.
  std::vector<std::string> argv = {testsupport::Python(),
                                   testsupport::SourceDir() + "/tests/wyr/tools/mgmt_server.py", args[0],
                                   std::to_string(m_port)};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  argv.push_back(m_dir);
  if (!m_peer.Start(argv, m_dir + "/server.log")) return false;
  if (testsupport::WaitForFile(m_dir + "/ready", 10000) && testsupport::WaitForListening("127.0.0.1", m_port))
    return true;
  // The process was started but did not become ready in time, so it is stopped before failure is
  // reported.
  m_peer.Stop();
  return false;
}

bool MgmtServer::StartTls(const testsupport::TestCert& cert) { return StartTls(cert.cert, cert.key); }

bool MgmtServer::StartTls(const std::string& certFile, const std::string& keyFile) {
  return Start({"tls", certFile, keyFile});
}

bool MgmtServer::StartStatic(const std::string& root) { return Start({"static", root}); }

void MgmtServer::SetModes(const std::vector<std::string>& modes) {
  std::string text;
  for (const auto& m : modes) text += m + "\n";
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_TRUE(testsupport::WriteFile(m_dir + "/modes", text));
}

void MgmtServer::SetXml(const std::string& xml) {
  ASSERT_TRUE(testsupport::WriteFile(m_dir + "/body.xml", xml));
}

void MgmtServer::SetRaw(const std::string& contentType, const std::string& body) {
  ASSERT_TRUE(testsupport::WriteFile(m_dir + "/raw.ctype", contentType));
  ASSERT_TRUE(testsupport::WriteFile(m_dir + "/raw.body", body));
}

std::vector<std::string> MgmtServer::Requests() const {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadFileOrEmpty(m_dir + "/requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string MgmtServer::RequestBody(int n) const {
  return testsupport::ReadFileOrEmpty(m_dir + "/req-" + std::to_string(n) + ".body");
}

std::string MgmtServer::RequestHeaders(int n) const {
  return testsupport::ReadFileOrEmpty(m_dir + "/req-" + std::to_string(n) + ".headers");
}

}  // namespace wyrtest
