// Sockets on loopback against python3 peers (tests/platform/tools/socket_peers.py).
// Refused and timed-out connects, receive time-outs, descriptor passing, closed
// peers, addresses, options and select.
// ctest-property: LABELS tsan
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/qir_error.h"
#include "platform/os/qir_socket.h"
#include "platform/os/qir_time.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::TempDir;

// A peer of tests/platform/tools/socket_peers.py run by python3; its first
// output line is handed back (a port, or "ready"). Killed when the test is
// done with it.
class PyPeer {
 public:
  // The constructor blocks in fgets until the peer prints its first line, so a test may rely on
  // the peer having got that far. If python3 cannot be run, the child exits with 127, the pipe
  // reaches end of file and the line stays empty.
  explicit PyPeer(const std::string& peer, const std::vector<std::string>& args = {}) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string script = testsupport::SourceDir() + "/tests/platform/tools/socket_peers.py";
      // The pointers borrow from script, peer and args, which outlive the execv call. The -u
      // option keeps python from holding back the first line in its buffer, which the parent would
      // wait for.
      std::vector<const char*> argv = {"python3", "-u", script.c_str(), peer.c_str()};
      for (auto& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      std::string py = testsupport::Python();
      execv(py.c_str(), const_cast<char* const*>(argv.data()));
      // Reached only when execv fails. Returning instead would let the forked child go on running
      // the tests, and exit() would flush stdio buffers copied from the parent.
      _exit(127);
    }
    // While the parent holds a write end, a peer that dies without output gives no end of file,
    // and fgets would block for good.
    close(out[1]);
    m_out = fdopen(out[0], "r");
    char line[256] = {};
    if (fgets(line, sizeof line, m_out)) m_firstLine = line;
    while (!m_firstLine.empty() && m_firstLine.back() == '\n') m_firstLine.pop_back();
  }
  // The kill comes first because a peer may still be blocked on its socket, and waitpid would then
  // hang. The wait reaps the child so that no zombie is left.
  ~PyPeer() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    fclose(m_out);
  }
  // An empty line or a word such as "ready" gives 0, so a check for a port above 0 also catches a
  // peer that did not start.
  int port() const { return atoi(m_firstLine.c_str()); }
  const std::string& line() const { return m_firstLine; }

 private:
  pid_t m_pid;
  // Owns the read end of the pipe and stays open as long as the peer lives, so later output of the
  // peer does not meet a closed pipe.
  FILE* m_out;
  std::string m_firstLine;
};

// The caller owns the returned address and gives it back with qir_sockaddr_destroy.
_qir_sockaddr_t_* Loopback(int port) {
  return qir_sockaddr_create_inet("127.0.0.1", port, QIR_ADDR_INET4 | QIR_ADDR_NUMERIC | QIR_ADDR_STREAM);
}

// The address is needed only for the connect and is freed here; the caller closes the socket. The
// checks are EXPECT, since gtest's ASSERT cannot be used in a function that returns a value.
unsigned long Connected(int port) {
  _qir_sockaddr_t_* a = Loopback(port);
  unsigned long s = qir_socket_open(a);
  EXPECT_NE(s, QIR_INVALID_SOCKET);
  EXPECT_EQ(qir_socket_connect_timeout(s, a, 2000), 0);
  qir_sockaddr_destroy(a);
  return s;
}

// The port in the zeroed address is 0, so bind makes the kernel choose one and getsockname reads
// it back. The socket never listens and is closed, which is why a connect to that port is refused.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  close(fd);
  return ntohs(in.sin_port);
}

TEST(Connect, RefusedPortIsReportedAsRefused) {
  _qir_sockaddr_t_* a = Loopback(FreePort());
  unsigned long s = qir_socket_open(a);
  ASSERT_NE(s, QIR_INVALID_SOCKET);
  // The 2000 ms are only an upper bound: on loopback the refusal comes back at once, and it must
  // be told apart from a time-out.
  EXPECT_EQ(qir_socket_connect_timeout(s, a, 2000), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_REFUSED);
  qir_socket_close(s);
  qir_sockaddr_destroy(a);
  EXPECT_EQ(qir_socket_connect_timeout(QIR_INVALID_SOCKET, a, 10), -1);
}

// Once the listener's queue is full, Linux leaves a new connect unanswered, which is the one easy
// way to get a connect time-out on loopback.
TEST(Connect, FullBacklogTimesOut) {
  PyPeer peer("full-backlog");
  ASSERT_GT(peer.port(), 0);
  _qir_sockaddr_t_* a = Loopback(peer.port());
  std::vector<unsigned long> open_sockets;
  bool timed_out = false;
  // How many connects fit into the queue is up to the kernel, so the loop tries up to 16 and stops
  // at the first one that fails.
  for (int i = 0; i < 16 && !timed_out; ++i) {
    unsigned long s = qir_socket_open(a);
    uint64_t t0 = qir_monotonic_ms();
    int r = qir_socket_connect_timeout(s, a, 300);
    uint64_t took = qir_monotonic_ms() - t0;
    // Sockets that did connect stay open as well, because closing them early could keep the queue
    // from filling.
    open_sockets.push_back(s);
    if (r == -1) {
      EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
      // The limit is 300 ms; the 10 ms below it allow for clock rounding.
      EXPECT_GE(took, 290u);
      timed_out = true;
    }
  }
  EXPECT_TRUE(timed_out) << "the listener's queue never filled";
  for (unsigned long s : open_sockets) qir_socket_close(s);
  qir_sockaddr_destroy(a);
}

// The peer stays silent until it gets a byte: the first wait must time out, "g" brings five bytes
// and "c" makes it close. This tells apart the three results of a receive: -1 for an error, a
// positive count for data and 0 for a closed peer.
TEST(Receive, TimeoutThenPeerClose) {
  PyPeer peer("send-on-byte");
  unsigned long s = Connected(peer.port());
  char buf[16];
  uint64_t t0 = qir_monotonic_ms();
  EXPECT_EQ(qir_socket_recv_timeout(s, buf, sizeof buf, 0, 500), -1);
  uint64_t took = qir_monotonic_ms() - t0;
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
  EXPECT_GE(took, 495u);
  ASSERT_EQ(qir_socket_send_timeout(s, "g", 1, 0, 1000), 1);
  long n = qir_socket_recv_timeout(s, buf, sizeof buf, 0, 2000);
  // The buffer holds 16 bytes but the call returns with the 5 that came; it does not wait for a
  // full buffer.
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_EQ(qir_socket_send(s, "c", 1, 0), 1);
  EXPECT_EQ(qir_socket_recv_timeout(s, buf, sizeof buf, 0, 2000), 0);  // peer closed
  // An empty send returns 0 even though the peer has already closed.
  EXPECT_EQ(qir_socket_send_timeout(s, "", 0, 0, 1000), 0);
  qir_socket_close(s);
}

TEST(Send, ClosedPeerGivesAnErrorNotASignal) {
  PyPeer peer("close-on-accept");
  unsigned long s = Connected(peer.port());
  struct sigaction old;
  // The default action is set explicitly because an ignored SIGPIPE is inherited across exec and
  // would hide a send that raises the signal.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end this test program
  std::string block(65536, 'x');
  long r = 0;
  // One send is not enough: the first may succeed, as the data only goes into the local buffer and
  // the peer's reset arrives later. The 50 ms before it give the peer time to close; later rounds
  // pause for 1 ms.
  for (int i = 0; i < 50 && r >= 0; ++i) {
    qir_msleep(i == 0 ? 50 : 1);
    r = qir_socket_send_timeout(s, block.data(), block.size(), 0, 1000);
  }
  EXPECT_EQ(r, -1);
  int e = qir_get_last_error();
  // Both codes are right. A pending reset is reported first as a connection reset, while a send on
  // a connection already known to be dead gives a broken pipe.
  EXPECT_TRUE(e == QIR_ERROR_BROKEN_PIPE || e == QIR_ERROR_CONN_RESET) << e;
  EXPECT_EQ(qir_socket_send(s, "x", 1, 0), -1);
  // Put back only after the last send, so that all of them run under the default action.
  sigaction(SIGPIPE, &old, nullptr);
  qir_socket_close(s);
}

TEST(Accept, TimeoutAndPeerAddress) {
  // Port 0 leaves the choice to the kernel; the real port is read back from the bound socket below
  // and passed to the client.
  _qir_sockaddr_t_* a = Loopback(0);
  unsigned long l = qir_socket_open(a);
  // Has to come before the bind, which is the call that looks at this option.
  ASSERT_EQ(qir_socket_set_opt(l, QIR_SO_REUSEADDR, 1u), 0);
  ASSERT_EQ(qir_socket_bind(l, a), 0);
  ASSERT_EQ(qir_socket_listen(l, 4), 0);
  _qir_sockaddr_t_* bound = qir_getsockname(l);
  uint32_t port = 0;
  char text[64];
  ASSERT_NE(qir_sockaddr_get_str(bound, text, sizeof text, &port), nullptr);
  EXPECT_STREQ(text, "127.0.0.1");
  // No client has been started yet, so this waits out its 100 ms. It also shows that the peer
  // address may be declined with a null pointer.
  EXPECT_EQ(qir_socket_accept_timeout(l, nullptr, 100), QIR_INVALID_SOCKET);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);

  // The socket is already listening, so the kernel completes the client's connect without waiting
  // for the accept below.
  PyPeer client("connect-and-send", {std::to_string(port)});
  ASSERT_EQ(client.line(), "ready");
  _qir_sockaddr_t_* peer = nullptr;
  unsigned long c = qir_socket_accept_timeout(l, &peer, 2000);
  ASSERT_NE(c, QIR_INVALID_SOCKET);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(qir_sockaddr_get_family(peer), QIR_FAMILY_INET);
  // On Linux an accepted socket does not take over the close-on-exec flag from its listener, so it
  // has to be set for each one. Without it the descriptor would leak into programs started later,
  // such as another PyPeer.
  EXPECT_TRUE(fcntl(static_cast<int>(c), F_GETFD) & FD_CLOEXEC);
  char buf[4];
  EXPECT_EQ(qir_socket_recv_timeout(c, buf, sizeof buf, 0, 1000), 2);
  qir_sockaddr_destroy(peer);
  qir_socket_close(c);
  qir_socket_close(l);
  qir_sockaddr_destroy(bound);
  qir_sockaddr_destroy(a);
}

// The peer sends its messages one at a time and waits for the "n" byte between them, so stream
// data of two steps cannot run together in one receive.
TEST(DescriptorPassing, AgainstPythonSendFds) {
  TempDir dir;
  std::string sock_path = dir.file("s");
  std::string file = dir.file("passed");
  ASSERT_TRUE(testsupport::WriteFile(file, "passed content"));
  PyPeer peer("send-fds", {sock_path, file});
  ASSERT_EQ(peer.line(), "ready");
  _qir_sockaddr_t_* a = qir_sockaddr_create_unix(sock_path.c_str());
  ASSERT_NE(a, nullptr);
  unsigned long s = qir_socket_open(QIR_SOCKET_UNIX | QIR_SOCKET_STREAM);
  ASSERT_EQ(qir_socket_connect(s, a), 0);
  char buf[16];
  // Starts at -2, which is neither a descriptor nor the -1 that stands for "none received", so a
  // value the call left untouched would show.
  int fd = -2;
  ASSERT_EQ(qir_socket_recvfd(s, buf, 3, 0, &fd), 3);
  EXPECT_EQ(std::string(buf, 3), "one");
  ASSERT_GE(fd, 0);
  char content[32] = {};
  // A passed descriptor shares its file offset with the sender's copy. Reading at an explicit
  // offset 0 does not depend on where that offset stands; "passed content" is 14 bytes long.
  EXPECT_EQ(pread(fd, content, sizeof content, 0), 14);
  EXPECT_STREQ(content, "passed content");
  close(fd);

  qir_socket_send(s, "n", 1, 0);
  ASSERT_EQ(qir_socket_recvfd(s, buf, 5, 0, &fd), 5);  // data without a descriptor
  // The variable still held the number of the closed descriptor, so the call must overwrite it
  // even when nothing was passed.
  EXPECT_EQ(fd, -1);

  // Two descriptors where one is expected: refused, neither left open.
  int before = dup(0);
  // dup returns the lowest free number. If a refused message left descriptors open, they would
  // take this number and the second dup would give a higher one.
  close(before);
  qir_socket_send(s, "n", 1, 0);
  EXPECT_EQ(qir_socket_recvfd(s, buf, 3, 0, &fd), -1);
  EXPECT_EQ(fd, -1);
  int after = dup(0);
  EXPECT_EQ(after, before) << "received descriptors were not closed";
  close(after);
  qir_socket_send(s, "n", 1, 0);
  qir_socket_close(s);
  qir_sockaddr_destroy(a);
}

TEST(DescriptorPassing, SocketPairRoundTrip) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // The result counts data bytes only, so "rec" gives 3; the descriptor travels beside them.
  ASSERT_EQ(qir_socket_sendfd(sv[0], "rec", 3, 0, pipefd[1]), 3);
  char buf[8];
  int got = -1;
  ASSERT_EQ(qir_socket_recvfd(sv[1], buf, sizeof buf, 0, &got), 3);
  ASSERT_GE(got, 0);
  // The received descriptor is a new number for the same pipe end, as the original is still open
  // in this process. The byte written through it and read from pipefd[0] proves that both lead to
  // the same pipe.
  EXPECT_NE(got, pipefd[1]);
  ASSERT_EQ(write(got, "z", 1), 1);
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  close(got);
  close(pipefd[0]);
  close(pipefd[1]);
  close(sv[0]);
  close(sv[1]);
}

TEST(Addresses, ResolvingCopyingComparing) {
  // glibc gives several nodes for one address without hints (one per type).
  _qir_sockaddr_t_* any = qir_sockaddr_create_inet("127.0.0.1", 80, 0);
  ASSERT_NE(any, nullptr);
  int count = 0;
  for (auto* n = any; n; n = qir_sockaddr_get_next(n)) ++count;
  EXPECT_GE(count, 1);
  _qir_sockaddr_t_* copy = qir_sockaddr_copy(any);
  ASSERT_NE(copy, nullptr);
  // The copy has 0 in its family field and still compares equal to its source, so code must not
  // rely on that field of a copy.
  EXPECT_EQ(copy->family, 0);
  EXPECT_EQ(qir_sockaddr_cmp(copy, any), 0);
  qir_sockaddr_destroy(copy);
  qir_sockaddr_destroy(any);

  EXPECT_EQ(qir_sockaddr_create_inet("not a host", 80, QIR_ADDR_NUMERIC), nullptr);
  // The low 32 bits of the raw error hold the kind of error, here one from the resolver, and the
  // portable code for it is the unspecific one.
  EXPECT_EQ(qir_get_error_raw() & 0xffffffff, static_cast<uint64_t>(QIR_ETYPE_EAI));
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_UNSPEC);

  struct {
    const char* a;
    int pa;
    const char* b;
    int pb;
    int sign;
  } cases[] = {{"10.0.0.1", 80, "10.0.0.1", 443, -1},
               {"10.0.0.2", 9999, "10.0.0.10", 1, -1},
               {"10.0.0.10", 1, "10.0.0.2", 1, 1},
               {"::1", 5, "::1", 5, 0},
               {"::1", 5, "::2", 5, -1}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    _qir_sockaddr_t_* x = qir_sockaddr_create_inet(c.a, c.pa, QIR_ADDR_NUMERIC);
    _qir_sockaddr_t_* y = qir_sockaddr_create_inet(c.b, c.pb, QIR_ADDR_NUMERIC);
    ASSERT_TRUE(x && y);
    int r = qir_sockaddr_cmp(x, y);
    // Only the sign of the comparison is promised. A result of -5 becomes 0 - 1 = -1 here, which
    // can be matched with the table.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    qir_sockaddr_destroy(x);
    qir_sockaddr_destroy(y);
  }

  _qir_sockaddr_t_* six = qir_sockaddr_create_inet6("::1", 8443);
  ASSERT_NE(six, nullptr);
  char text[64];
  uint32_t port = 0;
  ASSERT_NE(qir_sockaddr_get_str(six, text, sizeof text, &port), nullptr);
  EXPECT_STREQ(text, "::1");
  EXPECT_EQ(port, 8443u);
  EXPECT_EQ(qir_sockaddr_get_inet4_str(six, text, sizeof text, nullptr), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
  // The buffer held "::1" from the call before, so a refused request must clear it rather than
  // leave an old address behind.
  EXPECT_STREQ(text, "");
  qir_sockaddr_destroy(six);

  unsigned char raw[4] = {192, 0, 2, 7};
  _qir_sockaddr_t_* set = qir_sockaddr_set(raw, 81, 1 | 0x100);
  ASSERT_NE(set, nullptr);
  // The four bytes are in network order, first octet first, and come back unchanged, while the
  // port is handed over in host order.
  EXPECT_EQ(memcmp(qir_sockaddr_get_inet4_raw(set, &port), raw, 4), 0);
  EXPECT_EQ(port, 81u);
  EXPECT_EQ(set->socktype, SOCK_STREAM);
  qir_sockaddr_destroy(set);
  // Flags of 0 are refused with the address family error.
  EXPECT_EQ(qir_sockaddr_set(raw, 1, 0), nullptr);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_AFNOSUPPORT);

  // A Unix path that does not fit is refused, not cut.
  _qir_sockaddr_t_* u = qir_sockaddr_create_unix("/tmp/some.sock");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(qir_sockaddr_get_family(u), QIR_FAMILY_UNIX);
  ASSERT_NE(qir_sockaddr_get_unix_str(u, text, sizeof text), nullptr);
  EXPECT_STREQ(text, "/tmp/some.sock");
  qir_sockaddr_destroy(u);
  // A path as long as sun_path itself leaves no room for the terminating zero, so this is the
  // shortest length that must fail.
  EXPECT_EQ(qir_sockaddr_create_unix(std::string(sizeof(sockaddr_un{}.sun_path), 'p').c_str()), nullptr);
  // The errno value sits in the upper 32 bits of the raw error; the kind in the lower half is 0
  // for a system error.
  EXPECT_EQ(qir_get_error_raw(), static_cast<uint64_t>(ENAMETOOLONG) << 32);

  _qir_sockaddr_t_* fam = qir_sockaddr_create_inet4("127.0.0.1", 1);
  EXPECT_EQ(qir_sockaddr_get_unix_str(fam, text, sizeof text), nullptr);
  // A wrong family gives this code here, whereas the IPv4 getter above answers an IPv6 address
  // with the invalid-argument code.
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_AFNOSUPPORT);
  qir_sockaddr_destroy(fam);
  EXPECT_EQ(qir_sockaddr_get_family(nullptr), -1);
}

// The chain holds the resolver's nodes in its order, as python3's
// getaddrinfo (the same resolver, called independently) lists them.
TEST(Addresses, ChainsFollowTheResolver) {
  // py_args lists family, type, protocol and flags in the order getaddrinfo takes them. It must
  // state the same hints as the flags field, or the two sides ask the resolver different
  // questions.
  struct Case {
    const char* host;
    int flags;
    const char* py_args;
  } cases[] = {
      {"localhost", 0, "0 0 0 0"},
      {"127.0.0.1", 0, "0 0 0 0"},
      {"::1", QIR_ADDR_NUMERIC, "0 0 0 AI_NUMERICHOST"},
      {"localhost", QIR_ADDR_STREAM, "0 SOCK_STREAM 0 0"},
      {"127.0.0.1", QIR_ADDR_INET4 | QIR_ADDR_DGRAM, "AF_INET SOCK_DGRAM 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " flags " + std::to_string(c.flags));
    std::string expected = testsupport::RunOrFail(testsupport::PythonTool("platform/tools/socket_peers.py") +
                                                  " addresses " + c.host + " " + c.py_args);
    // The port is not passed to the python tool, so 8080 has to agree with the one the tool uses.
    _qir_sockaddr_t_* chain = qir_sockaddr_create_inet(c.host, 8080, c.flags);
    ASSERT_NE(chain, nullptr);
    std::string got;
    for (auto* n = chain; n; n = qir_sockaddr_get_next(n)) {
      char text[64];
      uint32_t port = 0;
      ASSERT_NE(qir_sockaddr_get_str(n, text, sizeof text, &port), nullptr);
      got += std::to_string(n->family) + " " + std::to_string(n->socktype) + " " +
             std::to_string(n->protocol) + " " + text + " " + std::to_string(port) + "\n";
    }
    EXPECT_EQ(got, expected);
    qir_sockaddr_destroy(chain);
  }
}

TEST(Options, TableOfResults) {
  unsigned long s = qir_socket_open(QIR_SOCKET_INET6 | QIR_SOCKET_STREAM);
  ASSERT_NE(s, QIR_INVALID_SOCKET);
  // The open succeeds, yet the last error is left set by the option it tried. A caller must
  // therefore judge the open by the returned socket and not by the last error.
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG) << "IPv6-only is refused and tolerated";
  qir_socket_close(s);
  s = qir_socket_open(QIR_SOCKET_INET | QIR_SOCKET_STREAM);
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_IGNORED, 1u), 0);
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_V6ONLY, 1u), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
  // The overload with pointer and length rejects a null value itself; the integer overload in the
  // next check sets the same option.
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_NODELAY, nullptr, 4), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_NODELAY, 1u), 0);
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_NONBLOCK, 1u), 0);
  // The flag is read back from the kernel, since a return value of 0 alone would not show that the
  // mode changed.
  EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_NONBLOCK, 0u), 0);
  EXPECT_FALSE(fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK);
  qir_mcast_group_t g{nullptr, 0};
  EXPECT_EQ(qir_socket_set_opt(s, QIR_SO_MCAST_JOIN, reinterpret_cast<const char*>(&g), sizeof g), -1);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
  EXPECT_EQ(qir_socket_get_soerror(s), 0);
  // A successful query also resets the last error, which was still the invalid argument of the
  // failed join above.
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_SUCCESS);
  EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC);
  qir_socket_close(s);
}

TEST(Select, BudgetAndDescriptorLimits) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  _qir_fdsets_t_* sets = qir_fdsets_create();
  qir_fdsets_set(sets, QIR_FDSET_READ, sv[0]);
  // The context carries the time budget over several calls: the first select marks it as started,
  // and later calls get only what is left of the 100 ms.
  qir_select_context_t ctx{false, 0};
  uint64_t t0 = qir_monotonic_ms();
  EXPECT_EQ(qir_select(sets, 100, &ctx), 0);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
  EXPECT_TRUE(ctx.started);
  EXPECT_GE(qir_monotonic_ms() - t0, 99u);
  // The budget is spent: no second select, so even a ready descriptor is
  // reported as a time-out.
  ASSERT_EQ(write(sv[1], "r", 1), 1);
  qir_msleep(20);  // well past the budget
  // Set again because a select that times out may have emptied the sets.
  qir_fdsets_set(sets, QIR_FDSET_READ, sv[0]);
  EXPECT_EQ(qir_select(sets, 100, &ctx), 0);
  EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
  char drain;
  // Takes out the byte the expired select never looked at, so that the next part starts with one
  // byte of its own.
  ASSERT_EQ(read(sv[0], &drain, 1), 1);

  ASSERT_EQ(write(sv[1], "r", 1), 1);
  qir_fdsets_zero(sets);
  qir_fdsets_set(sets, QIR_FDSET_READ, sv[0]);
  qir_fdsets_set(sets, QIR_FDSET_WRITE, sv[0]);
  // The result counts entries, not descriptors: sv[0] is ready in the read and the write set, so 1
  // + 1 = 2. The limit of -1 means no time-out, which cannot block here because both are ready.
  EXPECT_EQ(qir_select(sets, -1, nullptr), 2);
  // This variant tests and clears in one step, so the same question right after it answers 0.
  EXPECT_EQ(qir_fdsets_isset_clr(sets, QIR_FDSET_READ, sv[0]), 1);
  EXPECT_EQ(qir_fdsets_isset(sets, QIR_FDSET_READ, sv[0]), 0);
  EXPECT_EQ(qir_fdsets_isset(sets, QIR_FDSET_EXCEPT, sv[0]), 0);
  _qir_fdsets_t_* copy = qir_fdsets_copy(sets);
  EXPECT_EQ(qir_fdsets_isset(copy, QIR_FDSET_WRITE, sv[0]), 1);
  qir_fdsets_destroy(copy);

  // A descriptor beyond the sets is refused, not silently left unwatched;
  // the time-limited calls still serve it.
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  // Needs room for a number from 1050 up, past the 1024 descriptors an fd_set covers; with a lower
  // limit this part is skipped.
  if (rl.rlim_cur > 1100) {
    int high = fcntl(sv[0], F_DUPFD, 1050);
    ASSERT_GE(high, 1024);
    qir_fdsets_zero(sets);
    qir_fdsets_set(sets, QIR_FDSET_READ, high);
    EXPECT_EQ(qir_select(sets, 10, nullptr), -1);
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_INVALID_ARG);
    char c;
    // The duplicate refers to the same socket as sv[0], and select does not consume data, so the
    // byte written earlier is still there. The second receive finds nothing and has to time out.
    EXPECT_EQ(qir_socket_recv_timeout(high, &c, 1, 0, 1000), 1);
    EXPECT_EQ(qir_socket_recv_timeout(high, &c, 1, 0, 50), -1);
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
    close(high);
  }
  qir_fdsets_destroy(sets);
  close(sv[0]);
  close(sv[1]);
}

// A signal every 5 ms interrupts each wait; the waits still end when their
// time is up instead of starting over. (The timer stops itself after about
// two seconds, so a wait that starts over shows as a late end, not a hang.)
std::atomic<int> g_alarms{0};

TEST(Select, SignalsDoNotStretchTheTimeLimit) {
  struct sigaction sa {};
  sa.sa_handler = [](int) {
    // 400 signals at 5 ms each make about 2 s. The counter is set to 0 before each case, so each
    // one gets the full span.
    if (++g_alarms > 400) {
      struct itimerval off = {};
      setitimer(ITIMER_REAL, &off, nullptr);
    }
  };
  struct sigaction old;
  sigaction(SIGALRM, &sa, &old);  // no SA_RESTART: every wait sees EINTR
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  _qir_fdsets_t_* sets = qir_fdsets_create();

  struct Case {
    const char* what;
    std::function<long()> call;
    long expect;
  };
  std::vector<Case> cases = {
      {"recv",
       [&] {
         char c;
         return qir_socket_recv_timeout(sv[0], &c, 1, 0, 200);
       },
       -1},
      {"select",
       [&] {
         qir_fdsets_zero(sets);
         qir_fdsets_set(sets, QIR_FDSET_READ, sv[0]);
         return static_cast<long>(qir_select(sets, 200, nullptr));
       },
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_alarms = 0;
    // The first pair is the interval and the second the first expiry, both in microseconds, so
    // 5000 is 5 ms.
    struct itimerval every = {{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    uint64_t t0 = qir_monotonic_ms();
    EXPECT_EQ(c.call(), c.expect);
    uint64_t took = qir_monotonic_ms() - t0;
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_EQ(qir_get_last_error(), QIR_ERROR_TIMEOUT);
    EXPECT_GE(took, 195u);
    // A wait that restarts after each signal could only finish once the timer stops itself, at
    // about 2000 + 200 ms. That is well above 1500, while a correct wait ends near 200.
    EXPECT_LT(took, 1500u) << "the wait started over after a signal";
    // About 200 / 5 = 40 signals are expected; asking for more than 5 leaves room for a loaded
    // machine.
    EXPECT_GT(g_alarms.load(), 5) << "the signals did interrupt the wait";
  }
  // The timer is already off at this point; a late SIGALRM under the default action would end the
  // test program.
  sigaction(SIGALRM, &old, nullptr);
  qir_fdsets_destroy(sets);
  close(sv[0]);
  close(sv[1]);
}

// Each statement runs in a child process that has to die with "ABORT" on its error output, so the
// test program itself carries on.
TEST(SocketsDeathTest, ContractViolationsStop) {
  EXPECT_DEATH(qir_socket_open(0x100), "ABORT");
  EXPECT_DEATH(qir_fdsets_set(qir_fdsets_create(), QIR_FDSET_READ, QIR_INVALID_SOCKET), "ABORT");
  // A descriptor needs at least one byte of data to travel with on a stream socket, so a length of
  // 0 is a caller's mistake and stops the program.
  EXPECT_DEATH(qir_socket_sendfd(0, "x", 0, 0, 1), "ABORT");
}

}  // namespace
