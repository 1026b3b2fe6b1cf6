// Loopback ports, peer processes and test certificates for the network tests.
#include "testsupport/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testsupport/testsupport.h"

namespace testsupport {

namespace {

// Gets loopback ports from the kernel, runs peer programs as child processes, and drives the
// openssl command line to make certificates. The waits share one pattern: try, compare a monotonic
// millisecond clock with a deadline, sleep 20 ms and try again, so there is at least one attempt
// even with ms 0. PeerProcess keeps its state in m_pid alone: Start sets it, and Stop, or a
// Running that finds the child ended, puts it back to -1. A root must exist before Issue is
// called, because openssl reads the issuer's certificate and key files to sign.
long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool ConnectOnce(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  for (addrinfo* a = res; a && !ok; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

}  // namespace

// Binds to port 0, which the zeroed address holds, so that the kernel picks a port, and reads the
// choice back with getsockname. Nothing reserves the number once the socket is closed, so the peer
// should bind it soon.
int FreeLoopbackPort(bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int port = 0;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

SilentListener::SilentListener() {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // m_port is set only after listen has succeeded, so a non-zero port() means that connections are
  // already taken.
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 4) == 0 &&
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    m_port = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
  if (m_fd >= 0) close(m_fd);
}

bool WaitForListening(const std::string& host, int port, int ms) {
  long deadline = NowMs() + ms;
  for (;;) {
    if (ConnectOnce(host, port)) return true;
    if (NowMs() >= deadline) return false;
    usleep(20000);
  }
}

bool WaitForFile(const std::string& path, int ms) {
  long deadline = NowMs() + ms;
  for (;;) {
    if (access(path.c_str(), F_OK) == 0) return true;
    if (NowMs() >= deadline) return false;
    usleep(20000);
  }
}

PeerProcess::~PeerProcess() { Stop(); }

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  // One object owns one child at a time: starting again kills and reaps the earlier one.
  Stop();
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the exec; execvp needs the null pointer
  // at the end.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Both child and parent set the group, because either may run first after fork. Whichever
    // comes first, the group exists before Stop signals it.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(args[0], args.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // program. A program that cannot be executed thus appears as an early exit, which
    // StartListening notices through Running.
    _exit(127);
  }
  setpgid(pid, pid);
  m_pid = pid;
  return true;
}

bool PeerProcess::StartListening(const std::vector<std::string>& argv, const std::string& logFile,
                                 const std::string& host, int port, int ms) {
  if (!Start(argv, logFile)) return false;
  long deadline = NowMs() + ms;
  for (;;) {
    if (ConnectOnce(host, port)) return true;
    // A peer that has died ends the wait at once instead of using up ms.
    if (!Running() || NowMs() >= deadline) break;
    usleep(20000);
  }
  Stop();
  return false;
}

bool PeerProcess::Running() {
  if (m_pid <= 0) return false;
  int status;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  // waitpid has reaped the child here, so its pid may be reused; forgetting it keeps Stop from
  // signalling an unrelated process.
  if (r == m_pid) {
    m_pid = -1;
    return false;
  }
  return true;
}

void PeerProcess::Stop() {
  if (m_pid <= 0) return;
  // The negative pid addresses the whole group; the second kill reaches the child itself should
  // the group not exist.
  kill(-m_pid, SIGKILL);
  kill(m_pid, SIGKILL);
  int status;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

TestCert TestPki::Root(const std::string& name) {
  TestCert c{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key", ""};
  RunOrFail("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 30 -subj " +
            ShellQuote("/CN=" + name) + " -addext basicConstraints=critical,CA:TRUE" +
            " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + ShellQuote(c.key) + " -out " +
            ShellQuote(c.cert) + " 2>/dev/null");
  c.der = RunOrFail("openssl x509 -in " + ShellQuote(c.cert) + " -outform DER");
  return c;
}

TestCert TestPki::Issue(const std::string& name, const std::string& cn, const TestCert& issuer,
                        const std::string& san, bool ca, int days) {
  TestCert c{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key", ""};
  std::string csr = m_dir + "/" + name + ".csr";
  std::string ext = m_dir + "/" + name + ".ext";
  // The extensions come from this file at signing time, not from the request, which carries only
  // the name and the public key.
  std::string extText =
      ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
         : "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  if (!san.empty()) extText += "subjectAltName=" + san + "\n";
  WriteFile(ext, extText);
  RunOrFail("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj " +
            ShellQuote("/CN=" + cn) + " -keyout " + ShellQuote(c.key) + " -out " + ShellQuote(csr) +
            " 2>/dev/null");
  RunOrFail("openssl x509 -req -sha256 -in " + ShellQuote(csr) + " -CA " + ShellQuote(issuer.cert) +
            " -CAkey " + ShellQuote(issuer.key) + " -CAcreateserial -days " + std::to_string(days) +
            " -extfile " + ShellQuote(ext) + " -out " + ShellQuote(c.cert) + " 2>/dev/null");
  c.der = RunOrFail("openssl x509 -in " + ShellQuote(c.cert) + " -outform DER");
  return c;
}

// The order of certs is the order in the file. One whose PEM file cannot be read adds nothing.
std::string TestPki::Bundle(const std::string& name, const std::vector<TestCert>& certs) {
  std::string data;
  for (const auto& c : certs) data += ReadFileOrEmpty(c.cert);
  std::string path = m_dir + "/" + name;
  WriteFile(path, data);
  return path;
}

}  // namespace testsupport
