// The download client of the trust-list store: address splitting, the
// "http"-only rule, the port of the address, announced lengths and the size
// bound, the time-out of the whole download, 404 and refused connections,
// and server and proxy credentials, all
// against real peers on loopback (nginx, a scripted python3 server,
// tinyproxy).
#include "trustlist/download/download_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"
#include "trust_fixtures.h"

namespace {

using trustfixtures::ToString;

QirVerifyTrustResult Download(HttpClient& client, const std::string& url, ByteArray& out,
                              uint64_t maximum = 0xA00000, uint32_t timeoutSeconds = 10) {
  return client.DownloadData(out, url.c_str(), url.size(), timeoutSeconds, maximum);
}

TEST(HttpClient, SplitUrl) {
  struct Case {
    const char* url;
    const char* scheme;  // null: none
    const char* host;
    const char* path;  // null: none
  } cases[] = {
      {"http://h.example/ctl/x.stl", "http", "h.example/ctl/x.stl", "/ctl/x.stl"},
      {"http://h.example:8480/a", "http", "h.example:8480/a", "/a"},
      {"https://h/", "https", "h/", "/"},
      {"http://h", "http", "h", nullptr},
      {"h.example/a", nullptr, "h.example/a", "/a"},
      {"h:80/a", nullptr, "h:80/a", "/a"},  // ":" not followed by "//"
      {"", nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const char *ss = nullptr, *se = nullptr, *hs = nullptr, *ps = nullptr;
    HttpClient::SplitUrl(c.url, &ss, &se, &hs, &ps);
    if (c.scheme) {
      ASSERT_EQ(c.url, ss);
      EXPECT_EQ(c.scheme, std::string(ss, se));
    } else {
      EXPECT_EQ(nullptr, ss);
      EXPECT_EQ(nullptr, se);
    }
    EXPECT_STREQ(c.host, hs);
    if (c.path)
      EXPECT_STREQ(c.path, ps);
    else
      EXPECT_EQ(nullptr, ps);
  }
  HttpClient::SplitUrl("http://h/x", nullptr, nullptr, nullptr, nullptr);  // every out may be null
}

TEST(HttpClient, AddressesThatAreRefusedBeforeAnyRequest) {
  HttpClient client;
  ByteArray out;
  EXPECT_EQ(QIR_VT_MISSING_FUNCTION, client.DownloadData(out, nullptr, 5, 1, 10));
  EXPECT_EQ(QIR_VT_MISSING_FUNCTION, client.DownloadData(out, "http://h/", 0, 1, 10));
  for (const char* url :
       {"https://127.0.0.1/x", "ftp://127.0.0.1/x", "127.0.0.1/x", "HTTP://127.0.0.1/x",
        "httpx://127.0.0.1/x", "http://127.0.0.1", "http:///x", "http://127.0.0.1:0/x",
        "http://127.0.0.1:65536/x", "http://127.0.0.1:8x/x", "http://127.0.0.1:/x", "http://[::1/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(QIR_VT_NOT_HTTP_ADDRESS, Download(client, url, out));
  }
}

class HttpClientNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.file("www");
    testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(root + "/ctl"));
    body = testsupport::RandomBytes(5000, 17);
    testsupport::WriteFile(root + "/ctl/list.stl", body);
    testsupport::NginxPeer::Options options;
    options.root = root;
    ASSERT_TRUE(nginx.Start(dir.file("nginx"), options));
    base = "http://127.0.0.1:" + std::to_string(nginx.port());
  }

  testsupport::FixtureDir dir{"peer"};
  testsupport::NginxPeer nginx;
  std::string root, body, base;
};

TEST_F(HttpClientNginx, DownloadsWithThePortOfTheAddress) {
  HttpClient client;
  ByteArray out;
  ASSERT_EQ(QIR_VT_OK, Download(client, base + "/ctl/list.stl", out));
  EXPECT_EQ(body, ToString(out));
  // Exactly the maximum is accepted; one byte less refuses the announced length.
  ASSERT_EQ(QIR_VT_OK, Download(client, base + "/ctl/list.stl", out, body.size()));
  EXPECT_EQ(body, ToString(out));
  EXPECT_EQ(QIR_VT_NO_MEMORY, Download(client, base + "/ctl/list.stl", out, body.size() - 1));
  // Only the given characters of the address count.
  const std::string longer = base + "/ctl/list.stl.not-there";
  ASSERT_EQ(QIR_VT_OK, client.DownloadData(out, longer.c_str(), longer.size() - 10, 10, 0xA00000));
  EXPECT_EQ(body, ToString(out));
  // An empty file announces 0 bytes.
  testsupport::WriteFile(root + "/empty", "");
  ASSERT_EQ(QIR_VT_OK, Download(client, base + "/empty", out));
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(HttpClientNginx, MissingFileAndRefusedConnection) {
  HttpClient client;
  ByteArray out;
  EXPECT_EQ(QIR_VT_NO_SUCH_FILE, Download(client, base + "/ctl/none.stl", out));
  nginx.Stop();
  EXPECT_EQ(QIR_VT_DOWNLOAD_FAILED, Download(client, base + "/ctl/list.stl", out));
}

TEST_F(HttpClientNginx, ThroughAProxyWithItsCredentials) {
  testsupport::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(dir.file("proxy"), "puser", "ppass"));
  NetworkCredential proxyCredential;
  ASSERT_TRUE(proxyCredential.Init("puser", "ppass"));
  HttpProxySettings settings;
  ASSERT_TRUE(settings.SetAddress("127.0.0.1", static_cast<uint32_t>(proxy.port())));
  HttpClient client;
  ASSERT_TRUE(client.SetProxy(&settings));
  ByteArray out;
  // Without the proxy's credential tinyproxy refuses the request.
  EXPECT_EQ(QIR_VT_DOWNLOAD_FAILED, Download(client, base + "/ctl/list.stl", out));
  ASSERT_TRUE(settings.SetCredentials(&proxyCredential));
  ASSERT_EQ(QIR_VT_OK, Download(client, base + "/ctl/list.stl", out));
  EXPECT_EQ(body, ToString(out));
  EXPECT_NE(std::string::npos, proxy.Log().find("/ctl/list.stl"));
}

TEST(HttpClient, RepliesOfAScriptedServer) {
  testsupport::FixtureDir dir("scripted");
  struct Case {
    const char* name;
    const char* script;
    QirVerifyTrustResult expected;
  } cases[] = {
      {"chunked_without_length",
       R"([{"reply": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "then": "close"}])",
       QIR_VT_NO_MEMORY},
      {"length_then_close_early",
       R"([{"reply": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "then": "close"}])",
       QIR_VT_DOWNLOAD_FAILED},
      {"server_error", R"([{"reply": "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", "then": "close"}])",
       QIR_VT_DOWNLOAD_FAILED},
      {"not_found", R"([{"reply": "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "then": "close"}])",
       QIR_VT_NO_SUCH_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedHttpPeer peer;
    ASSERT_TRUE(peer.Start(dir.file(c.name), c.script));
    HttpClient client;
    ByteArray out;
    EXPECT_EQ(c.expected,
              Download(client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/ctl/a.stl", out));
  }
}

TEST(HttpClient, AReplyHeaderTrickledByteByByteEndsAtTheTimeOut) {
  // Each byte comes well within the time-out, but the header as a whole is
  // due within it: the download fails at about the time-out, not when the
  // peer is done.
  testsupport::FixtureDir dir("trickle");
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Filler: aaaaaaaaaaaa\r\n\r\nok";
  std::string parts;
  for (char c : header) {
    if (!parts.empty()) parts += ", ";
    parts += "\"" + std::string(c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c)) + "\"";
  }
  testsupport::ScriptedHttpPeer peer;
  ASSERT_TRUE(
      peer.Start(dir.file("peer"), "[{\"reply\": [" + parts + "], \"pause\": 0.25, \"then\": \"close\"}]"));
  HttpClient client;
  ByteArray out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QIR_VT_DOWNLOAD_FAILED,
            Download(client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/ctl/a.stl", out, 0xA00000,
                     2));
  // The whole header would take about 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST(HttpClient, TheTimeOutBoundsTheWholeDownload) {
  // Every piece comes well within the time-out of 2 s, and a download with a
  // reply that keeps coming ends at about the time-out all the same: a body
  // of 40 bytes trickled over 4 s, a 404 whose body does the same, and a
  // chain of redirects, each hop answered after 0.6 s.
  testsupport::FixtureDir dir("whole");
  struct Case {
    const char* name;
    std::string script;
    QirVerifyTrustResult expected;
  } cases[] = {
      {"trickled_body",
       R"([{"reply": "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n", "endless": "x", "pause": 0.1}])",
       QIR_VT_DOWNLOAD_FAILED},
      {"trickled_error_body",
       R"([{"reply": "HTTP/1.1 404 Not Found\r\nContent-Length: 40\r\n\r\n", "endless": "x", "pause": 0.1}])",
       QIR_VT_NO_SUCH_FILE},
      {"slow_redirects", "", QIR_VT_DOWNLOAD_FAILED},
  };
  std::string hops = "[";
  for (int i = 0; i < 8; ++i)
    hops += std::string(i ? "," : "") +
            R"({"reply": ["", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/ctl/a.stl\r\n)"
            R"(Content-Length: 0\r\n\r\n"], "pause": 0.6, "then": "close"})";
  cases[2].script = hops + "]";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedHttpPeer peer;
    ASSERT_TRUE(peer.Start(dir.file(c.name), c.script));
    HttpClient client;
    ByteArray out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.expected, Download(client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/ctl/a.stl",
                                   out, 0xA00000, 2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST(HttpClient, ServerCredentialAnswersBasicChallenge) {
  testsupport::FixtureDir dir("auth");
  testsupport::ScriptedHttpPeer peer;
  ASSERT_TRUE(peer.Start(
      dir.file("peer"),
      R"([{"reply": "HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=\"ctl\"\r\nContent-Length: 0\r\n\r\n"},
                             {"reply": "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "then": "close"}])"));
  NetworkCredential credential;
  ASSERT_TRUE(credential.Init("alice", "pa:ss word"));
  HttpClient client;
  EXPECT_FALSE(client.SetCredential(nullptr));
  ASSERT_TRUE(client.SetCredential(&credential));
  ByteArray out;
  ASSERT_EQ(QIR_VT_OK,
            Download(client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/ctl/a.stl", out));
  EXPECT_EQ("ok", ToString(out));
  const auto requests = peer.Requests();
  ASSERT_EQ(2u, requests.size());
  const std::string expected = testsupport::RunOrFail("printf %s 'alice:pa:ss word' | base64 -w0");
  EXPECT_NE(std::string::npos, requests[1].bytes.find("Authorization: Basic " + expected + "\r\n"))
      << requests[1].bytes;
  EXPECT_EQ(0, std::strncmp(requests[1].bytes.c_str(), "GET /ctl/a.stl HTTP/1.1\r\n", 25));
  // The stored password is still the protected one.
  EXPECT_EQ(SecureString::SS_Protected, credential.SecurePassword().State());
}

}  // namespace
