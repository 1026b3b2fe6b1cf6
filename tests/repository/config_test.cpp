// Repository::Config: the server taken from a URL, the spread-domain names
// and the terminate hook.
#include "repository/config.h"

#include <gtest/gtest.h>

#include "capture_logger.h"
#include "repository/downloader.h"
#include "repository/progress_callback.h"

using namespace Repository;

TEST(RepositoryConfig, Defaults) {
  Config c;
  EXPECT_EQ(c.server.host, "");
  EXPECT_EQ(c.server.port, 0);
  EXPECT_EQ(c.path, "");
  EXPECT_FALSE(c.ssl);
  EXPECT_EQ(c.proxy.host, "");
  EXPECT_EQ(c.spreadDomain, 0);
  EXPECT_EQ(c.timeout, 15);
  EXPECT_EQ(c.chunkSize, 4096u);
}

TEST(RepositoryConfig, InitFromUrl) {
  struct Row {
    uint16_t presetPort;
    const char* presetPath;
    const char* url;
    bool ssl;
    const char* host;
    uint16_t port;
    const char* path;
  } rows[] = {
      {0, "", "https://user:secret@repo.example:8443/updates/current?x=1#frag", true, "repo.example", 8443,
       "updates/current"},
      {0, "", "http://repo.example", false, "repo.example", 80, ""},
      {0, "", "https://repo.example", true, "repo.example", 443, ""},
      // The scheme is compared case-sensitively: HTTPS is some other scheme.
      {0, "", "HTTPS://repo.example/x", false, "repo.example", 80, "x"},
      {0, "", "ftp://repo.example:21/x", false, "repo.example", 21, "x"},
      // The port by the URL port rule: one it refuses leaves the port unset, and
      // the host without it; a ':' after the host part is no port.
      {0, "", "repo.example:70000/x", false, "repo.example", 0, "x"},
      {0, "", "http://repo.example:0/x", false, "repo.example", 0, "x"},
      {0, "", "http://repo.example:80x/x", false, "repo.example", 0, "x"},
      {0, "", "http://repo.example:/x", false, "repo.example", 0, "x"},
      {0, "", "http://repo.example/a:81", false, "repo.example", 80, "a:81"},
      {0, "", "http://repo.example?a:81", false, "repo.example", 80, ""},
      {8080, "", "http://repo.example:bad/a", false, "repo.example", 8080, "a"},
      {8080, "", "https://repo.example", true, "repo.example", 8080, ""},
      {8080, "", "http://repo.example:9000/a", false, "repo.example", 8080, "a"},
      {0, "kept", "http://repo.example", false, "repo.example", 80, "kept"},
      {0, "kept", "http://repo.example?q=1", false, "repo.example", 80, "kept"},
      // The path ends at the first '?'; only without one at the first '#'.
      {0, "", "http://repo.example/p#frag?not", false, "repo.example", 80, "p#frag"},
      {0, "", "http://repo.example/p#frag", false, "repo.example", 80, "p"},
      {0, "", "http://repo.example/a?b#c", false, "repo.example", 80, "a"},
      {0, "", "http://repo.example#top", false, "repo.example", 80, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    Config c;
    c.server.port = r.presetPort;
    c.path = r.presetPath;
    c.init(r.url);
    EXPECT_EQ(c.ssl, r.ssl);
    EXPECT_EQ(c.server.host, r.host);
    EXPECT_EQ(c.server.port, r.port);
    EXPECT_EQ(c.path, r.path);
    EXPECT_EQ(c.query, "");
    EXPECT_EQ(c.server.user, "");
    EXPECT_EQ(c.server.passwd, "");
  }
  Config withPort("http://repo.example/updates", 81);
  EXPECT_EQ(withPort.server.port, 81);
  EXPECT_EQ(withPort.path, "updates");
}

namespace {
int g_terminated = 0;
void CountTermination() { ++g_terminated; }
}  // namespace

TEST(RepositoryConfig, SpreadDomainNames) {
  EXPECT_EQ(Config::toString(0), "devel");
  EXPECT_EQ(Config::toString(1), "pre-release");
  EXPECT_EQ(Config::toString(2), "pre-production");
  EXPECT_EQ(Config::toString(3), "production");
  EXPECT_EQ(g_terminated, 0);
  TerminateHook before = SetTerminateHook(CountTermination);
  EXPECT_EQ(Config::toString(4), "");
  EXPECT_EQ(Config::toString(-1), "");
  EXPECT_EQ(g_terminated, 2);
  SetTerminateHook(before);
  EXPECT_EQ(Config::toString(7), "");
  EXPECT_EQ(g_terminated, 2);
}

TEST(RepositoryConfig, HeaderLineNamesTheSpreadDomain) {
  CaptureLogger log;
  Config c;
  EXPECT_EQ(Downloader(log, c).headerLine(), "Tavrin-Spread-Control: yes; domain=devel\r\n");
  c.spreadDomain = kSpreadDomainProduction;
  EXPECT_EQ(Downloader(log, c).headerLine(), "Tavrin-Spread-Control: yes; domain=production\r\n");
}
