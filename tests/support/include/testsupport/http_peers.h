// HTTP peers for the tests of the network client and its users: nginx with
// a generated configuration, tinyproxy and squid with Basic authentication,
// and a scripted python3 peer that records the exact request bytes. Each
// runs as a PeerProcess on a free loopback port, with its files in a folder
// the test gives (under the build tree), and is killed when the object goes.
#pragma once

#include <string>
#include <vector>

#include "testsupport/peers.h"

namespace testsupport {

// nginx serving `root` on a free port, plain or TLS. `server` holds extra
// directives of the server block (locations, auth_basic, returns).
class NginxPeer {
 public:
  struct Options {
    std::string root;
    std::string server;
    std::string http;         // extra directives of the http block (log_format)
    std::string certificate;  // PEM files; both set: TLS
    std::string key;
  };
  bool Start(const std::string& dir, const Options& options);
  int port() const { return m_port; }
  void Stop() { m_process.Stop(); }

 private:
  PeerProcess m_process;
  int m_port = 0;
};

// tinyproxy on a free port; an empty user leaves authentication off. It
// answers a 407 as HTTP/1.0 and closes the connection.
class TinyproxyPeer {
 public:
  bool Start(const std::string& dir, const std::string& user, const std::string& password);
  int port() const { return m_port; }
  // The proxy's log (the requests it forwarded).
  std::string Log() const;
  void Stop() { m_process.Stop(); }

 private:
  PeerProcess m_process;
  std::string m_dir;
  int m_port = 0;
};

// squid on a free port with Basic authentication (a password file checked by
// its basic_ncsa_auth helper); it keeps the connection after a 407. Available()
// is false where squid is not installed.
class SquidPeer {
 public:
  static bool Available();
  bool Start(const std::string& dir, const std::string& user, const std::string& password);
  int port() const { return m_port; }
  void Stop() { m_process.Stop(); }

 private:
  PeerProcess m_process;
  int m_port = 0;
};

// The scripted peer of tests/net/tools/http_peer.py: `script` is its JSON
// list of steps (see the script), Requests() the requests it read, in order.
class ScriptedHttpPeer {
 public:
  bool Start(const std::string& dir, const std::string& script);
  int port() const { return m_port; }
  struct Request {
    int connection;
    std::string bytes;
  };
  std::vector<Request> Requests() const;
  void Stop() { m_process.Stop(); }

 private:
  PeerProcess m_process;
  std::string m_log;
  int m_port = 0;
};

}  // namespace testsupport
