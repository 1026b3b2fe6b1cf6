// The HTTP client over TLS: https from nginx with the test CA decided by the
// verify callback, and https through proxies: the CONNECT tunnel (tinyproxy
// answers its 407 and closes), TLS inside the tunnel with the target's name,
// the request in origin form without proxy headers, a 401 answered inside
// the tunnel, a 407 from the origin left unanswered, a redirect to another
// https target through a new tunnel, and a reply header trickled over TLS.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "http_peer_helpers.h"
#include "net/http/http_client.h"
#include "testsupport/http_peers.h"
#include "testsupport/peers.h"
#include "testsupport/testsupport.h"

namespace {

using httptest::Fetched;
using httptest::Target;

// Accepts the peer whose first certificate is the expected one.
QirVerifyTrustResult AcceptLeaf(void* chain, unsigned long length, void* context, unsigned int*) {
  const std::string& expected = *static_cast<const std::string*>(context);
  uint32_t n = 0;
  if (chain == nullptr || length < 4) return QIR_VT_BAD_ARGUMENT;
  memcpy(&n, chain, 4);
  if (n > length - 4) return QIR_VT_MALFORMED_CHAIN;
  std::string leaf(static_cast<const char*>(chain) + 4, n);
  return leaf == expected ? QIR_VT_OK : QIR_VT_SUBJECT_MISMATCH;
}

QirVerifyTrustResult Refuse(void*, unsigned long, void*, unsigned int*) { return QIR_VT_SUBJECT_MISMATCH; }

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new testsupport::FixtureDir("tls");
    testsupport::TestPki pki(s_dir->file("pki"));
    testsupport::RunOrFail("mkdir -p " + s_dir->file("pki") + " " + s_dir->file("www"));
    testsupport::TestCert root = pki.Root("Mivra-Test-Root");
    testsupport::TestCert leaf = pki.Issue("server", "localhost", root, "DNS:localhost,IP:127.0.0.1");
    s_leafDer = new std::string(leaf.der);
    s_leaf = new testsupport::TestCert(leaf);
    s_caFile = new std::string(root.cert);
    std::string chain = pki.Bundle("chain.pem", {leaf, root});
    testsupport::WriteFile(s_dir->file("www") + "/big", testsupport::RandomBytes(200000, 3));
    testsupport::WriteFile(s_dir->file("www") + "/small", "small body\n");
    std::string hash = testsupport::RunOrFail("openssl passwd -apr1 sp");
    testsupport::WriteFile(s_dir->file("htpasswd"), "su:" + hash);
    // The second server first: the first redirects to it. It also listens
    // in plain on a second port.
    s_plainPort = testsupport::FreeLoopbackPort();
    for (int i : {1, 0}) {
      testsupport::NginxPeer::Options o;
      o.root = s_dir->file("www");
      o.certificate = chain;
      o.key = leaf.key;
      o.http =
          "log_format seen '$request|$http_host|$http_proxy_connection|$http_proxy_authorization|$http_authorization';";
      o.server = "access_log " + s_dir->file("access" + std::to_string(i) + ".log") + " seen;\n" +
                 "location /auth/ { auth_basic \"area\"; auth_basic_user_file " + s_dir->file("htpasswd") +
                 "; alias " + s_dir->file("www") + "/; }\n" +
                 "location = /p407 { add_header Proxy-Authenticate \"Basic realm=x\" always; return 407; }\n";
      o.server += "location = /post { return 200 posted; }\n";
      if (i == 0) {
        o.server += "location = /redirect { return 302 https://127.0.0.1:" +
                    std::to_string(s_nginx[1]->port()) + "/small; }\n";
        o.server += "location = /to-plain { return 302 http://127.0.0.1:" + std::to_string(s_plainPort) +
                    "/small; }\n";
      } else {
        o.server += "listen 127.0.0.1:" + std::to_string(s_plainPort) + ";\n";
      }
      s_nginx[i] = new testsupport::NginxPeer;
      ASSERT_TRUE(s_nginx[i]->Start(s_dir->file("nginx" + std::to_string(i)), o)) << s_dir->path();
    }
    s_tinyproxy = new testsupport::TinyproxyPeer;
    ASSERT_TRUE(s_tinyproxy->Start(s_dir->file("tinyproxy"), "pu", "pp"));
  }
  static void TearDownTestSuite() {
    delete s_tinyproxy;
    delete s_nginx[0];
    delete s_nginx[1];
    delete s_leafDer;
    delete s_leaf;
    delete s_caFile;
    delete s_dir;
  }
  static Target At(int server, const std::string& path) {
    Target t;
    t.port = static_cast<unsigned>(s_nginx[server]->port());
    t.path = path;
    t.https = true;
    return t;
  }
  static Target ViaTinyproxy(int server, const std::string& path) {
    Target t = At(server, path);
    t.proxyHost = "127.0.0.1";
    t.proxyPort = static_cast<unsigned>(s_tinyproxy->port());
    return t;
  }
  static std::string Body(const std::string& name) {
    return testsupport::ReadFileOrEmpty(s_dir->file("www") + name);
  }
  // The requests nginx server saw since the last call.
  // The requests server `server` has logged since the last call. nginx
  // writes a request's line after the reply has gone out, so this waits (a
  // few seconds at most) until at least `lines` lines are there.
  static std::string Seen(int server, size_t lines = 0) {
    std::string file = s_dir->file("access" + std::to_string(server) + ".log");
    std::string text = testsupport::ReadFileOrEmpty(file);
    for (int i = 0; i < 300 && static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines; ++i) {
      usleep(10000);
      text = testsupport::ReadFileOrEmpty(file);
    }
    testsupport::WriteFile(file, "");
    return text;
  }
  _SERVER_VERIFICATION_CFG Verify() { return {AcceptLeaf, s_leafDer}; }

  static testsupport::FixtureDir* s_dir;
  static testsupport::NginxPeer* s_nginx[2];
  static testsupport::TinyproxyPeer* s_tinyproxy;
  static std::string* s_leafDer;
  static testsupport::TestCert* s_leaf;
  static std::string* s_caFile;
  static int s_plainPort;
};

testsupport::FixtureDir* TlsTest::s_dir = nullptr;
testsupport::NginxPeer* TlsTest::s_nginx[2] = {nullptr, nullptr};
testsupport::TinyproxyPeer* TlsTest::s_tinyproxy = nullptr;
std::string* TlsTest::s_leafDer = nullptr;
testsupport::TestCert* TlsTest::s_leaf = nullptr;
std::string* TlsTest::s_caFile = nullptr;
int TlsTest::s_plainPort = 0;

TEST_F(TlsTest, DirectHttpsDecidedByTheCallback) {
  _SERVER_VERIFICATION_CFG verify = Verify();
  Fetched f = httptest::Get(At(0, "/big"), nullptr, nullptr, 4096, nullptr, &verify);
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.last, HTTP_CLIENT_ERROR_END_OF_DATA);
  EXPECT_TRUE(f.body == Body("/big"));
  EXPECT_TRUE(httptest::CurlGet("https://127.0.0.1:" + std::to_string(s_nginx[0]->port()) + "/big",
                                "--cacert " + testsupport::ShellQuote(*s_caFile)) == f.body);
  _HTTP_AUTH_A auth = {"su", "sp", nullptr, nullptr};
  f = httptest::Get(At(0, "/auth/small"), &auth, nullptr, 4096, nullptr, &verify);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");

  _SERVER_VERIFICATION_CFG refuse = {Refuse, nullptr};
  EXPECT_NE(httptest::Get(At(0, "/small"), nullptr, nullptr, 4096, nullptr, &refuse).open, 0);
}

TEST_F(TlsTest, TunnelThroughTinyproxy) {
  _SERVER_VERIFICATION_CFG verify = Verify();
  _HTTP_AUTH_A auth = {"su", "sp", "pu", "pp"};
  Seen(0);
  Fetched f = httptest::Get(ViaTinyproxy(0, "/big"), &auth, "X-E: 1\r\n", 4096, nullptr, &verify);
  ASSERT_EQ(f.open, 0);
  EXPECT_TRUE(f.body == Body("/big"));
  // Inside the tunnel: origin form, the target as Host, no proxy headers.
  const std::string host = "127.0.0.1:" + std::to_string(s_nginx[0]->port());
  EXPECT_EQ(Seen(0, 1), "GET /big HTTP/1.1|" + host + "|-|-|-\n");
  std::string log = s_tinyproxy->Log();
  EXPECT_NE(log.find("CONNECT " + host), std::string::npos);

  // A 401 inside the tunnel is answered there.
  f = httptest::Get(ViaTinyproxy(0, "/auth/small"), &auth, nullptr, 4096, nullptr, &verify);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
  std::string seen = Seen(0, 2);
  EXPECT_NE(seen.find("GET /auth/small HTTP/1.1|" + host + "|-|-|-\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GET /auth/small HTTP/1.1|" + host + "|-|-|Basic "), std::string::npos) << seen;

  // A 407 from the origin is not answered with the proxy's credentials.
  EXPECT_EQ(httptest::Get(ViaTinyproxy(0, "/p407"), &auth, nullptr, 4096, nullptr, &verify).open,
            HTTP_CLIENT_ERROR_PROXY_AUTH);
  EXPECT_EQ(Seen(0, 1), "GET /p407 HTTP/1.1|" + host + "|-|-|-\n");

  _HTTP_AUTH_A noProxy = {"su", "sp", nullptr, nullptr};
  EXPECT_NE(httptest::Get(ViaTinyproxy(0, "/small"), &noProxy, nullptr, 4096, nullptr, &verify).open, 0);
}

TEST_F(TlsTest, RedirectsBetweenHttpAndHttps) {
  _SERVER_VERIFICATION_CFG verify = Verify();
  Fetched f = httptest::Get(At(0, "/to-plain"), nullptr, nullptr, 4096, nullptr, &verify);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
  testsupport::FixtureDir dir("plain");
  testsupport::ScriptedHttpPeer peer;
  ASSERT_TRUE(peer.Start(dir.path(), "[{\"reply\":\"HTTP/1.1 302 Found\\r\\nLocation: https://127.0.0.1:" +
                                         std::to_string(s_nginx[0]->port()) +
                                         "/small\\r\\nContent-Length: 0\\r\\n\\r\\n\"}]"));
  Target plain;
  plain.port = static_cast<unsigned>(peer.port());
  plain.path = "/to-tls";
  f = httptest::Get(plain, nullptr, nullptr, 4096, nullptr, &verify);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
}

TEST_F(TlsTest, StreamedPostThroughTheTunnel) {
  _SERVER_VERIFICATION_CFG verify = Verify();
  _HTTP_AUTH_A auth = {nullptr, nullptr, "pu", "pp"};
  for (uint64_t length : {uint64_t{5}, HTTP_LENGTH_CHUNKED}) {
    Target t = ViaTinyproxy(0, "/post");
    _HTTP_TARGET_A target = t.Get();
    _HTTP_INPUT_DATA_A input = {length, nullptr, nullptr, "text/xml"};
    HTTP_HANDLE h = nullptr;
    ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, &auth, &input, &h, nullptr, 10, nullptr, &verify,
                               nullptr),
              0);
    EXPECT_EQ(HTTPWriteData(h, "hello", 5), 0);
    if (length == HTTP_LENGTH_CHUNKED) {
      EXPECT_EQ(HTTPWriteData(h, nullptr, 0), 0);
    }
    char buffer[16];
    size_t got = 0;
    EXPECT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr), 0);
    EXPECT_EQ(std::string(buffer, got), "posted");
    HTTPCloseHandle(h);
  }
  const std::string host = "127.0.0.1:" + std::to_string(s_nginx[0]->port());
  std::string seen = Seen(0, 2);
  EXPECT_NE(seen.find("POST /post HTTP/1.1|" + host + "|-|-|-\n"), std::string::npos) << seen;
}

TEST_F(TlsTest, RedirectToAnotherHttpsTargetOpensANewTunnel) {
  // A scripted proxy: the first CONNECT is relayed to the first server,
  // whose redirect names the second; the second CONNECT goes there.
  testsupport::FixtureDir dir("proxy");
  testsupport::ScriptedHttpPeer proxy;
  const std::string script =
      std::string("[{\"reply\":\"HTTP/1.1 200 Connection established\\r\\n\\r\\n\",\"read\":\"header\",") +
      "\"tunnel\":true,\"tunnel_port\":" + std::to_string(s_nginx[0]->port()) + "}," +
      "{\"reply\":\"HTTP/1.1 200 Connection established\\r\\n\\r\\n\",\"read\":\"header\",\"tunnel\":true," +
      "\"tunnel_port\":" + std::to_string(s_nginx[1]->port()) + "}]";
  ASSERT_TRUE(proxy.Start(dir.path(), script));
  Target t = At(0, "/redirect");
  t.proxyHost = "127.0.0.1";
  t.proxyPort = static_cast<unsigned>(proxy.port());
  _SERVER_VERIFICATION_CFG verify = Verify();
  Seen(0);
  Seen(1);
  Fetched f = httptest::Get(t, nullptr, nullptr, 4096, nullptr, &verify);
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
  auto r = proxy.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].bytes.rfind("CONNECT 127.0.0.1:" + std::to_string(s_nginx[0]->port()) + " HTTP/1.1\r\n", 0),
            0u);
  EXPECT_EQ(r[1].bytes.rfind("CONNECT 127.0.0.1:" + std::to_string(s_nginx[1]->port()) + " HTTP/1.1\r\n", 0),
            0u);
  EXPECT_NE(r[0].connection, r[1].connection);
}

TEST_F(TlsTest, TrickledHeaderEndsAtTheTimeOut) {
  // The shape of a management exchange: XML posted over TLS. The reply
  // header comes a byte per record, each well within the time-out of 1 s;
  // the header as a whole is due within that second.
  int port = testsupport::FreeLoopbackPort();
  const std::string ready = s_dir->file("trickle-ready");
  testsupport::PeerProcess peer;
  ASSERT_TRUE(peer.Start({testsupport::Python(), testsupport::SourceDir() + "/tests/net/tools/tls_peer.py",
                          "tls", "trickle", std::to_string(port), s_leaf->cert, s_leaf->key, ready},
                         s_dir->file("trickle.log")));
  ASSERT_TRUE(testsupport::WaitForFile(ready));
  Target place;
  place.port = static_cast<unsigned>(port);
  place.path = "/tzk";
  place.https = true;
  _HTTP_TARGET_A target = place.Get();
  _HTTP_INPUT_DATA_A input = {4, "<m/>", nullptr, "text/xml"};
  _SERVER_VERIFICATION_CFG verify = Verify();
  HTTP_HANDLE h = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &input, &h, nullptr, 1, nullptr, &verify,
                             nullptr),
            HTTP_CLIENT_ERROR_CLOSED_EARLY);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(h, nullptr);
  if (h != nullptr) HTTPCloseHandle(h);
}

}  // namespace
