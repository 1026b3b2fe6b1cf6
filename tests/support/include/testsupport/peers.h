// Network peers for tests: free loopback ports, peer programs (openssl
// s_server, nginx, python3 servers) started in a process group of their own
// and always killed at the end, waiting for a port to listen, and test
// certificates made with OpenSSL's command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A loopback port that was free a moment ago: 127.0.0.1 for ipv6 false,
// ::1 otherwise. 0 when none could be had.
int FreeLoopbackPort(bool ipv6 = false);

// A peer on a loopback port that listens and never answers: the kernel's
// backlog accepts a connection, nothing is ever read or sent. port() is 0
// when it could not listen.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// Whether something accepts TCP connections on host:port within ms.
bool WaitForListening(const std::string& host, int port, int ms = 10000);

// Whether path exists within ms (peers that write a file once they listen).
bool WaitForFile(const std::string& path, int ms = 10000);

// A program run for the length of a test. The destructor (or Stop) kills
// its whole process group, so helpers it starts go too.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] (looked up on PATH) with its output (standard output and
  // standard error) appended to logFile and its standard input from
  // /dev/null; false when it could not start.
  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  // Start, then wait until host:port listens; false (and stopped) when it
  // does not within ms.
  bool StartListening(const std::vector<std::string>& argv, const std::string& logFile,
                      const std::string& host, int port, int ms = 10000);
  void Stop();
  // Whether it is still running.
  bool Running();
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

// A certificate and its key as PEM files, and the certificate's DER bytes.
struct TestCert {
  std::string cert;  // PEM certificate file
  std::string key;   // PEM key file
  std::string der;   // the certificate's DER bytes
};

// Certificates made with the openssl command line in dir (P-256 keys,
// SHA-256 signatures). Failures fail the running test.
class TestPki {
 public:
  explicit TestPki(const std::string& dir) : m_dir(dir) {}
  // A self-signed root named name (the common name too).
  TestCert Root(const std::string& name);
  // A certificate of cn issued by issuer. san is the subjectAltName value
  // ("DNS:localhost,IP:127.0.0.1", "" for none); ca makes it a CA; days < 0
  // gives one that expired.
  TestCert Issue(const std::string& name, const std::string& cn, const TestCert& issuer,
                 const std::string& san, bool ca = false, int days = 30);
  // The certificates' PEM files concatenated into dir/name.
  std::string Bundle(const std::string& name, const std::vector<TestCert>& certs);
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
};

}  // namespace testsupport
