// The plain transport against loopback peers: connecting through the
// resolver's addresses (a name with two, the first refusing, given by a
// hosts file of a private mount namespace), the connected address, the send
// buffer's blocks, timed and non-blocking receives, line reading, closes and
// time-outs, and writing into a closed peer.
#include "net/transport/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/qir_time.h"
#include "testsupport/peers.h"
#include "testsupport/testsupport.h"

namespace {

// A listening socket on a numeric loopback address, accepting in the test.
class Listener {
 public:
  Listener(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return;
    m_fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (res->ai_family == AF_INET6) setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(m_fd, res->ai_addr, res->ai_addrlen) != 0 || listen(m_fd, 8) != 0) {
      close(m_fd);
      m_fd = -1;
    }
    freeaddrinfo(res);
  }
  ~Listener() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  // The next connection, -1 after 5 s.
  int Accept() {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int m_fd = -1;
};

// Closes a descriptor at the end of a scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Everything that arrives on fd within ms of quiet, as the sizes of the
// single reads.
std::string ReadAvailable(int fd, int ms) {
  std::string data;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void SendAll(int fd, const std::string& data) {
  ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// The addresses a name resolves to for stream sockets, in the resolver's
// order.
std::vector<std::string> Addresses(const char* name = "localhost") {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(name, "80", &hints, &res) != 0) return out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN];
    const void* raw = a->ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    inet_ntop(a->ai_family, raw, text, sizeof text);
    out.push_back(text);
  }
  freeaddrinfo(res);
  return out;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_port = testsupport::FreeLoopbackPort();
    ASSERT_NE(m_port, 0);
    m_listener.reset(new Listener("127.0.0.1", m_port));
    ASSERT_TRUE(m_listener->ok());
  }
  // Connects t to the listener and returns the server's end.
  int ConnectPair(CTransport* t, unsigned int seconds = 2) {
    EXPECT_EQ(t->Connect("127.0.0.1", m_port, 0, seconds), HTTP_CLIENT_SUCCESS);
    return m_listener->Accept();
  }
  int m_port = 0;
  std::unique_ptr<Listener> m_listener;
};

TEST(TransportConnectTest, LocalhostConnectsToTheAddressThatListensAndReportsIt) {
  // Only the last address of the name listens: every earlier one refuses and
  // the next is tried.
  std::vector<std::string> addrs = Addresses();
  ASSERT_FALSE(addrs.empty());
  const std::string listening = addrs.back();
  const bool v6 = listening.find(':') != std::string::npos;
  int port = testsupport::FreeLoopbackPort(v6);
  Listener l(listening, port);
  ASSERT_TRUE(l.ok());
  CTransport t;
  EXPECT_FALSE(t.IsConnected());
  EXPECT_EQ(t.GetHost(), nullptr);
  ASSERT_EQ(t.Connect("localhost", port, 0, 60), HTTP_CLIENT_SUCCESS);
  Fd server(l.Accept());
  EXPECT_TRUE(t.IsConnected());
  EXPECT_STREQ(t.GetHost(), "localhost");
  EXPECT_EQ(t.GetTimeoutMs(), 60000u);
  char text[64];
  unsigned int gotPort = 0;
  int family = 0;
  ASSERT_TRUE(t.GetConnectedAddrStr(text, sizeof text, &gotPort, &family));
  EXPECT_EQ(text, listening);
  EXPECT_EQ(gotPort, static_cast<unsigned int>(port));
  EXPECT_EQ(family, v6 ? QIR_FAMILY_INET6 : QIR_FAMILY_INET);

  t.Disconnect();
  EXPECT_FALSE(t.IsConnected());
  EXPECT_FALSE(t.GetConnectedAddrStr(text, sizeof text, &gotPort, &family));
  EXPECT_EQ(family, -1);
  // The host, port and time-out survive the disconnect.
  ASSERT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
  Fd again(l.Accept());
  EXPECT_GE(again.fd, 0);
  EXPECT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
}

// What a child process saw with its own /etc/hosts.
struct HostsRun {
  bool isolated = false;  // a private mount namespace could be made
  std::string report;     // what the child wrote
};

// Runs child in a forked process whose /etc/hosts, in a private mount
// namespace, is hostsFile; the child's text comes back in the report.
HostsRun WithHostsFile(const std::string& hostsFile, std::string (*child)()) {
  HostsRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      _exit(2);
    std::string text = child();
    ssize_t ignored = write(fds[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    run.isolated = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// A name with two addresses: only the one the resolver gives last listens.
// The report: the connect result, the connected address, and the addresses.
std::string ConnectToTheSecondAddress() {
  std::vector<std::string> addrs = Addresses("twice.mivra.test");
  if (addrs.size() != 2) return "resolved to " + std::to_string(addrs.size()) + " addresses";
  int port = testsupport::FreeLoopbackPort();
  Listener l(addrs[1], port);
  if (!l.ok()) return "no listener on " + addrs[1];
  CTransport t;
  int rc = t.Connect("twice.mivra.test", static_cast<unsigned>(port), 0, 5);
  char text[64] = "";
  unsigned int gotPort = 0;
  int family = 0;
  t.GetConnectedAddrStr(text, sizeof text, &gotPort, &family);
  return std::to_string(rc) + " " + text + " " + addrs[0] + " " + addrs[1];
}

TEST(TransportConnectTest, TheNextAddressIsTriedWhenOneRefuses) {
  testsupport::FixtureDir dir("hosts");
  const std::string hosts = dir.file("hosts");
  ASSERT_TRUE(testsupport::WriteFile(hosts, "127.0.0.1 twice.mivra.test\n127.0.0.2 twice.mivra.test\n"));
  HostsRun run = WithHostsFile(hosts, ConnectToTheSecondAddress);
  if (!run.isolated) GTEST_SKIP() << "no private mount namespace with its own /etc/hosts can be made here";
  // Whatever order the resolver sorts them in, the first refuses and the
  // second is connected.
  std::istringstream report(run.report);
  std::string rc, connected, first, second;
  report >> rc >> connected >> first >> second;
  EXPECT_EQ(rc, "0") << run.report;
  EXPECT_EQ(connected, second) << run.report;
  EXPECT_NE(first, second) << run.report;
}

TEST(TransportConnectTest, FailuresGiveTheirNumbers) {
  uint64_t s = 0;
  _qir_sockaddr_t_* addr = nullptr;
  EXPECT_EQ(CTransport::OpenSocket(nullptr, "127.0.0.1", 1, 1000, &addr), HTTP_CLIENT_ERROR_NULL_SOCKET_ARG);
  EXPECT_EQ(CTransport::OpenSocket(&s, "127.0.0.1", 1, 1000, nullptr), HTTP_CLIENT_ERROR_NULL_SOCKET_ARG);

  CTransport t;
  EXPECT_EQ(t.Connect("no-such-host.invalid", 80, 0, 2), HTTP_CLIENT_ERROR_RESOLVE);
  EXPECT_FALSE(t.IsConnected());
  int port = testsupport::FreeLoopbackPort();  // nothing listens there
  EXPECT_EQ(t.Connect("127.0.0.1", port, 0, 2), HTTP_CLIENT_ERROR_CONNECT);
  EXPECT_FALSE(t.IsConnected());
  EXPECT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_ERROR_CONNECT);
  // A name longer than a host name can be is cut, not overrun.
  EXPECT_EQ(t.Connect(std::string(1000, 'a').c_str(), 80, 0, 2), HTTP_CLIENT_ERROR_RESOLVE);
}

TEST_F(TransportTest, BufferedSendGoesOutInFullBlocksAndTheRestAtTheFlush) {
  CTransport t;
  Fd server(ConnectPair(&t));
  ASSERT_GE(server.fd, 0);
  std::string data = testsupport::RandomBytes(10000, 7);
  EXPECT_EQ(t.SendTimeoutBuffered(data.data(), data.size()), 10000);
  EXPECT_EQ(ReadAvailable(server.fd, 300), data.substr(0, 8192));
  EXPECT_EQ(t.FlushOutgoingData(), 1808);
  EXPECT_EQ(ReadAvailable(server.fd, 300), data.substr(8192));
  EXPECT_EQ(t.FlushOutgoingData(), 0);

  // Exactly one block stays waiting until the flush; small pieces coalesce.
  std::string block = testsupport::RandomBytes(4096, 8);
  EXPECT_EQ(t.SendTimeoutBuffered(block.data(), 4000), 4000);
  EXPECT_EQ(t.SendTimeoutBuffered(block.data() + 4000, 96), 96);
  EXPECT_EQ(ReadAvailable(server.fd, 200), "");
  EXPECT_EQ(t.SendTimeoutBuffered(nullptr, 5), 0);
  EXPECT_EQ(t.SendTimeoutBuffered(block.data(), 0), 0);
  EXPECT_EQ(t.FlushOutgoingData(), 4096);
  EXPECT_EQ(ReadAvailable(server.fd, 300), block);
}

TEST_F(TransportTest, ReceivesDataCloseAndTimeOut) {
  CTransport t;
  Fd server(ConnectPair(&t, 1));
  ASSERT_GE(server.fd, 0);
  char buf[64];
  size_t got = 99;
  // Idle: the non-blocking receive finds nothing and keeps the connection.
  EXPECT_EQ(t.Receive(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_WOULD_BLOCK);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(t.IsConnected());
  SendAll(server.fd, "hello");
  ASSERT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "hello");
  // A silent peer: the timed receive gives up within the time-out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(t.IsConnected());

  ASSERT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
  {
    Fd second(m_listener->Accept());
    SendAll(second.fd, "x");
  }
  ASSERT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_END_OF_DATA);
  EXPECT_FALSE(t.IsConnected());

  ASSERT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
  { Fd third(m_listener->Accept()); }
  usleep(100000);
  EXPECT_EQ(t.Receive(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_END_OF_DATA);
  EXPECT_FALSE(t.IsConnected());
  // Not connected at all.
  EXPECT_EQ(t.Receive(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
}

TEST_F(TransportTest, TheExchangeDeadlineCutsEveryStepAndOutlivesAReconnect) {
  // A time-out of 10 s per step; the exchange ends 1 s from now.
  CTransport t;
  Fd server(ConnectPair(&t, 10));
  ASSERT_GE(server.fd, 0);
  t.SetExchangeDeadline(qir_monotonic_ms() + 1000);
  char buf[64];
  size_t got = 0;
  SendAll(server.fd, "early");
  ASSERT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_SUCCESS);
  // The silent peer is given up at the deadline, not after the time-out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(t.IsConnected());
  // After it nothing more is begun: no connect, no send.
  EXPECT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_ERROR_CONNECT);
  EXPECT_FALSE(t.IsConnected());
  t.SetExchangeDeadline(0);
  ASSERT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
  Fd second(m_listener->Accept());
  t.SetExchangeDeadline(qir_monotonic_ms() - 1);
  EXPECT_EQ(t.SendTimeout("x", 1), -1);
  EXPECT_FALSE(t.IsConnected());
}

TEST_F(TransportTest, LinesWithTheTimedAndTheResumableReader) {
  CTransport t;
  Fd server(ConnectPair(&t));
  ASSERT_GE(server.fd, 0);
  SendAll(server.fd, "HTTP/1.1 200 OK\r\nrest");
  char* line = t.GetLineTimeout();
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "HTTP/1.1 200 OK\r\n");
  free(line);
  // The body after the line is left in the socket.
  char buf[16];
  size_t got = 0;
  ASSERT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "rest");

  // Resumable: a partial line waits in pending across calls.
  EXPECT_EQ(t.GetLine(nullptr), HTTP_CLIENT_ERROR_INVALID_ARG);
  char* pending = nullptr;
  SendAll(server.fd, "Conte");
  usleep(50000);
  ASSERT_EQ(t.GetLine(&pending), HTTP_CLIENT_ERROR_WOULD_BLOCK);
  ASSERT_NE(pending, nullptr);
  EXPECT_STREQ(pending, "Conte");
  SendAll(server.fd, "nt-Length: 3\r\n");
  usleep(50000);
  ASSERT_EQ(t.GetLine(&pending), HTTP_CLIENT_SUCCESS);
  EXPECT_STREQ(pending, "Content-Length: 3\r\n");
  free(pending);
  pending = nullptr;

  // A close in the middle of a line: the resumable reader drops it.
  SendAll(server.fd, "Part");
  usleep(50000);
  ASSERT_EQ(t.GetLine(&pending), HTTP_CLIENT_ERROR_WOULD_BLOCK);
  close(server.fd);
  server.fd = -1;
  usleep(50000);
  EXPECT_EQ(t.GetLine(&pending), HTTP_CLIENT_ERROR_RECEIVE);
  EXPECT_EQ(pending, nullptr);
  EXPECT_FALSE(t.IsConnected());

  // And the timed reader gives null.
  ASSERT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
  {
    Fd again(m_listener->Accept());
    SendAll(again.fd, "no line end");
  }
  EXPECT_EQ(t.GetLineTimeout(), nullptr);
  EXPECT_FALSE(t.IsConnected());
}

TEST_F(TransportTest, WritingIntoAClosedPeerFailsWithoutEndingTheProcess) {
  for (int tls = 0; tls < 2; ++tls) {
    CTransportSSL t;  // plain type: the plain path of the TLS transport
    CTransport plain;
    CTransport* used = tls ? static_cast<CTransport*>(&t) : &plain;
    {
      Fd server(ConnectPair(used));
      ASSERT_GE(server.fd, 0);
    }
    std::string data(65536, 'x');
    long r = 0;
    for (int i = 0; i < 100 && r != -1; ++i) r = used->SendTimeout(data.data(), data.size());
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(used->IsConnected());
  }
}

TEST_F(TransportTest, TlsTypeOnAnUnconnectedTransportWaitsForTheConnect) {
  CTransportSSL t;
  EXPECT_EQ(t.GetTransportType(), TRANSPORT_TYPE_PLAIN);
  EXPECT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(t.GetTransportType(), TRANSPORT_TYPE_TLS);
  EXPECT_EQ(t.SetClientCertificate(nullptr), QIR_SSL_ERROR_PARAMETER);
  _HTTP_SSL_CERT cert{"x", 1, 0};
  EXPECT_EQ(t.SetClientCertificate(&cert), QIR_SSL_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(t.Handshake(), 0);
  char buf[4];
  size_t got = 5;
  EXPECT_EQ(t.SendTimeout(buf, sizeof buf), -1);
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
  EXPECT_EQ(got, 0u);
  // Back to plain: the plain paths work on a connected transport.
  EXPECT_EQ(t.SetTransportType(TRANSPORT_TYPE_PLAIN), HTTP_CLIENT_SUCCESS);
  Fd server(ConnectPair(&t));
  ASSERT_GE(server.fd, 0);
  EXPECT_EQ(t.SendTimeout("ping", 4), 4);
  EXPECT_EQ(ReadAvailable(server.fd, 200), "ping");
}

}  // namespace
