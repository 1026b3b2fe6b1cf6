// The TLS transport against openssl s_server and python3 TLS peers: TLS on
// connect and on a type switch, the peer name apart from the connected host,
// reads up to and after the server's close, a silent server, the exchange
// deadline, writing into a closed peer, and reconnecting.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "macos/syslog.h"
#include "net/transport/transport.h"
#include "platform/os/qir_time.h"
#include "testsupport/peers.h"
#include "testsupport/testsupport.h"
#include "tls_fixtures.h"

namespace {

using nettest::Certs;

// Context handed to the callback Count: it tallies the calls and holds the answer to give. The
// tests below show what an answer does: with 0 the handshake goes through, with 42 the connect
// fails.
struct Counter {
  int calls = 0;
  QirVerifyTrustResult answer = 0;
};

// Looks at nothing it is given but the context, so the outcome depends only on the answer a test
// has set. A count of 0 after a successful handshake therefore shows that the system's own trust
// check was enough.
QirVerifyTrustResult Count(void*, unsigned long, void* context, unsigned int*) {
  auto* c = static_cast<Counter*>(context);
  ++c->calls;
  return c->answer;
}

class TransportTlsTest : public ::testing::Test {
 protected:
  // Certs() comes first because it sets the trust environment, which has to be in place before a
  // session checks a certificate. m_cfg keeps a pointer to m_counter; both belong to the fixture
  // and so outlive the transports, which are locals of the test bodies.
  void SetUp() override {
    Certs();
    m_port = testsupport::FreeLoopbackPort();
    ASSERT_NE(m_port, 0);
    m_cfg = {Count, &m_counter};
  }
  // Uses m_port as it stands, so a test that wants another port must change it before this call.
  void StartPeer(const std::string& mode, const testsupport::TestCert& cert) {
    ASSERT_TRUE(
        nettest::StartPythonPeer(&m_peer, {"tls", mode, std::to_string(m_port), cert.cert, cert.key}));
  }
  // Reads what arrives until the connection ends (the empty read after the
  // server's close, then HTTP_CLIENT_ERROR_END_OF_DATA).
  static std::string ReadAll(CTransport* t) {
    // The empty read counts as a success and appends nothing, so the loop goes round once more.
    // Any other result ends it, a time-out included, which is why the callers check the text they
    // get back.
    std::string data;
    char buf[4096];
    size_t got = 0;
    while (t->ReceiveTimeout(buf, sizeof buf, &got) == HTTP_CLIENT_SUCCESS) data.append(buf, got);
    return data;
  }
  int m_port = 0;
  Counter m_counter;
  _SERVER_VERIFICATION_CFG m_cfg{};
  testsupport::PeerProcess m_peer;
};

TEST_F(TransportTlsTest, RequestAndReplyOverTlsStartedAtConnect) {
  ASSERT_TRUE(nettest::StartSServer(&m_peer, m_port, Certs().localhost));
  CTransportSSL t;
  t.SetServerVerificationCfg(&m_cfg);
  t.SetServerVerificationCfg(nullptr);  // changes nothing
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.Connect("localhost", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
  // The root is trusted and the certificate names localhost, so the callback is not asked.
  EXPECT_EQ(m_counter.calls, 0);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(t.SendTimeoutBuffered(request.data(), request.size()), static_cast<long>(request.size()));
  // The request is 18 bytes, far less than a block, so all of it is still waiting and the flush
  // reports 18.
  EXPECT_EQ(t.FlushOutgoingData(), static_cast<long>(request.size()));
  char* status = t.GetLineTimeout();
  ASSERT_NE(status, nullptr);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(status).rfind("HTTP/1.0 200 ", 0), 0u) << status;
  free(status);
  EXPECT_NE(ReadAll(&t).find("</HTML>"), std::string::npos);
  EXPECT_FALSE(t.IsConnected());

  // The type survives the close; reconnecting restores TLS.
  ASSERT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_SUCCESS);
  // SendTimeout goes past the send buffer, so no flush follows.
  EXPECT_EQ(t.SendTimeout(request.data(), request.size()), static_cast<long>(request.size()));
  EXPECT_NE(ReadAll(&t).find("HTTP/1.0 200 "), std::string::npos);
}

TEST_F(TransportTlsTest, SwitchOnAConnectedTransportWithAnotherPeerName) {
  ASSERT_TRUE(nettest::StartSServer(&m_peer, m_port, Certs().localhost));
  // Connected to the address; the certificate names "localhost", as for a
  // tunnel whose target differs from the host the socket went to.
  CTransportSSL t;
  t.SetServerVerificationCfg(&m_cfg);
  // The type is still plain here, so this connects without TLS; the handshake takes place inside
  // the type switch that follows.
  ASSERT_EQ(t.Connect("127.0.0.1", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS, "localhost"), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(m_counter.calls, 0);
  EXPECT_EQ(t.SendTimeout("GET / HTTP/1.0\r\n\r\n", 18), 18);
  EXPECT_NE(ReadAll(&t).find("HTTP/1.0 200 "), std::string::npos);

  // With the connected host as the name the system refuses and the callback
  // decides: accepted here, refused (HTTP_CLIENT_ERROR_CONNECT) after.
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_PLAIN), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.Connect("127.0.0.1", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  EXPECT_EQ(m_counter.calls, 1);
  t.Disconnect();
  // The type is still TLS after the disconnect, so the next Connect does the handshake itself and
  // meets this refusal.
  m_counter.answer = 42;
  // Emptied so that the message found below can only come from the refused connect.
  macos::ClearCapturedLog();
  EXPECT_EQ(t.Connect("127.0.0.1", m_port, 0, 5), HTTP_CLIENT_ERROR_CONNECT);
  EXPECT_EQ(m_counter.calls, 2);
  bool logged = false;
  for (const auto& r : macos::CapturedLog())
    logged |= r.text == "SSL verification failed: Incorrect/unknown certificate or key format";
  EXPECT_TRUE(logged);
  // Nothing goes over the refused session.
  char buf[8];
  size_t got = 99;
  EXPECT_EQ(t.SendTimeout("x", 1), -1);
  t.ReceiveTimeout(buf, sizeof buf, &got);
  EXPECT_EQ(got, 0u);
}

TEST_F(TransportTlsTest, AfterTheServersCloseOneEmptyReadThenTheEnd) {
  for (const char* mode : {"hello-notify", "hello-abrupt"}) {
    SCOPED_TRACE(mode);
    // Each round gets its own port, which StartPeer passes to the new peer.
    m_port = testsupport::FreeLoopbackPort();
    StartPeer(mode, Certs().localhost);
    CTransportSSL t;
    ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
    ASSERT_EQ(t.Connect("localhost", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
    char buf[64];
    size_t got = 0;
    std::string data;
    // The five bytes may come in several reads. The got > 0 test stops the loop at an early empty
    // read, which then shows up as incomplete data.
    while (data.size() < 5 && t.ReceiveTimeout(buf, sizeof buf, &got) == HTTP_CLIENT_SUCCESS && got > 0)
      data.append(buf, got);
    EXPECT_EQ(data, "hello");
    // Set to a value no read here would give, so the 0 below proves that the call wrote it.
    got = 99;
    EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_SUCCESS);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_END_OF_DATA);
    EXPECT_FALSE(t.IsConnected());
    // The fixture has a single peer object, which the next mode starts again.
    m_peer.Stop();
  }
}

TEST_F(TransportTlsTest, SilentServerTimesOutAndDisconnects) {
  StartPeer("hold", Certs().localhost);
  CTransportSSL t;
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.Connect("localhost", m_port, 0, 1), HTTP_CLIENT_SUCCESS);
  char buf[64];
  size_t got = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
  // The time-out is 1 s, so a receive that waited for it twice would take 2000 ms and fail this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(t.IsConnected());
}

TEST_F(TransportTlsTest, TheExchangeDeadlineEndsAReceiveInsideTheSession) {
  StartPeer("hold", Certs().localhost);
  CTransportSSL t;
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  // Set before the connect, so the handshake uses up part of the same 1500 ms. The time-out of 10
  // s per step is far longer, so an end within the bound below must come from the deadline.
  t.SetExchangeDeadline(qir_monotonic_ms() + 1500);
  ASSERT_EQ(t.Connect("localhost", m_port, 0, 10), HTTP_CLIENT_SUCCESS);
  char buf[64];
  size_t got = 99;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.ReceiveTimeout(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_RECEIVE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_FALSE(t.IsConnected());
  // A TLS start after it fails at once.
  EXPECT_EQ(t.ReconnectIfNeeded(), HTTP_CLIENT_ERROR_CONNECT);

  // A handshake with a peer that never answers (the kernel's backlog accepts
  // the connection) ends at the deadline too.
  testsupport::SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const int silentPort = silent.port();
  // The earlier deadline has passed and would stop the connect before it reached the handshake, so
  // a new one is needed.
  t.SetExchangeDeadline(qir_monotonic_ms() + 1000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.Connect("localhost", static_cast<unsigned>(silentPort), 0, 10), HTTP_CLIENT_ERROR_CONNECT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(TransportTlsTest, BackToPlainTheIdleReceiveStillDoesNotWait) {
  StartPeer("hold", Certs().localhost);
  CTransportSSL t;
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.Connect("localhost", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_PLAIN), HTTP_CLIENT_SUCCESS);
  char buf[8];
  size_t got = 99;
  auto start = std::chrono::steady_clock::now();
  // The time-out is 5 s; returning within 500 ms shows that the receive did not wait after the
  // switch.
  EXPECT_EQ(t.Receive(buf, sizeof buf, &got), HTTP_CLIENT_ERROR_WOULD_BLOCK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(t.IsConnected());
}

TEST_F(TransportTlsTest, WritingIntoAClosedPeerFailsWithoutEndingTheProcess) {
  StartPeer("hello-abrupt", Certs().localhost);
  CTransportSSL t;
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.Connect("localhost", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
  // Gives the peer time to close before the first write.
  usleep(200000);
  std::string data(65536, 'x');
  long r = 0;
  // The kernel can accept early writes before it learns that the peer is gone, so up to 100 writes
  // of 65536 bytes are tried until one returns -1. An unhandled SIGPIPE would end the test process
  // here.
  for (int i = 0; i < 100 && r != -1; ++i) r = t.SendTimeout(data.data(), data.size());
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(t.IsConnected());
}

TEST_F(TransportTlsTest, EchoThroughTheSendBuffer) {
  StartPeer("echo", Certs().localhost);
  CTransportSSL t;
  ASSERT_EQ(t.SetTransportType(TRANSPORT_TYPE_TLS), HTTP_CLIENT_SUCCESS);
  ASSERT_EQ(t.Connect("localhost", m_port, 0, 5), HTTP_CLIENT_SUCCESS);
  std::string data = testsupport::RandomBytes(100000, 3);
  ASSERT_EQ(t.SendTimeoutBuffered(data.data(), data.size()), static_cast<long>(data.size()));
  // 100000 is 24 blocks of 4096 plus 1696, so the flush sends 1696. The size must not be a
  // multiple of 4096: a last full block waits for the flush, which would then return 4096 where
  // the remainder is 0.
  ASSERT_EQ(t.FlushOutgoingData(), static_cast<long>(data.size() % 4096));
  std::string back;
  char buf[4096];
  size_t got = 0;
  while (back.size() < data.size() && t.ReceiveTimeout(buf, sizeof buf, &got) == HTTP_CLIENT_SUCCESS)
    back.append(buf, got);
  // Compared inside EXPECT_TRUE so that a failure does not print 100000 random bytes.
  EXPECT_TRUE(back == data);
}

}  // namespace
