// Peers of the management protocol tests: test certificates (a root that is
// made the system's only trusted one, a server certificate for 127.0.0.1
// under it), the python3 management server of tests/wyr/tools/mgmt_server.py
// on a free loopback port with its recorded requests, and its plain-HTTP
// static mode (a certificate server).
#pragma once

#include <string>
#include <vector>

#include "testsupport/peers.h"
#include "testsupport/testsupport.h"

namespace wyrtest {

struct MgmtCerts {
  testsupport::TestCert root;    // trusted by the system (SSL_CERT_FILE)
  testsupport::TestCert server;  // IP:127.0.0.1 under root
  std::string dir;
};

// Made once per test process; sets SSL_CERT_FILE and SSL_CERT_DIR.
const MgmtCerts& Certs();

// mgmt_server.py in its own folder under the build tree.
class MgmtServer {
 public:
  // tls: cert and key serve HTTPS; static: root is the folder served over
  // plain HTTP.
  bool StartTls(const testsupport::TestCert& cert);
  bool StartTls(const std::string& certFile, const std::string& keyFile);
  bool StartStatic(const std::string& root);
  void Stop() { m_peer.Stop(); }

  int port() const { return m_port; }
  const std::string& dir() const { return m_dir; }
  // The reply modes, one per request in order (the last one repeats).
  void SetModes(const std::vector<std::string>& modes);
  // The XML body of the xml, multipart and nested modes.
  void SetXml(const std::string& xml);
  // Content type (empty: none) and body of the raw mode.
  void SetRaw(const std::string& contentType, const std::string& body);
  // The lines of requests.log.
  std::vector<std::string> Requests() const;
  std::string RequestBody(int n) const;
  std::string RequestHeaders(int n) const;

 private:
  bool Start(const std::vector<std::string>& args);
  testsupport::PeerProcess m_peer;
  int m_port = 0;
  std::string m_dir;
};

}  // namespace wyrtest
