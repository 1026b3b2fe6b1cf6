// Test certificates and peer launchers of the network tests.
#include "tls_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#include "testsupport/testsupport.h"

namespace nettest {

namespace {

// A leaf for localhost issued by issuer whose validity starts tomorrow:
// openssl ca, which takes a start date, with a database of its own.
testsupport::TestCert NotYetValid(const std::string& dir, const testsupport::TestCert& issuer) {
  const std::string db = dir + "/not-yet-valid-ca";
  // The DER field stays empty until the certificate exists and can be read back.
  testsupport::TestCert c{dir + "/not-yet-valid.pem", dir + "/not-yet-valid.key", ""};
  testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(db));
  // openssl ca needs its database and serial file to exist beforehand; an empty index means
  // nothing has been issued yet.
  testsupport::WriteFile(db + "/index.txt", "");
  testsupport::WriteFile(db + "/serial", "1000\n");
  // The file names no CA certificate or key, since the issuer's are passed on the command line.
  // The leaf section gives the name localhost, so that the start date is the only thing wrong with
  // the certificate.
  testsupport::WriteFile(db + "/ca.conf",
                         "[ca]\ndefault_ca = test\n[test]\ndatabase = " + db +
                             "/index.txt\nnew_certs_dir = " + db + "\nserial = " + db +
                             "/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                             "x509_extensions = leaf\n[any]\ncommonName = supplied\n"
                             "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
                             "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost\n");
  testsupport::RunOrFail(
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " +
      testsupport::ShellQuote(c.key) + " -out " + testsupport::ShellQuote(db + "/leaf.csr") + " 2>/dev/null");
  // Gives UTC in the YYMMDDHHMMSSZ form that openssl ca takes. tr drops the newline, which would
  // otherwise split the command built below. With the end 20 days from now, the leaf is valid for
  // about 19 days.
  const std::string start = testsupport::RunOrFail("date -u -d tomorrow +%y%m%d%H%M%SZ | tr -d '\\n'");
  const std::string end = testsupport::RunOrFail("date -u -d '+20 days' +%y%m%d%H%M%SZ | tr -d '\\n'");
  testsupport::RunOrFail("openssl ca -batch -notext -config " + testsupport::ShellQuote(db + "/ca.conf") +
                         " -cert " + testsupport::ShellQuote(issuer.cert) + " -keyfile " +
                         testsupport::ShellQuote(issuer.key) + " -in " +
                         testsupport::ShellQuote(db + "/leaf.csr") + " -startdate " + start + " -enddate " +
                         end + " -out " + testsupport::ShellQuote(c.cert) + " 2>/dev/null");
  c.der = testsupport::RunOrFail("openssl x509 -in " + testsupport::ShellQuote(c.cert) + " -outform DER");
  return c;
}

// A copy of good (its key too) whose signature's last octet is changed: the
// certificate still parses, and its issuer's signature no longer verifies.
testsupport::TestCert BadSignature(const std::string& dir, const testsupport::TestCert& good) {
  testsupport::TestCert c{dir + "/bad-signature.pem", good.key, good.der};
  // The signature is the last element of a certificate, so its final byte can change without
  // touching any length: 0x4a would become 0x4b.
  c.der.back() = static_cast<char>(c.der.back() ^ 0x01);
  const std::string der = dir + "/bad-signature.der";
  testsupport::WriteFile(der, c.der);
  // The PEM is put together by hand from the altered bytes, so the file holds exactly what c.der
  // holds.
  testsupport::RunOrFail("{ echo '-----BEGIN CERTIFICATE-----'; openssl base64 -in " +
                         testsupport::ShellQuote(der) + "; echo '-----END CERTIFICATE-----'; } > " +
                         testsupport::ShellQuote(c.cert));
  return c;
}

// Runs once, through Certs(). Issuers come before what they sign, and the helpers get the folder
// as an argument because calling Certs() from here would re-enter its static while it is being
// initialised.
TlsCerts MakeCerts() {
  TlsCerts c;
  // One folder per test process: ctest runs the tests of a program side by
  // side.
  static testsupport::FixtureDir* folder = new testsupport::FixtureDir("tls-certs");
  c.dir = folder->path();
  testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(c.dir + "/empty-dir"));
  testsupport::TestPki pki(c.dir);
  c.root = pki.Root("root");
  c.otherRoot = pki.Root("other-root");
  c.intermediate = pki.Issue("intermediate", "Test Intermediate", c.root, "", true);
  c.localhost = pki.Issue("localhost", "localhost", c.root, "DNS:localhost");
  c.ip = pki.Issue("ip", "127.0.0.1", c.root, "IP:127.0.0.1");
  c.wrongHost = pki.Issue("wrong-host", "other.example", c.root, "DNS:other.example");
  // The -1 for the validity leaves this leaf already expired.
  c.expired = pki.Issue("expired", "localhost", c.root, "DNS:localhost", false, -1);
  c.notYetValid = NotYetValid(c.dir, c.root);
  // Breaks a leaf issued just for this, so c.localhost stays intact.
  c.badSignature = BadSignature(c.dir, pki.Issue("to-break", "localhost", c.root, "DNS:localhost"));
  // Its issuer is a proper root, but not the one SSL_CERT_FILE names.
  c.unknownRoot = pki.Issue("unknown-root", "localhost", c.otherRoot, "DNS:localhost");
  c.chained = pki.Issue("chained", "localhost", c.intermediate, "DNS:localhost");
  // Holds the intermediate without the root, so a server given this file sends two certificates in
  // all.
  c.intermediateFile = pki.Bundle("intermediate-chain.pem", {c.intermediate});
  c.hugeChainFile = pki.Bundle("huge-chain.pem", std::vector<testsupport::TestCert>(400, c.intermediate));
  // From here on the default trust is the test root alone; the empty folder keeps the machine's
  // own certificates out.
  setenv("SSL_CERT_FILE", c.root.cert.c_str(), 1);
  setenv("SSL_CERT_DIR", (c.dir + "/empty-dir").c_str(), 1);
  return c;
}

}  // namespace

const TlsCerts& Certs() {
  // Built on the first call and shared by the whole process; that call also sets the trust
  // variables.
  static TlsCerts certs = MakeCerts();
  return certs;
}

bool StartSServer(testsupport::PeerProcess* peer, int port, const testsupport::TestCert& cert,
                  const std::vector<std::string>& extra) {
  // The -no-CA options keep s_server from loading the default trust, from which OpenSSL could
  // complete the chain it sends. So only the leaf and what extra names go out. -www makes it
  // answer a GET.
  std::vector<std::string> argv = {
      "openssl",    "s_server", "-accept",    "127.0.0.1:" + std::to_string(port),
      "-cert",      cert.cert,  "-key",       cert.key,
      "-www",       "-quiet",   "-no-CAfile", "-no-CApath",
      "-no-CAstore"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return peer->StartListening(argv, Certs().dir + "/s_server-" + std::to_string(port) + ".log", "127.0.0.1",
                              port);
}

bool StartPythonPeer(testsupport::PeerProcess* peer, const std::vector<std::string>& args) {
  static int serial = 0;
  // The process id and the counter give each peer a ready file of its own, even with test
  // processes side by side.
  std::string ready = Certs().dir + "/peer-ready-" + std::to_string(getpid()) + "-" +
                      std::to_string(++serial);
  // A file left by an earlier process with the same id would make the peer look ready too soon.
  unlink(ready.c_str());
  std::vector<std::string> argv = {testsupport::Python(),
                                   testsupport::SourceDir() + "/tests/net/tools/tls_peer.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The script takes the path of its ready file as the last argument, after those of the chosen
  // mode.
  argv.push_back(ready);
  if (!peer->Start(argv, Certs().dir + "/peer.log")) return false;
  if (testsupport::WaitForFile(ready, 10000)) return true;
  // The process did start, so it is stopped here; the caller gets false and no running peer.
  peer->Stop();
  return false;
}

}  // namespace nettest
