// The token-related-data command: the items of a reply body (table), the
// request as the management server receives it (golden, and read back by
// python3's xml.etree for a token that needs escaping), replies over TLS
// (big ones too: bounded in nodes, not in bytes, and in the length of the
// printed body, with the peak memory of the exchange), and the second
// attempt through an authenticating proxy, with no token or password in
// anything the process prints.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mgmt_fixtures.h"
#include "net/transport/http_client_error.h"
#include "platform/os/settings.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"
#include "wyr/comm/basic_communicator.h"

namespace {

using wyr::BasicCommunicator;
using Item = BasicCommunicator::TokenRelatedData::TokenData;

std::string Items(const std::vector<Item>& items) {
  std::string out;
  for (const Item& i : items) out += "[" + i.type + "|" + i.data + "|" + i.token + "]";
  return out;
}

TEST(TokenBody, ItemsOfTheTopLevelResponses) {
  struct Case {
    const char* body;
    const char* items;
  };
  const Case cases[] = {
      {"<response><type>t1</type><token>tok1</token></response>\n"
       "<response><type>t2</type><data><![CDATA[QUJD]]></data></response>",
       "[t1||tok1][t2|QUJD|]"},
      // plain-text data is not an item; with a token it is, without data
      {"<response><type>t</type><data>plain</data></response>", ""},
      {"<response><type>t</type><data>plain</data><token>k</token></response>", "[t||k]"},
      {"<response><type>t</type><data>a<![CDATA[x]]></data></response>", ""},
      {"<response><type>t</type><data>\n\t<![CDATA[x]]>\n</data></response>", "[t|x|]"},
      // no type, neither token nor data
      {"<response><token>k</token></response><response><type>t</type></response>", ""},
      // other names ignored, nested responses not searched
      {"<other><response><type>t</type><token>n</token></response></other><responses/>"
       "<response><type>a&amp;b</type><token>&lt;k&gt;</token></response>",
       "[a&b||<k>]"},
      {"<response><type>t</type><token>k</token>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.items, Items(BasicCommunicator::parseTokenBody(c.body))) << c.body;
}

class TokenCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.StartTls(wyrtest::Certs().server));
    setenv("MIVRA_MANAGEMENT_HOST", "127.0.0.1", 1);
    setenv("MIVRA_MANAGEMENT_PORT", std::to_string(server.port()).c_str(), 1);
    setenv("MIVRA_MANAGEMENT_PATH", "/tzk", 1);
  }
  void TearDown() override {
    unsetenv("MIVRA_MANAGEMENT_HOST");
    unsetenv("MIVRA_MANAGEMENT_PORT");
    unsetenv("MIVRA_MANAGEMENT_PATH");
  }
  static std::string Reply(const char* code, const std::string& items) {
    return "<?xml version=\"1.0\"?>\n<wyr:message xmlns:wyr=\"urn:x\">\n"
           "<wyr:container type=\"request\" domain=\"tavrin-account\">"
           "<wyr:command name=\"get-token-related-data\" version=\"1.0\">"
           "<wyr:response><code>" +
           std::string(code) + "</code><message>m</message></wyr:response>" + items +
           "</wyr:command></wyr:container></wyr:message>\n";
  }
  wyrtest::MgmtServer server;
};

const char kItems[] =
    "<response><type>t1</type><token>tok1</token></response>"
    "<response><type>archive</type><data><![CDATA[UEsDBA==]]></data></response>"
    "<nested><response><type>x</type><token>deep</token></response></nested>";

TEST_F(TokenCommandTest, RequestGoldenAndReplyItems) {
  server.SetXml(Reply("0", kItems));
  BasicCommunicator bc;
  BasicCommunicator::TokenRelatedData r = bc.getTokenRelatedData("ABC");
  EXPECT_EQ(wyr::Success, r.status);
  EXPECT_EQ(0u, r.code);
  EXPECT_EQ(nullptr, r.message);
  EXPECT_EQ("[t1||tok1][archive|UEsDBA==|]", Items(r.tokens));

  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_NE(std::string::npos, server.Requests()[0].find(" POST /tzk "));
  EXPECT_NE(std::string::npos, server.Requests()[0].find(" text/xml"));
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wyr:message xmlns:wyr=\"" +
      qir::settings::ManagementNamespaceUri() +
      "\">\n"
      "\t<wyr:container type=\"identification\" domain=\"meta\">\n"
      "\t\t<anonymous/>\n"
      "\t</wyr:container>\n"
      "\t<wyr:container domain=\"tavrin-account\" type=\"request\">\n"
      "\t\t<wyr:command name=\"get-token-related-data\" version=\"1.0\">\n"
      "\t\t\t<token>ABC</token>\n"
      "\t\t</wyr:command>\n"
      "\t</wyr:container>\n"
      "</wyr:message>\n"
      "\n";
  EXPECT_EQ(expected, server.RequestBody(1));
}

TEST_F(TokenCommandTest, TokenThatNeedsEscapingKeepsTheRequestStructure) {
  const std::string token = "a<b&c>\"d'e&amp;";
  BasicCommunicator bc;
  EXPECT_EQ(wyr::Success, bc.getTokenRelatedData(token).status);
  const std::string body = server.RequestBody(1);
  EXPECT_NE(std::string::npos, body.find("\t\t\t<token>a&lt;b&amp;c&gt;&quot;d&apos;e&amp;amp;</token>\n"));
  testsupport::FixtureDir dir("token_etree");
  testsupport::WriteFile(dir.file("req.xml"), body);
  testsupport::WriteFile(dir.file("read.py"),
                         "import sys, xml.etree.ElementTree as ET\n"
                         "root = ET.parse(sys.argv[1]).getroot()\n"
                         "cs = list(root)\n"
                         "assert [c.get('type') for c in cs] == ['identification', 'request'], cs\n"
                         "cmd = list(cs[1])\n"
                         "assert len(cmd) == 1 and len(list(cmd[0])) == 1\n"
                         "sys.stdout.write(list(cmd[0])[0].text)\n");
  EXPECT_EQ(token,
            testsupport::RunOrFail("/usr/bin/python3 " + dir.file("read.py") + " " + dir.file("req.xml")));
}

TEST_F(TokenCommandTest, StatusesOfTheCommand) {
  struct Case {
    const char* mode;
    std::string xml;
    uint32_t status;
    uint32_t code;
  };
  const Case cases[] = {
      // a protocol error: reported with its code, no items
      {"xml", Reply("2F", kItems), wyr::Success, 0x2F},
      {"503-retry", "", wyr::HttpRetryAfter, 120},
      {"503", "", wyr::HttpError, HTTP_CLIENT_ERROR_UNAVAILABLE},
      {"empty", "", wyr::InvalidResponse, 0},
  };
  BasicCommunicator bc;
  for (const Case& c : cases) {
    server.SetModes({c.mode});
    if (!c.xml.empty()) server.SetXml(c.xml);
    BasicCommunicator::TokenRelatedData r = bc.getTokenRelatedData("T");
    EXPECT_EQ(c.status, r.status) << c.mode;
    EXPECT_EQ(c.code, r.code) << c.mode;
    EXPECT_TRUE(r.tokens.empty()) << c.mode;
  }
}

// What one exchange of a forked child saw, and its peak resident size.
struct ChildExchange {
  bool ran = false;
  uint32_t status = 0;
  size_t items = 0;
  bool dataAsSent = false;
  long maxRssKib = 0;
};

ChildExchange ExchangeInChild(const std::string& expectedData, const std::string& expectedToken = "") {
  ChildExchange out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildExchange r;
    {
      BasicCommunicator bc;
      BasicCommunicator::TokenRelatedData answer = bc.getTokenRelatedData("T");
      r.status = answer.status;
      r.items = answer.tokens.size();
      r.dataAsSent = r.items == 1 && answer.tokens[0].data == expectedData &&
                     answer.tokens[0].token == expectedToken;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    r.maxRssKib = usage.ru_maxrss;
    r.ran = true;
    const ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  if (pid > 0 && read(fds[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out = ChildExchange();
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A reply is bounded in nodes before it is parsed, not in bytes: one of
// empty elements (within the nesting bound) is an invalid response, read in
// a fraction of the memory a parse would take (one node per four bytes of
// reply); a deployment archive of some MiB in one element comes through
// whole. Each exchange runs in a child of its own, whose peak resident size
// is its own (not asserted under AddressSanitizer, whose shadow and
// quarantine it would measure).
TEST_F(TokenCommandTest, AReplyIsBoundedInNodesNotInBytes) {
  struct Case {
    const char* what;
    size_t mib;
    bool archive;
    uint32_t status;
    long maxRssMib;  // 0: not bounded here
  };
  const Case cases[] = {
      {"empty elements", 16, false, wyr::InvalidResponse, 256},
      {"empty elements", 64, false, wyr::InvalidResponse, 512},
      {"an archive in one element", 8, true, wyr::Success, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.mib) + " MiB");
    std::string archive;
    {
      std::string items;
      if (c.archive) {
        archive = testsupport::RandomBytes(c.mib << 20, 7);
        for (char& ch : archive)
          ch = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[ch & 63];
        items = "<response><type>UVO_TOKEN</type><data><![CDATA[" + archive + "]]></data></response>";
      } else {
        // The whole reply just within the transport's cap on a body.
        const size_t size = (c.mib << 20) - 1024;
        items.reserve(size);
        while (items.size() + 4 <= size) items += "<a/>";
      }
      server.SetXml(Reply("0", items));
    }
    const ChildExchange r = ExchangeInChild(archive);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.archive ? 1u : 0u, r.items);
    EXPECT_EQ(c.archive, r.dataAsSent);
    if (c.maxRssMib != 0 && !kSanitized) EXPECT_LT(r.maxRssKib, c.maxRssMib * 1024);
    std::printf("%s, %zu MiB: peak resident %ld KiB\n", c.what, c.mib, r.maxRssKib);
  }
  unlink((server.dir() + "/body.xml").c_str());
}

// The command's body is printed with the protocol's escaping, which makes a
// quote six bytes long: a reply within the transport's bound whose body
// holds one text of quotes is refused before its print passes the body's
// bound (the same 64 MiB), in a fraction of the memory the print would
// take; a text of quotes whose print fits comes through whole, read back
// from the body as it was sent.
TEST_F(TokenCommandTest, ABodyWhosePrintWouldPassItsBoundIsRefused) {
  struct Case {
    size_t quotes;
    uint32_t status;
    long maxRssMib;  // 0: not bounded here
  };
  const Case cases[] = {
      {63u << 20, wyr::InvalidResponse, 512},
      {10u << 20, wyr::Success, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quotes) + " quotes");
    server.SetXml(Reply("0", "<response><type>UVO_TOKEN</type><token>" + std::string(c.quotes, '"') +
                                 "</token></response>"));
    const bool passes = c.status == wyr::Success;
    const ChildExchange r = ExchangeInChild("", passes ? std::string(c.quotes, '"') : "");
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(passes ? 1u : 0u, r.items);
    EXPECT_EQ(passes, r.dataAsSent);
    if (c.maxRssMib != 0 && !kSanitized) EXPECT_LT(r.maxRssKib, c.maxRssMib * 1024);
    std::printf("%zu MiB of quotes: peak resident %ld KiB\n", c.quotes >> 20, r.maxRssKib);
  }
  unlink((server.dir() + "/body.xml").c_str());
}

TEST_F(TokenCommandTest, SecondAttemptThroughTheProxyWithoutSecretsInTheOutput) {
  const std::string token = "secret-token-4711";
  const std::string password = "proxy-pass-0815";
  testsupport::FixtureDir dir("token_proxy");
  testsupport::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(dir.path(), "puser", password));
  server.SetModes({"503", "xml"});
  server.SetXml(Reply("0", kItems));

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  BasicCommunicator::TokenRelatedData first, second;
  {
    BasicCommunicator bc;
    bc.setPkiCacheDirectory(dir.path().c_str());
    first = bc.getTokenRelatedData(token);
    bc.getCommunicator().setProxyServer("127.0.0.1", static_cast<unsigned>(proxy.port()));
    bc.getCommunicator().setProxyAuth("puser", password.c_str());
    second = bc.getTokenRelatedData(token);
  }
  const std::string printed = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();

  EXPECT_EQ(wyr::HttpError, first.status);
  EXPECT_EQ(wyr::Success, second.status);
  EXPECT_EQ(2u, second.tokens.size());
  const std::string log = proxy.Log();
  // One tunnel (the CONNECT may be asked twice: before and after the 407).
  size_t tunnels = 0;
  for (size_t at = 0; (at = log.find("Established connection", at)) != std::string::npos; ++at) ++tunnels;
  EXPECT_EQ(1u, tunnels) << log;
  EXPECT_EQ(2u, server.Requests().size());
  EXPECT_EQ(std::string::npos, printed.find(token)) << printed;
  EXPECT_EQ(std::string::npos, printed.find(password)) << printed;
}

}  // namespace
