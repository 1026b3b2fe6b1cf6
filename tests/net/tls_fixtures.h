// TLS material and peers shared by the network tests: a set of test
// certificates made with the openssl command line (a trusted root, an
// unknown one, an intermediate and leaves for the usual cases and the
// usual defects), the trust
// settings that make the root the system's only one, and launchers for
// openssl s_server and the python3 peers of tests/net/tools/tls_peer.py.
#pragma once

#include <string>
#include <vector>

#include "testsupport/peers.h"

namespace nettest {

struct TlsCerts {
  testsupport::TestCert root;          // the trusted root
  testsupport::TestCert otherRoot;     // a root nobody trusts
  testsupport::TestCert intermediate;  // a CA under root
  testsupport::TestCert localhost;     // DNS:localhost under root
  testsupport::TestCert ip;            // IP:127.0.0.1 under root
  testsupport::TestCert wrongHost;     // DNS:other.example under root
  testsupport::TestCert expired;       // DNS:localhost under root, expired
  testsupport::TestCert notYetValid;   // DNS:localhost under root, valid from tomorrow on
  testsupport::TestCert badSignature;  // DNS:localhost under root, its signature broken
  testsupport::TestCert unknownRoot;   // DNS:localhost under otherRoot
  testsupport::TestCert chained;       // DNS:localhost under intermediate
  std::string intermediateFile;        // the intermediate alone, for -cert_chain
  std::string hugeChainFile;           // hundreds of copies of the intermediate
  std::string dir;
};

// Made once per test process (in its fixture folder); SSL_CERT_FILE names the
// root and SSL_CERT_DIR an empty folder, so that the root is the system's
// only trusted one.
const TlsCerts& Certs();

// openssl s_server on 127.0.0.1:port with -www (a status page for GET /),
// serving cert and no certificate it was not given (it builds no chain from
// a store), with extra arguments (-cert_chain, -tls1_2); waits until it
// listens.
bool StartSServer(testsupport::PeerProcess* peer, int port, const testsupport::TestCert& cert,
                  const std::vector<std::string>& extra = {});

// tls_peer.py with its arguments after the peer kind; waits for its ready
// file.
bool StartPythonPeer(testsupport::PeerProcess* peer, const std::vector<std::string>& args);

}  // namespace nettest
