// HTTP peers of the tests: nginx, tinyproxy, squid and the scripted python3 peer.
#include "testsupport/http_peers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testsupport/testsupport.h"

namespace testsupport {

namespace {

// Parent folders are made too and an existing folder is accepted, so a peer can start again in the
// folder it used before.
void MakeDir(const std::string& dir) { Run("mkdir -p " + ShellQuote(dir)); }

const char kLoopback[] = "127.0.0.1";

}  // namespace

// The port is picked before nginx binds it, so another process can take it in between. Each of the
// five attempts therefore picks a new port and rewrites the configuration to match.
bool NginxPeer::Start(const std::string& dir, const Options& options) {
  // nginx makes the last folder of each temp path itself, such as temp/body, but not the parent.
  MakeDir(dir + "/temp");
  // With only one of the two files set, the server speaks plain HTTP.
  bool tls = !options.certificate.empty() && !options.key.empty();
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreeLoopbackPort();
    std::ostringstream c;
    // One foreground process does all the work, so the process held in m_process is the server
    // itself and stopping it leaves no worker behind.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "error_log " << dir << "/error.log warn;\npid " << dir << "/nginx.pid;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
      << "  client_body_temp_path " << dir << "/temp/body;\n  proxy_temp_path " << dir << "/temp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/temp/scgi;\n  keepalive_requests 10000;\n"
      << options.http << "\n"
      << "  server {\n    listen " << kLoopback << ":" << m_port << (tls ? " ssl" : "") << ";\n"
      << "    root " << options.root << ";\n";
    if (tls)
      c << "    ssl_certificate " << options.certificate << ";\n    ssl_certificate_key " << options.key
        << ";\n";
    c << options.server << "\n  }\n}\n";
    WriteFile(dir + "/nginx.conf", c.str());
    // The -e option covers messages logged before the configuration is read, which would otherwise
    // go to the built-in log path.
    if (m_process.StartListening({"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
                                 dir + "/output.log", kLoopback, m_port, 5000))
      return true;
  }
  return false;
}

bool TinyproxyPeer::Start(const std::string& dir, const std::string& user, const std::string& password) {
  MakeDir(dir);
  m_dir = dir;
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreeLoopbackPort();
    std::ostringstream c;
    c << "Port " << m_port << "\nListen " << kLoopback << "\nTimeout 30\nMaxClients 50\n"
      << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\nPidFile \"" << dir << "/tinyproxy.pid\"\n";
    if (!user.empty()) c << "BasicAuth " << user << " " << password << "\n";
    WriteFile(dir + "/tinyproxy.conf", c.str());
    // -d keeps tinyproxy in the foreground, under the control of m_process.
    if (m_process.StartListening({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, dir + "/output.log",
                                 kLoopback, m_port, 5000))
      return true;
  }
  return false;
}

std::string TinyproxyPeer::Log() const { return ReadFileOrEmpty(m_dir + "/tinyproxy.log"); }

bool SquidPeer::Available() {
  // The helper is checked as well because the configuration in Start names it by this same path.
  return access("/usr/sbin/squid", X_OK) == 0 && access("/usr/lib/squid/basic_ncsa_auth", X_OK) == 0;
}

bool SquidPeer::Start(const std::string& dir, const std::string& user, const std::string& password) {
  if (!Available()) return false;
  MakeDir(dir);
  // squid gives up root for its own user; its files must be open to it.
  chmod(dir.c_str(), 0777);
  std::string hash;
  // The password file takes one user:hash line, so the newline that openssl prints after the hash
  // is stripped below.
  if (Run("openssl passwd -apr1 " + ShellQuote(password), &hash) != 0) return false;
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  WriteFile(dir + "/passwd", user + ":" + hash + "\n");
  // Sets the mode whatever the umask, as the helper reads this file as squid's own user.
  chmod((dir + "/passwd").c_str(), 0644);
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreeLoopbackPort();
    std::ostringstream c;
    // With caching denied, a repeated request goes to the origin again. The http_access rules
    // apply in order and the first match decides, so the allow for authenticated users must
    // precede the deny.
    c << "http_port " << kLoopback << ":" << m_port << "\n"
      << "pid_filename " << dir << "/squid.pid\ncache_log " << dir << "/cache.log\n"
      << "access_log stdio:" << dir << "/access.log\ncache_store_log none\ncoredump_dir " << dir << "\n"
      << "cache deny all\ncache_mem 8 MB\nnetdb_filename none\nshutdown_lifetime 0 seconds\n"
      << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << dir << "/passwd\n"
      << "auth_param basic realm squid-test\n"
      << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
    WriteFile(dir + "/squid.conf", c.str());
    if (m_process.StartListening({"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"}, dir + "/output.log",
                                 kLoopback, m_port, 15000))
      return true;
  }
  return false;
}

bool ScriptedHttpPeer::Start(const std::string& dir, const std::string& script) {
  MakeDir(dir);
  m_log = dir + "/requests.log";
  WriteFile(m_log, "");
  WriteFile(dir + "/script.json", script);
  std::string output = dir + "/output.log";
  // Emptied before the start, or the port line of an earlier run could be taken for this one's.
  WriteFile(output, "");
  if (!m_process.Start({Python(), SourceDir() + "/tests/net/tools/http_peer.py", dir + "/script.json", m_log},
                       output))
    return false;
  // The peer's first line is its port.
  for (int i = 0; i < 1500; ++i) {
    std::string text = ReadFileOrEmpty(output);
    // A port counts only once its newline is there: "4312" may be the first part of "43127".
    size_t end = text.find('\n');
    if (end != std::string::npos) {
      m_port = atoi(text.substr(0, end).c_str());
      return m_port > 0;
    }
    if (!m_process.Running()) break;
    // 1500 rounds of 10 ms give the peer about 15 seconds to report.
    usleep(10000);
  }
  m_process.Stop();
  return false;
}

std::vector<ScriptedHttpPeer::Request> ScriptedHttpPeer::Requests() const {
  std::vector<Request> out;
  std::ifstream in(m_log);
  int connection;
  std::string hex;
  // Each entry is a connection number and the request in hex, which has no whitespace, so a
  // request with line breaks still reads as one word: "1 4745540a" gives connection 1 and "GET"
  // with a newline. A missing log gives an empty list.
  while (in >> connection >> hex) {
    std::vector<uint8_t> bytes = FromHex(hex);
    out.push_back({connection, std::string(bytes.begin(), bytes.end())});
  }
  return out;
}

}  // namespace testsupport
