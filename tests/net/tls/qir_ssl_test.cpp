// The TLS client against openssl s_server and python3 peers on loopback:
// who decides on the peer (the system's trust first, the verify callback
// only on a refusal, with the chain the server sent), what each callback
// result becomes and which line it logs, failing handshakes, silent peers
// within the time-out, the system's trust following the default paths, and
// the fixed results of the unsupported operations.
#include "net/tls/qir_ssl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "macos/syslog.h"
#include "net/transport/transport.h"
#include "testsupport/peers.h"
#include "testsupport/testsupport.h"
#include "tls_fixtures.h"

namespace {

using nettest::Certs;

// What the verify callback saw and answers.
struct Probe {
  // The default 0 accepts the peer, so a test that only counts calls leaves it alone.
  QirVerifyTrustResult answer = 0;
  int calls = 0;
  std::vector<std::string> chain;  // the records of the buffer, in order
  // Starts as true, so it says something only when calls is above 0.
  bool chainWellFormed = true;
};

// Stands in for an application's callback. It finds its Probe through the context pointer, copies
// the records so that the test can compare them after the handshake, and returns the answer the
// test chose.
QirVerifyTrustResult Verify(void* chain, unsigned long length, void* context, unsigned int* detail) {
  auto* p = static_cast<Probe*>(context);
  ++p->calls;
  *detail = 7;  // ignored by the client
  // A second call would replace the records instead of adding to them; calls still gives it away.
  p->chain.clear();
  uint64_t offset = 0;
  const unsigned char* der;
  uint32_t n;
  int r;
  // The reader returns 1 for each record and moves offset past it. Ending on 0 means the buffer
  // was used up cleanly; any other value marks the chain as malformed.
  while ((r = QirChainNextRecord(static_cast<const unsigned char*>(chain), length, &offset, &der, &n)) == 1)
    p->chain.emplace_back(reinterpret_cast<const char*>(der), n);
  p->chainWellFormed = r == 0;
  return p->answer;
}

// The "SSL verification failed: " lines logged since the last clear.
std::vector<std::string> FailureLines() {
  // Nothing is cleared here, so a test that runs several handshakes has to clear the captured log
  // between them to tell their lines apart.
  std::vector<std::string> lines;
  for (const auto& r : macos::CapturedLog())
    if (r.text.rfind("SSL verification failed: ", 0) == 0) {
      // The mask drops the facility bits, so only the severity is compared.
      EXPECT_EQ(r.priority & LOG_PRIMASK, LOG_ERR);
      lines.push_back(r.text);
    }
  return lines;
}

struct Outcome {
  // No test expects 999, so a Handshake that gives up before the TLS part cannot pass for a
  // success or for one of the expected errors.
  QirSslResult result = 999;
  long elapsedMs = 0;
  bool wrote = false;  // a request went out after the handshake
};

// Connects to 127.0.0.1:port and runs the handshake for peerName; after a
// success a request is written.
Outcome Handshake(int port, const char* peerName, Probe* probe, bool withCallback = true,
                  unsigned int timeoutMs = 5000) {
  Outcome o;
  uint64_t s = CTransport::NOT_CONNECTED;
  _qir_sockaddr_t_* addr = nullptr;
  EXPECT_EQ(CTransport::OpenSocket(&s, "127.0.0.1", port, 5000, &addr), HTTP_CLIENT_SUCCESS);
  // EXPECT only records the failure and goes on, so the missing socket needs a return of its own;
  // the result stays 999.
  if (s == CTransport::NOT_CONNECTED) return o;
  void* h = nullptr;
  // The clock starts after the TCP connect, so elapsedMs covers the TLS part alone.
  auto start = std::chrono::steady_clock::now();
  // The probe travels as the callback's context and Verify dereferences it, so it may be null only
  // when withCallback is false.
  EXPECT_EQ(QirSslInitAsClient(peerName, addr, nullptr, nullptr, 30, withCallback ? Verify : nullptr, probe,
                               &h, nullptr),
            QIR_SSL_OK);
  // Has to come before QirSslStart, since the time-out is meant to bound the handshake itself.
  QirSslSetTimeout(h, timeoutMs);
  EXPECT_EQ(QirSslAssignSocket(h, s), 0);
  o.result = QirSslStart(h);
  o.elapsedMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  if (o.result == QIR_SSL_OK) {
    // sizeof counts the terminating zero, which is not part of the request, hence the minus one in
    // the write.
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    o.wrote = QirSslWriteDecryptedData(h, request, sizeof request - 1) == QIR_SSL_OK;
  }
  // The context was given both the socket and the address, so it is released before either of them
  // goes.
  QirSslReleaseContext(h);
  qir_socket_close(s);
  qir_sockaddr_destroy(addr);
  return o;
}

class TlsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call creates the certificates and points SSL_CERT_FILE and SSL_CERT_DIR at the
    // test root; without it the handshakes would be judged by the machine's own trust.
    Certs();
    macos::ClearCapturedLog();
  }
  int Port() {
    int p = testsupport::FreeLoopbackPort();
    EXPECT_NE(p, 0);
    return p;
  }
};

// Each row starts a server with one leaf and handshakes under one name. The probe accepts
// everything, so a refusal by the system shows only in the number of calls and in the recorded
// chain, not in the result.
TEST_F(TlsClientTest, SystemTrustDecidesFirstAndTheCallbackGetsTheSentChain) {
  const auto& c = Certs();
  struct Row {
    const char* what;
    const testsupport::TestCert* leaf;
    std::vector<std::string> extra;
    const char* peerName;
    bool callbackCalled;
    std::vector<std::string> chain;  // expected records when called
  };
  // The expected chain is what the server sent, leaf first. With the intermediate missing that is
  // one record, and the system cannot link the leaf to the root. In the last row the path is
  // complete and only the name is wrong, so two records arrive; the root is in neither.
  const std::vector<Row> rows = {
      {"trusted localhost leaf", &c.localhost, {}, "localhost", false, {}},
      {"chain with an intermediate", &c.chained, {"-cert_chain", c.intermediateFile}, "localhost", false, {}},
      {"IP literal named in the leaf", &c.ip, {}, "127.0.0.1", false, {}},
      {"wrong host", &c.wrongHost, {}, "localhost", true, {c.wrongHost.der}},
      {"expired", &c.expired, {}, "localhost", true, {c.expired.der}},
      {"unknown root", &c.unknownRoot, {}, "localhost", true, {c.unknownRoot.der}},
      {"IP literal the leaf does not name", &c.localhost, {}, "127.0.0.1", true, {c.localhost.der}},
      {"intermediate missing from the chain", &c.chained, {}, "localhost", true, {c.chained.der}},
      {"chain with an intermediate for another name",
       &c.chained,
       {"-cert_chain", c.intermediateFile},
       "other.example",
       true,
       {c.chained.der, c.intermediate.der}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::PeerProcess server;
    int port = Port();
    ASSERT_TRUE(nettest::StartSServer(&server, port, *row.leaf, row.extra));
    Probe probe;
    Outcome o = Handshake(port, row.peerName, &probe);
    // Holds for the refused rows too, because the callback's 0 overrules the system.
    EXPECT_EQ(o.result, QIR_SSL_OK);
    EXPECT_TRUE(o.wrote);
    EXPECT_EQ(probe.calls, row.callbackCalled ? 1 : 0);
    if (row.callbackCalled) {
      EXPECT_TRUE(probe.chainWellFormed);
      ASSERT_EQ(probe.chain.size(), row.chain.size());
      // Compared as hex so that a mismatch prints readably instead of as raw DER.
      for (size_t i = 0; i < row.chain.size(); ++i)
        EXPECT_EQ(testsupport::Hex(probe.chain[i]), testsupport::Hex(row.chain[i])) << "record " << i;
    }
    // A refusal that the callback overrules must leave no failure line behind.
    EXPECT_TRUE(FailureLines().empty());
  }
}

// One server with a leaf for another host serves all rows: the system refuses it for localhost
// every time, so each handshake reaches the callback and only its answer varies.
TEST_F(TlsClientTest, CallbackResultsGiveTheirCodesAndLines) {
  testsupport::PeerProcess server;
  int port = Port();
  ASSERT_TRUE(nettest::StartSServer(&server, port, Certs().wrongHost));
  struct Row {
    QirVerifyTrustResult answer;
    QirSslResult result;
    const char* line;  // null: none
  };
  // Several answers share a result, and the line goes with the result rather than the answer: 47,
  // -2 and 21 all become 202 with "Incorrect parameters", while 42 and 46 both become 203.
  const Row rows[] = {
      {0, 0, nullptr},
      {42, 203, "Incorrect/unknown certificate or key format"},
      {12, 204, "Not enough memory to finish current operation"},
      {47, 202, "Incorrect parameters"},
      {-2, 202, "Incorrect parameters"},
      {5, 201, "Functionality not implemented for current underlying implementation"},
      {43, 211, "Passed in buffer was too small for resulting data"},
      {-1, 200, "Internal error in the underlying implementations"},
      {21, 202, "Incorrect parameters"},
      {46, 203, "Incorrect/unknown certificate or key format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    macos::ClearCapturedLog();
    Probe probe;
    probe.answer = row.answer;
    Outcome o = Handshake(port, "localhost", &probe);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(o.result, row.result);
    std::vector<std::string> expected;
    if (row.line) expected.push_back(std::string("SSL verification failed: ") + row.line);
    EXPECT_EQ(FailureLines(), expected);
  }
}

// With no callback to ask, the system's refusal is final. Every refusal gives the same result 200,
// so the status number in the log line is what tells the causes apart.
TEST_F(TlsClientTest, WithoutCallbackTheSystemDecidesAndTheLogSaysWhy) {
  const auto& c = Certs();
  struct Row {
    const char* what;
    const testsupport::TestCert* leaf;
    const char* peerName;
    const char* line;  // null: accepted
  };
  // A wrong name gives -9843 whether it is a DNS name or an IP literal; the other causes listed
  // here have a number each.
  const Row rows[] = {
      {"trusted", &c.localhost, "localhost", nullptr},
      {"trusted IP literal", &c.ip, "127.0.0.1", nullptr},
      {"unknown root", &c.unknownRoot, "localhost", "Handshake failed; OS status: -9807"},
      {"wrong host", &c.wrongHost, "localhost", "Handshake failed; OS status: -9843"},
      {"IP literal the leaf does not name", &c.localhost, "127.0.0.1", "Handshake failed; OS status: -9843"},
      {"expired", &c.expired, "localhost", "Handshake failed; OS status: -9814"},
      {"not yet valid", &c.notYetValid, "localhost", "Handshake failed; OS status: -9815"},
      {"signature broken", &c.badSignature, "localhost", "Handshake failed; OS status: -9808"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    macos::ClearCapturedLog();
    testsupport::PeerProcess server;
    int port = Port();
    ASSERT_TRUE(nettest::StartSServer(&server, port, *row.leaf));
    Outcome o = Handshake(port, row.peerName, nullptr, false);
    EXPECT_EQ(o.result, row.line ? 200u : 0u);
    EXPECT_EQ(o.wrote, row.line == nullptr);
    std::vector<std::string> expected;
    if (row.line) expected.push_back(std::string("SSL verification failed: ") + row.line);
    EXPECT_EQ(FailureLines(), expected);
  }
}

// The system's trust is read again whenever the default paths name another
// bundle or folder, or the bundle is replaced, and only then.
TEST_F(TlsClientTest, SystemTrustFollowsTheDefaultPaths) {
  const auto& c = Certs();
  testsupport::PeerProcess server;
  int port = Port();
  ASSERT_TRUE(nettest::StartSServer(&server, port, c.localhost));
  // A std::string cannot be built from a null getenv result. SetUp has already run Certs(), which
  // sets both variables.
  const std::string savedFile = getenv("SSL_CERT_FILE"), savedDir = getenv("SSL_CERT_DIR");
  const std::string bundle = c.dir + "/bundle-" + std::to_string(port) + ".pem";
  const std::string folder = c.dir + "/folder-" + std::to_string(port);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Puts a copy of `from` at `to` under a new name first, as a bundle update does.
  auto replace = [](const std::string& from, const std::string& to) {
    ASSERT_TRUE(testsupport::WriteFile(to + ".new", testsupport::ReadFileOrEmpty(from)));
    // The rename swaps the file in one step, so a reader finds either the old bundle or the whole
    // new one. The path stays the same, so the change has to be noticed from the file and not from
    // the environment.
    ASSERT_EQ(rename((to + ".new").c_str(), to.c_str()), 0);
  };
  // The steps build on each other and must stay in this order. After the fifth, SSL_CERT_FILE
  // still names a bundle holding only the other root, so in the sixth the trust can come from the
  // folder alone.
  const struct {
    const char* what;
    std::function<void()> change;
    bool systemTrusts;
  } steps[] = {
      {"the root as the bundle", [] {}, true},
      {"another bundle named", [&] { setenv("SSL_CERT_FILE", c.otherRoot.cert.c_str(), 1); }, false},
      {"a bundle without the root",
       [&] {
         replace(c.otherRoot.cert, bundle);
         setenv("SSL_CERT_FILE", bundle.c_str(), 1);
       },
       false},
      {"that bundle replaced by the root", [&] { replace(c.root.cert, bundle); }, true},
      {"that bundle replaced again", [&] { replace(c.otherRoot.cert, bundle); }, false},
      {"the root in a folder named",
       [&] {
         ASSERT_EQ(symlink(c.root.cert.c_str(), (folder + "/root.pem").c_str()), 0);
         // OpenSSL finds certificates in a folder by links named after a hash of the subject, so
         // the folder needs a rehash after adding the root and again after removing it.
         testsupport::RunOrFail("openssl rehash " + testsupport::ShellQuote(folder));
         setenv("SSL_CERT_DIR", folder.c_str(), 1);
       },
       true},
      {"the root taken from that folder",
       [&] {
         ASSERT_EQ(unlink((folder + "/root.pem").c_str()), 0);
         testsupport::RunOrFail("openssl rehash " + testsupport::ShellQuote(folder));
       },
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // The second round changes nothing beforehand and must come to the same decision as the first.
    for (int round = 0; round < 2; ++round) {
      Probe probe;
      probe.answer = 42;  // refuses what the system does not trust
      Outcome o = Handshake(port, "localhost", &probe);
      // The probe's 42 turns into 203, so a refusal by the system cannot be mistaken for an
      // acceptance.
      EXPECT_EQ(o.result, step.systemTrusts ? QIR_SSL_OK : 203u);
      EXPECT_EQ(probe.calls, step.systemTrusts ? 0 : 1);
    }
  }
  // The variables belong to the whole process, and later tests in it rely on the test root being
  // trusted.
  setenv("SSL_CERT_FILE", savedFile.c_str(), 1);
  setenv("SSL_CERT_DIR", savedDir.c_str(), 1);
}

TEST_F(TlsClientTest, NoApplicationByteReachesARefusedPeer) {
  testsupport::PeerProcess server, relay;
  int serverPort = Port(), relayPort = Port();
  // TLS 1.2 keeps handshake messages in record types of their own. TLS 1.3 sends its encrypted
  // handshake messages as application data, which would blur what the relay records.
  ASSERT_TRUE(nettest::StartSServer(&server, serverPort, Certs().wrongHost, {"-tls1_2"}));
  std::string out = Certs().dir + "/recorded-" + std::to_string(relayPort);
  ASSERT_TRUE(nettest::StartPythonPeer(&relay, {"relay", "record", std::to_string(relayPort),
                                                std::to_string(serverPort), out}));
  for (QirVerifyTrustResult answer : {42, 0}) {
    SCOPED_TRACE(answer);
    // Otherwise the wait below would be satisfied by the file of the previous round.
    unlink(out.c_str());
    Probe probe;
    probe.answer = answer;
    Outcome o = Handshake(relayPort, "localhost", &probe);
    ASSERT_TRUE(testsupport::WaitForFile(out, 5000));
    // The file may exist before its content is complete, so the relay gets a moment to finish
    // writing.
    usleep(50000);
    std::string records = testsupport::ReadFileOrEmpty(out);
    if (answer == 0) {
      EXPECT_EQ(o.result, 0u);
      EXPECT_NE(records, "0\n");  // the request went out in application data
    } else {
      EXPECT_EQ(o.result, 203u);
      EXPECT_EQ(records, "0\n");
    }
  }
}

TEST_F(TlsClientTest, AcceptedByTheCallbackThenAFailingHandshake) {
  testsupport::PeerProcess server, relay;
  int serverPort = Port(), relayPort = Port();
  // In TLS 1.2 the client still waits for the server's Finished after checking the certificate,
  // which leaves room for a failure after the callback has said yes.
  ASSERT_TRUE(nettest::StartSServer(&server, serverPort, Certs().wrongHost, {"-tls1_2"}));
  ASSERT_TRUE(nettest::StartPythonPeer(&relay, {"relay", "cut", std::to_string(relayPort),
                                                std::to_string(serverPort), "-"}));
  Probe probe;
  Outcome o = Handshake(relayPort, "localhost", &probe);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(o.result, 200u);
  // The line carries the general text for 200, not the "Handshake failed; OS status" form seen
  // when no callback has accepted the peer.
  EXPECT_EQ(FailureLines(), std::vector<std::string>{
                                "SSL verification failed: Internal error in the underlying implementations"});
}

// None of these peers gets as far as the callback: each handshake ends with 200, no call and
// exactly one line. The limit of 2000 ms leaves a second of slack over the time-out of 1000 ms.
TEST_F(TlsClientTest, BadPeersEndTheHandshakeWithinTheTimeOut) {
  const auto& c = Certs();
  // A peer that accepts (the kernel's backlog) and never answers.
  testsupport::SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const int silentPort = silent.port();

  testsupport::PeerProcess server, stall, truncate, garbage, huge;
  int serverPort = Port(), stallPort = Port(), truncatePort = Port(), garbagePort = Port(), hugePort = Port();
  // Both relays sit in front of this server, whose leaf the system trusts, so a failure through
  // them comes from what the relay does.
  ASSERT_TRUE(nettest::StartSServer(&server, serverPort, c.localhost));
  ASSERT_TRUE(nettest::StartPythonPeer(&stall, {"relay", "stall", std::to_string(stallPort),
                                                std::to_string(serverPort), "-"}));
  ASSERT_TRUE(nettest::StartPythonPeer(&truncate, {"relay", "truncate", std::to_string(truncatePort),
                                                   std::to_string(serverPort), "-"}));
  ASSERT_TRUE(nettest::StartPythonPeer(&garbage, {"garbage", std::to_string(garbagePort)}));
  // The leaf is again the trusted one; the 400 extra certificates are what sets this peer apart
  // from an accepted one.
  ASSERT_TRUE(nettest::StartSServer(&huge, hugePort, c.localhost, {"-cert_chain", c.hugeChainFile}));

  struct Row {
    const char* what;
    int port;
  };
  for (const Row& row : {Row{"silent after accept", silentPort}, Row{"silent in the handshake", stallPort},
                         Row{"close in the middle of a record", truncatePort}, Row{"garbage", garbagePort},
                         Row{"huge chain", hugePort}}) {
    SCOPED_TRACE(row.what);
    macos::ClearCapturedLog();
    Probe probe;
    Outcome o = Handshake(row.port, "localhost", &probe, true, 1000);
    EXPECT_EQ(o.result, 200u);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_LT(o.elapsedMs, 2000);
    std::vector<std::string> lines = FailureLines();
    // An ASSERT, because the next check reads lines[0]. That check stops at the minus sign and
    // leaves the status number open.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("SSL verification failed: Handshake failed; OS status: -", 0), 0u) << lines[0];
  }
}

TEST_F(TlsClientTest, FixedResultsOfTheInterface) {
  EXPECT_EQ(QirSslGlobalInit(), 0u);
  EXPECT_TRUE(QirSslIsGlobalInit());
  EXPECT_EQ(QirSslGlobalSetSessionTimeout(300), 201u);
  // A non-null start value, so that the null afterwards proves the call wrote to it.
  void* credential = reinterpret_cast<void*>(1);
  EXPECT_EQ(QirSslCreateCredential("x", 1, 0, nullptr, 0, 0, nullptr, nullptr, 30, &credential), 201u);
  EXPECT_EQ(credential, nullptr);
  void* server = reinterpret_cast<void*>(1);
  unsigned int detail = 5;
  EXPECT_EQ(QirSslInitAsServer(nullptr, Verify, nullptr, &server, &detail), 201u);
  detail = 5;
  // The null here is the place for the new handle: a parameter error, which still resets detail
  // from 5 to 0.
  EXPECT_EQ(QirSslInitAsClient("localhost", nullptr, nullptr, nullptr, 30, Verify, nullptr, nullptr, &detail),
            202u);
  EXPECT_EQ(detail, 0u);

  void* h = nullptr;
  // This handle never gets a socket, so the calls below show what the interface returns without
  // any connection.
  ASSERT_EQ(QirSslInitAsClient("localhost", nullptr, nullptr, nullptr, 30, Verify, nullptr, &h, nullptr), 0u);
  char buf[16];
  size_t size = sizeof buf;
  // size goes in as the room in buf and comes back as the count produced, here 0.
  EXPECT_EQ(QirSslReadEncryptedData(h, buf, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(QirSslReadEncryptedData(h, nullptr, &size), 202u);
  EXPECT_EQ(QirSslWriteEncryptedData(h, "abc", 3), 0u);
  EXPECT_EQ(QirSslEncryptedDataReadyCount(h), 0);
  EXPECT_FALSE(QirSslIsInInitState(h));
  // Gives 1 although nothing has arrived, and 0 after the failed read below, so it tells whether
  // reading may go on and is not a byte count.
  EXPECT_EQ(QirSslDecryptedDataReadyCount(h), 1);
  // Null arguments give 202 even on a handle that was never started, where a proper read gives
  // 200.
  EXPECT_EQ(QirSslReadDecryptedData(h, nullptr, &size), 202u);
  EXPECT_EQ(QirSslReadDecryptedData(h, buf, nullptr), 202u);
  EXPECT_EQ(QirSslWriteDecryptedData(h, nullptr, 3), 202u);
  // Never started: a read fails, produces nothing and marks the end.
  size = sizeof buf;
  EXPECT_EQ(QirSslReadDecryptedData(h, buf, &size), 200u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(QirSslDecryptedDataReadyCount(h), 0);
  QirSslReleaseContext(h);
}

// A death test runs the statement in a child process and matches the text against its stderr, so
// the abort does not end the test program.
TEST(TlsClientDeathTest, NullHandleIsAContractViolation) {
  EXPECT_DEATH(QirSslStart(nullptr), "QirSslStart: handle");
  EXPECT_DEATH(QirSslReleaseContext(nullptr), "QirSslReleaseContext: handle");
}

}  // namespace
