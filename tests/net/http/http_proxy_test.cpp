// The HTTP client through proxies: tinyproxy (answers 407 as HTTP/1.0 and
// closes) and squid (keeps the connection) with Basic authentication, the
// exact absolute-form requests a scripted proxy records, redirects through a
// proxy, and unreachable proxies with and without the direct fallback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_peer_helpers.h"
#include "net/http/http_client.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"

namespace {

using httptest::Fetched;
using httptest::Target;

class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new testsupport::FixtureDir("proxies");
    std::string www = s_dir->file("www");
    testsupport::RunOrFail("mkdir -p " + www);
    testsupport::WriteFile(www + "/big", testsupport::RandomBytes(300000, 7));
    testsupport::WriteFile(www + "/small", "small body\n");
    testsupport::NginxPeer::Options o;
    o.root = www;
    o.server =
        "location = /moved { return 302 http://127.0.0.1:$server_port/small; }\n"
        "location = /post { return 200 posted; }\n";
    s_nginx = new testsupport::NginxPeer;
    ASSERT_TRUE(s_nginx->Start(s_dir->file("nginx"), o));
    s_tinyproxy = new testsupport::TinyproxyPeer;
    ASSERT_TRUE(s_tinyproxy->Start(s_dir->file("tinyproxy"), "pu", "pp"));
  }
  static void TearDownTestSuite() {
    delete s_tinyproxy;
    delete s_nginx;
    delete s_dir;
  }
  static Target Via(int proxyPort, const std::string& path) {
    Target t;
    t.port = static_cast<unsigned>(s_nginx->port());
    t.path = path;
    t.proxyHost = "127.0.0.1";
    t.proxyPort = static_cast<unsigned>(proxyPort);
    return t;
  }
  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(s_nginx->port()) + path;
  }

  static testsupport::FixtureDir* s_dir;
  static testsupport::NginxPeer* s_nginx;
  static testsupport::TinyproxyPeer* s_tinyproxy;
};

testsupport::FixtureDir* ProxyTest::s_dir = nullptr;
testsupport::NginxPeer* ProxyTest::s_nginx = nullptr;
testsupport::TinyproxyPeer* ProxyTest::s_tinyproxy = nullptr;

TEST_F(ProxyTest, TinyproxyWithBasicAuthentication) {
  _HTTP_AUTH_A auth = {nullptr, nullptr, "pu", "pp"};
  std::string expected = testsupport::ReadFileOrEmpty(s_dir->file("www") + "/big");
  Fetched f = httptest::Get(Via(s_tinyproxy->port(), "/big"), &auth);
  ASSERT_EQ(f.open, 0);
  EXPECT_TRUE(f.body == expected);
  EXPECT_TRUE(httptest::CurlGet(Url("/big"), "--proxy http://pu:pp@127.0.0.1:" +
                                                 std::to_string(s_tinyproxy->port())) == expected);
  // No redirect through tinyproxy here: it closes every connection after
  // its reply without a Connection: close, so whether the next hop finds
  // the connection closed before it sends is a race, and a hop that meets a
  // closed kept connection is not sent again (20019). squid below keeps its
  // connections and shows a redirect through a proxy.

  // tinyproxy refuses credentials it does not know with a 401 of its own,
  // which is answered once as a server's (with the server credentials) and
  // then ends the request.
  _HTTP_AUTH_A wrong = {nullptr, nullptr, "pu", "nope"};
  EXPECT_EQ(httptest::Get(Via(s_tinyproxy->port(), "/small"), &wrong).open, HTTP_CLIENT_ERROR_AUTH);
  EXPECT_EQ(httptest::Get(Via(s_tinyproxy->port(), "/small")).open, HTTP_CLIENT_ERROR_AUTH);
  // Server credentials are not offered to the proxy's 407.
  _HTTP_AUTH_A serverOnly = {"pu", "pp", nullptr, nullptr};
  EXPECT_EQ(httptest::Get(Via(s_tinyproxy->port(), "/small"), &serverOnly).open, HTTP_CLIENT_ERROR_AUTH);
}

TEST_F(ProxyTest, StreamedPostThroughTinyproxy) {
  // tinyproxy closes after each reply: the body goes out on a new connection.
  _HTTP_AUTH_A auth = {nullptr, nullptr, "pu", "pp"};
  for (uint64_t length : {uint64_t{5}, HTTP_LENGTH_CHUNKED}) {
    Target t = Via(s_tinyproxy->port(), "/post");
    _HTTP_TARGET_A target = t.Get();
    _HTTP_INPUT_DATA_A input = {length, nullptr, nullptr, "text/plain"};
    HTTP_HANDLE h = nullptr;
    ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, &auth, &input, &h, nullptr, 10, nullptr, nullptr,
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
}

TEST_F(ProxyTest, SquidWithBasicAuthentication) {
  if (!testsupport::SquidPeer::Available()) GTEST_SKIP() << "squid is not installed";
  testsupport::FixtureDir dir("squid");
  testsupport::SquidPeer squid;
  ASSERT_TRUE(squid.Start(dir.path(), "su", "sp")) << dir.path();
  _HTTP_AUTH_A auth = {nullptr, nullptr, "su", "sp"};
  std::string expected = testsupport::ReadFileOrEmpty(s_dir->file("www") + "/big");
  Fetched f = httptest::Get(Via(squid.port(), "/big"), &auth);
  ASSERT_EQ(f.open, 0);
  EXPECT_TRUE(f.body == expected);
  // A redirect through the proxy, on the connection it keeps.
  f = httptest::Get(Via(squid.port(), "/moved"), &auth);
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
  _HTTP_AUTH_A wrong = {nullptr, nullptr, "su", "nope"};
  EXPECT_EQ(httptest::Get(Via(squid.port(), "/small"), &wrong).open, HTTP_CLIENT_ERROR_PROXY_AUTH);
}

TEST_F(ProxyTest, UnreachableProxyAndDirectFallback) {
  Target t = Via(testsupport::FreeLoopbackPort(), "/small");
  EXPECT_EQ(httptest::Get(t).open, HTTP_CLIENT_ERROR_PROXY_CONNECT);
  Target unnamed = t;
  unnamed.proxyHost = "no-such-proxy.invalid";
  EXPECT_EQ(httptest::Get(unnamed).open, HTTP_CLIENT_ERROR_PROXY_RESOLVE);
  HTTPSetDirectConnectionFallback(true);
  Fetched f = httptest::Get(t);
  HTTPSetDirectConnectionFallback(false);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
}

// A scripted proxy shows the exact requests.
class ScriptedProxyTest : public ::testing::Test {
 protected:
  void Serve(const std::string& script) {
    m_dir.reset(new testsupport::FixtureDir("proxy"));
    ASSERT_TRUE(m_peer.Start(m_dir->path(), script));
  }
  Target To(const std::string& host, unsigned port, const std::string& path) {
    Target t;
    t.host = host;
    t.port = port;
    t.path = path;
    t.proxyHost = "127.0.0.1";
    t.proxyPort = static_cast<unsigned>(m_peer.port());
    return t;
  }
  std::unique_ptr<testsupport::FixtureDir> m_dir;
  testsupport::ScriptedHttpPeer m_peer;
};

TEST_F(ScriptedProxyTest, AbsoluteFormAndProxyAuthorization) {
  Serve(
      R"([{"reply":"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n","then":"close"},
            {"reply":"HTTP/1.1 302 Found\r\nLocation: http://origin.test:81/other\r\nContent-Length: 0\r\n\r\n"},
            {"reply":"HTTP/1.1 302 Found\r\nLocation: http://origin.test:81/third\r\nContent-Length: 0\r\n\r\n"},
            {"reply":"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}])");
  _HTTP_AUTH_A auth = {"su", "sp", "pu", "pp"};
  Fetched f = httptest::Get(To("origin.test", 80, "/p"), &auth, "X-E: 1\r\n");
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "ok");
  auto r = m_peer.Requests();
  ASSERT_EQ(r.size(), 4u);
  const std::string proxyAuth = "Proxy-Authorization: Basic " +
                                testsupport::RunOrFail("printf pu:pp | base64 -w0");
  EXPECT_EQ(r[0].bytes,
            "GET http://origin.test:80/p HTTP/1.1\r\nHost: origin.test:80\r\nConnection: Keep-Alive\r\n"
            "Proxy-Connection: Keep-Alive\r\nX-E: 1\r\n\r\n");
  EXPECT_EQ(r[1].bytes,
            "GET http://origin.test:80/p HTTP/1.1\r\nHost: origin.test:80\r\nConnection: Keep-Alive\r\n"
            "Proxy-Connection: Keep-Alive\r\n" +
                proxyAuth + "\r\nX-E: 1\r\n\r\n");
  // The proxy answer survives the redirects; another target gets a new connection, the same one does not.
  EXPECT_EQ(r[2].bytes,
            "GET http://origin.test:81/other HTTP/1.1\r\nHost: origin.test:81\r\nConnection: Keep-Alive\r\n"
            "Proxy-Connection: Keep-Alive\r\n" +
                proxyAuth + "\r\nX-E: 1\r\n\r\n");
  EXPECT_NE(r[0].connection, r[1].connection);
  EXPECT_NE(r[1].connection, r[2].connection);
  EXPECT_EQ(r[2].connection, r[3].connection);
}

}  // namespace
