// The HTTP client against nginx on loopback: bodies of every length against
// the files and curl, Basic authentication, redirects (301, 302, 307, 201
// with Location, relative, 303), 503 with Retry-After, statuses, one-shot
// requests, the wide forms and try-every-address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "http_peer_helpers.h"
#include "net/http/http_client.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"

namespace {

using httptest::Fetched;
using httptest::Target;

// Lengths around the two read sizes used below, 256 and 4096, plus an empty body and one of 1 MiB.
const size_t kSizes[] = {0, 1, 255, 256, 4095, 4096, 4097, 100000, 1 << 20};

// One nginx serves the whole suite. The tests only read what it offers, so they can run in any
// order. At() and Url() describe the same place, one for the client and one for curl.
class NginxTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The document tree and the password file are written before
  // nginx starts with a configuration that refers to them.
  static void SetUpTestSuite() {
    s_dir = new testsupport::FixtureDir("nginx");
    std::string www = s_dir->file("www");
    testsupport::RunOrFail("mkdir -p " + www + "/files " + www + "/auth");
    for (size_t n : kSizes)
      testsupport::WriteFile(www + "/files/f" + std::to_string(n),
                             testsupport::RandomBytes(n, static_cast<uint32_t>(n)));
    testsupport::WriteFile(www + "/files/small", "small body\n");
    testsupport::WriteFile(www + "/auth/secret", "the secret\n");
    // The user name has a blank, and the password a blank and a colon. Basic credentials are split
    // at the first colon, so the second one must survive as part of the password.
    std::string hash = testsupport::RunOrFail("openssl passwd -apr1 'pa:ss word'");
    testsupport::WriteFile(s_dir->file("htpasswd"), "us er:" + hash);
    testsupport::NginxPeer::Options o;
    o.root = www;
    // nginx expands $server_port itself when it answers, so the configuration can be written
    // before the port is known.
    const std::string self = "http://127.0.0.1:$server_port";
    // "always" matters for /busy: without it nginx adds extra headers only to certain statuses,
    // and 503 is not among them. absolute_redirect off keeps the Location of /relative as a bare
    // path, which nginx would otherwise turn into a full URL.
    o.server = "location /auth/ { auth_basic \"area\"; auth_basic_user_file " + s_dir->file("htpasswd") +
               "; }\n" + "location = /r301 { return 301 " + self + "/files/small; }\n" +
               "location = /r302 { return 302 " + self + "/files/small; }\n" +
               "location = /r307 { return 307 " + self + "/files/small; }\n" +
               "location = /r303 { return 303 " + self + "/files/small; }\n" +
               "location = /relative { absolute_redirect off; return 302 /files/small; }\n" +
               "location = /created { add_header Location " + self +
               "/files/small always; return 201 made; }\n" +
               "location = /busy { add_header Retry-After 30 always; return 503; }\n" +
               "location = /forbidden { return 403; }\n" + "location = /teapot { return 418; }\n" +
               "location = /broken { return 502; }\n" +
               "location = /typed { default_type text/x-mivra; return 200 typed; }\n";
    s_nginx = new testsupport::NginxPeer;
    // The fixture directory is printed on failure, so that the files nginx was started with can be
    // found.
    ASSERT_TRUE(s_nginx->Start(s_dir->file("nginx"), o)) << s_dir->path();
  }
  static void TearDownTestSuite() {
    // The server goes first, since it works with files inside the directory.
    delete s_nginx;
    delete s_dir;
    s_nginx = nullptr;
    s_dir = nullptr;
  }
  // Needs the running server, because the port is read from it. The host keeps the default
  // 127.0.0.1.
  Target At(const std::string& path) {
    Target t;
    t.port = static_cast<unsigned>(s_nginx->port());
    t.path = path;
    return t;
  }
  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(s_nginx->port()) + path;
  }

  static testsupport::FixtureDir* s_dir;
  static testsupport::NginxPeer* s_nginx;
};

testsupport::FixtureDir* NginxTest::s_dir = nullptr;
testsupport::NginxPeer* NginxTest::s_nginx = nullptr;

TEST_F(NginxTest, BodiesOfEveryLengthMatchTheFileAndCurl) {
  for (size_t n : kSizes) {
    std::string path = "/files/f" + std::to_string(n);
    std::string expected = testsupport::ReadFileOrEmpty(s_dir->file("www") + path);
    // Small reads force a body to be put together from many pieces: 4097 bytes need at least 17
    // reads of 256, the last for a single byte. The large buffer takes most of the bodies in fewer
    // steps.
    for (size_t readSize : {size_t{256}, size_t{4096}}) {
      Fetched f = httptest::Get(At(path), nullptr, nullptr, readSize);
      ASSERT_EQ(f.open, 0) << path;
      // The loop in Get must end with the regular end of data; any other code would mean that the
      // body broke off.
      EXPECT_EQ(f.last, HTTP_CLIENT_ERROR_END_OF_DATA) << path;
      EXPECT_EQ(f.size, n) << path;
      EXPECT_EQ(f.info.status, 200u);
      // Compared with EXPECT_TRUE so that a mismatch prints the sizes and not up to 1 MiB of
      // random bytes.
      EXPECT_TRUE(f.body == expected) << path << " read " << readSize << ": " << f.body.size() << " bytes";
    }
    EXPECT_TRUE(httptest::CurlGet(Url(path)) == expected) << path;
  }
}

TEST_F(NginxTest, BasicAuthentication) {
  // The first pair is for the server and the second for a proxy, as proxyOnly below uses them.
  _HTTP_AUTH_A good = {"us er", "pa:ss word", nullptr, nullptr};
  Fetched f = httptest::Get(At("/auth/secret"), &good);
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "the secret\n");
  EXPECT_EQ(f.body, httptest::CurlGet(Url("/auth/secret"), "-u 'us er:pa:ss word'"));

  _HTTP_AUTH_A bad = {"us er", "wrong", nullptr, nullptr};
  // Wrong credentials and none at all end in the same error; the open itself fails and leaves no
  // handle to read from.
  EXPECT_EQ(httptest::Get(At("/auth/secret"), &bad).open, HTTP_CLIENT_ERROR_AUTH);
  EXPECT_EQ(httptest::Get(At("/auth/secret")).open, HTTP_CLIENT_ERROR_AUTH);
  // Proxy credentials are not offered to a server.
  _HTTP_AUTH_A proxyOnly = {nullptr, nullptr, "us er", "pa:ss word"};
  EXPECT_EQ(httptest::Get(At("/auth/secret"), &proxyOnly).open, HTTP_CLIENT_ERROR_AUTH);
}

TEST_F(NginxTest, RedirectsAndStatuses) {
  // For a followed redirect the status is that of the final answer, 200; otherwise it is the
  // status that stopped the request. /relative fails because its Location has no scheme, and the
  // 302 is still reported.
  struct Row {
    const char* path;
    int open;
    unsigned status;
  } rows[] = {
      {"/r301", 0, 200},
      {"/r302", 0, 200},
      {"/r307", 0, 200},
      {"/created", 0, 200},
      {"/r303", HTTP_CLIENT_ERROR_STATUS, 303},
      {"/relative", HTTP_CLIENT_ERROR_BAD_REDIRECT, 302},
      {"/files/none", HTTP_CLIENT_ERROR_STATUS, 404},
      {"/forbidden", HTTP_CLIENT_ERROR_FORBIDDEN, 403},
      {"/teapot", HTTP_CLIENT_ERROR_STATUS_OTHER, 418},
      {"/broken", HTTP_CLIENT_ERROR_BAD_GATEWAY, 502},
  };
  for (const Row& row : rows) {
    Fetched f = httptest::Get(At(row.path));
    EXPECT_EQ(f.open, row.open) << row.path;
    EXPECT_EQ(f.info.status, row.status) << row.path;
    if (row.open == 0) {
      EXPECT_EQ(f.body, "small body\n") << row.path;
    }
  }
  // The info structure is filled even though the open fails, which is how a caller learns the 30
  // seconds to wait.
  Fetched busy = httptest::Get(At("/busy"));
  EXPECT_EQ(busy.open, HTTP_CLIENT_ERROR_UNAVAILABLE);
  EXPECT_EQ(busy.info.status, 503u);
  EXPECT_EQ(busy.info.retryAfter, 30u);
}

TEST_F(NginxTest, ContentTypeQueryAndStateAfterTheEnd) {
  Target t = At("/typed");
  _HTTP_TARGET_A target = t.Get();
  HTTP_HANDLE h = nullptr;
  ASSERT_EQ(HTTPOpenRequestA(HTTP_METHOD_GET, &target, nullptr, nullptr, &h, nullptr, 10, nullptr, nullptr,
                             nullptr),
            0);
  char buffer[64];
  size_t got = 0;
  ASSERT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr), 0);
  EXPECT_EQ(std::string(buffer, got), "typed");
  // The end of the body is reported by a separate read after the data, not along with it.
  EXPECT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr), HTTP_CLIENT_ERROR_END_OF_DATA);
  char* type = nullptr;
  // The content type can still be asked for after the end of data. Both forms return a string that
  // the caller frees.
  ASSERT_EQ(HTTPGetContentTypeA(h, &type), 0);
  EXPECT_STREQ(type, "text/x-mivra");
  free(type);
  char16_t* wide = nullptr;
  ASSERT_EQ(HTTPGetContentTypeW(h, &wide), 0);
  EXPECT_EQ(std::u16string(wide), u"text/x-mivra");
  free(wide);
  char* address = nullptr;
  unsigned port = 0;
  int family = 0;
  // The address is checked only if the call succeeds; a failure here does not fail the test.
  if (HTTPGetConnectedAddrA(h, &address, &port, &family) == 0) {
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(port, t.port);
    EXPECT_EQ(family, 1);
    free(address);
  }
  // The end is reported once. Another read is an invalid use of the handle, which must still be
  // closed.
  EXPECT_EQ(HTTPReadData(h, buffer, sizeof buffer, &got, true, nullptr), HTTP_CLIENT_ERROR_INVALID_ARG);
  EXPECT_EQ(HTTPCloseHandle(h), 0);
  EXPECT_EQ(HTTPCloseHandle(nullptr), HTTP_CLIENT_ERROR_INVALID_ARG);

  // The query is appended with blanks and slashes escaped; nginx ignores it.
  Fetched f = httptest::Get(At("files/small"), nullptr, "X-Extra: 1\r\n", 4096, "a b/c");
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
}

TEST_F(NginxTest, OneShotRequestWideFormsAndEveryAddress) {
  Target t = At("/files/small");
  _HTTP_TARGET_A target = t.Get();
  // Shorter than the 11-byte body on purpose: a reply that does not fit is cut to the buffer and
  // the call still succeeds.
  char buffer[5];
  _HTTP_DATA_A data = {0, nullptr, nullptr, nullptr, sizeof buffer, buffer};
  EXPECT_EQ(
      HTTPSendRequestA(HTTP_METHOD_GET, &target, nullptr, &data, nullptr, 10, nullptr, nullptr, nullptr), 0);
  // replySize reports the bytes stored. No terminator fits behind them, hence the explicit length
  // in the next check.
  EXPECT_EQ(data.replySize, sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "small");

  std::wstring host = L"127.0.0.1", path = L"/files/small";
  // Holds bare pointers into host and path, so both strings must outlive the open. The empty proxy
  // host means a direct connection.
  _HTTP_TARGET_W wt = {host.c_str(), t.port, path.c_str(), L"", 0, 0, 0};
  HTTP_HANDLE h = nullptr;
  ASSERT_EQ(HTTPOpenRequestW(HTTP_METHOD_GET, &wt, nullptr, nullptr, &h, nullptr, 10, nullptr, nullptr,
                             nullptr),
            0);
  char body[64];
  size_t got = 0;
  EXPECT_EQ(HTTPReadData(h, body, sizeof body, &got, true, nullptr), 0);
  EXPECT_EQ(std::string(body, got), "small body\n");
  wchar_t* address = nullptr;
  // Port and family are optional outputs and are passed as null here.
  if (HTTPGetConnectedAddrW(h, &address, nullptr, nullptr) == 0) {
    EXPECT_EQ(std::wstring(address), L"127.0.0.1");
    free(address);
  }
  HTTPCloseHandle(h);

  // "localhost" resolves to ::1 and 127.0.0.1; nginx listens on the second only.
  Target every = At("/files/small");
  every.host = "localhost";
  every.tryEveryAddress = true;
  Fetched f = httptest::Get(every);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(f.body, "small body\n");
  // The .invalid domain is reserved and never resolves, so the failure does not depend on the
  // local network.
  every.host = "no-such-host.invalid";
  EXPECT_EQ(httptest::Get(every).open, HTTP_CLIENT_ERROR_RESOLVE);
}

// Each call spoils one argument and keeps the others valid, so the error can be put down to that
// argument.
TEST_F(NginxTest, InvalidArguments) {
  Target place = At("/");
  _HTTP_TARGET_A target = place.Get();
  HTTP_HANDLE h = nullptr;
  EXPECT_EQ(HTTPOpenRequestA(7, &target, nullptr, nullptr, &h, nullptr, 10, nullptr, nullptr, nullptr),
            HTTP_CLIENT_ERROR_INVALID_ARG);
  // A chunked length means that the body is not handed over with the open, so giving data as well
  // is refused.
  _HTTP_INPUT_DATA_A chunkedInCall = {HTTP_LENGTH_CHUNKED, "x", nullptr, nullptr};
  EXPECT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &chunkedInCall, &h, nullptr, 10, nullptr,
                             nullptr, nullptr),
            HTTP_CLIENT_ERROR_INVALID_ARG);
  // Here the length matches the data; it is the query that a POST may not carry.
  _HTTP_INPUT_DATA_A postQuery = {1, "x", "q", nullptr};
  EXPECT_EQ(HTTPOpenRequestA(HTTP_METHOD_POST, &target, nullptr, &postQuery, &h, nullptr, 10, nullptr,
                             nullptr, nullptr),
            HTTP_CLIENT_ERROR_INVALID_ARG);
  EXPECT_EQ(HTTPOpenRequestA(HTTP_METHOD_GET, &target, nullptr, nullptr, nullptr, nullptr, 10, nullptr,
                             nullptr, nullptr),
            HTTP_CLIENT_ERROR_INVALID_ARG);
  // A client certificate the TLS stand-in cannot make a credential of.
  _HTTP_SSL_CERT certificate = {"not a certificate", 17, 0};
  EXPECT_EQ(HTTPOpenRequestA(HTTP_METHOD_GET, &target, nullptr, nullptr, &h, nullptr, 10, &certificate,
                             nullptr, nullptr),
            HTTP_CLIENT_ERROR_AUTH);
  // None of the failed opens stored a handle, so there is nothing to close.
  EXPECT_EQ(h, nullptr);
}

TEST(TargetFromUri, Table) {
  struct Row {
    const char* uri;
    bool ok;
    const char* host;
    unsigned port;
    const char* path;
    unsigned char protocol;
  } rows[] = {
      {"https://[fe80::1]:8443/a/b?c", true, "fe80::1", 8443, "/a/b?c", 1},
      {"https://[::1]/x", true, "::1", 443, "/x", 1},
      {"http://h", true, "h", 80, "/", 0},
      {"http://h:8080/p", true, "h", 8080, "/p", 0},
      {"HTTPS://h/", false, nullptr, 0, nullptr, 0},
      {"ftp://h/", false, nullptr, 0, nullptr, 0},
      {"https://[::1/x", false, nullptr, 0, nullptr, 0},
  };
  for (const Row& row : rows) {
    _HTTP_TARGET_A* t = FillHttpTargetFromUriA(row.uri, "proxy", 3128, 1);
    // ASSERT, because the checks below would dereference a null target.
    ASSERT_EQ(t != nullptr, row.ok) << row.uri;
    if (t == nullptr) continue;
    EXPECT_STREQ(t->host, row.host) << row.uri;
    EXPECT_EQ(t->port, row.port) << row.uri;
    EXPECT_STREQ(t->path, row.path) << row.uri;
    EXPECT_EQ(t->protocol, row.protocol) << row.uri;
    EXPECT_STREQ(t->proxyHost, "proxy");
    EXPECT_EQ(t->proxyPort, 3128u);
    EXPECT_EQ(t->tryEveryAddress, 1);
    free(t);
  }
  _HTTP_TARGET_A* t = FillHttpTargetFromUriA("http://h/", nullptr, 0, 0);
  ASSERT_NE(t, nullptr);
  // Without a proxy the field is null, not an empty string.
  EXPECT_EQ(t->proxyHost, nullptr);
  free(t);
  EXPECT_EQ(FillHttpTargetFromUriA(nullptr, nullptr, 0, 0), nullptr);
}

}  // namespace
