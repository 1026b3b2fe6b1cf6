// The repository client against real peers on loopback: nginx serving a
// repository tree signed at test time by the test root, directly, through
// tinyproxy and over TLS; the scripted python3 peer for replies nginx does
// not give (no length, a longer body than announced, a 407 from the
// repository itself); a full disk; a server that floods a package.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "repo_support.h"
#include "repository/product.h"
#include "repository/repository_agent.h"
#include "repository/selector_operators.h"
#include "testsupport/http_peers.h"
#include "testsupport/peers.h"
#include "testsupport/testsupport.h"

using namespace Repository;

namespace {

// Both passwords contain "Fixture-Pass", the text that TearDown searches the log for. A new
// fixture password has to contain it too, or that check will not notice it.
const char kProxyPassword[] = "proxy-Fixture-Pass";
const char kServerPassword[] = "server-Fixture-Pass";

// The hash goes into the JSON text without escaping, so it must hold no quotes or backslashes; hex
// digits are fine.
std::string MetadataFor(const std::string& hash) {
  return R"({"configuration": {"version": "1"},
 "switch": {"conditionID": "Platform", "alternatives": [
    {"condition": {"operatorID": "=", "operands": ["x64"]}, "info": {"severity": 1, "reference": [0]}}]},
 "info": [{"Version": "2.0.0", "Path": "pkg.bin", "Eula": "eula.rtf", "Hash": ")" +
         hash + R"(", "VersionID": 200}]})";
}

class RecordingProgress : public ProgressCallback {
 public:
  // Keeps the calls in order, so a test can check the last pair as well as the total reported each
  // time.
  void update_progress(uint64_t done, uint64_t total) override { updates.emplace_back(done, total); }
  std::vector<std::pair<uint64_t, uint64_t>> updates;
};

class RefusingStorage : public DownloaderMemoryStorage {
 public:
  explicit RefusingStorage(Logger& log) : DownloaderMemoryStorage(log) {}
  bool storeData(const char* d, size_t n) override {
    // The second chunk is refused before it reaches the base class; the others are stored. A
    // package of 10000 bytes read in pieces of at most 4096 needs at least three chunks, so the
    // refusal falls in mid-transfer.
    return ++m_chunks != 2 && DownloaderMemoryStorage::storeData(d, n);
  }

 private:
  int m_chunks = 0;
};

class RepositoryPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_key = new repotest::TestRootKey();
    // Without keys nothing else is built: s_nginxUp stays false, SetUp fails each test, and
    // TearDownTestSuite deletes null pointers, which does nothing.
    if (!s_key->ok()) return;
    s_dir = new testsupport::FixtureDir("peers");
    std::string tree = s_dir->file("tree");
    testsupport::RunOrFail("mkdir -p " + tree + "/updates/apps/wib " + tree + "/updates/apps/tampered " +
                           tree + "/updates/apps/unsigned " + tree + "/badsig " + tree + "/signing");
    s_package = testsupport::RandomBytes(10000, 21);
    testsupport::WriteFile(tree + "/updates/apps/wib/pkg.bin", s_package);
    // At 3 MiB this is larger than the 1 MiB tmpfs of the full-disk test, which depends on that.
    testsupport::WriteFile(tree + "/updates/apps/wib/big.bin", testsupport::RandomBytes(3 << 20, 22));
    testsupport::WriteFile(tree + "/updates/apps/wib/eula.rtf", "{\\rtf1 licence}");
    s_hash = testsupport::RunOrFail("sha1sum " + tree + "/updates/apps/wib/pkg.bin").substr(0, 40);

    const std::string signing = tree + "/signing";
    // "agentmeta" is nine characters long, the same as "/metadata", so cutting nine leaves
    // "apps/korv/" with its slash.
    const std::string catalogue = "{\"" + productWibId + "\": \"apps/wib/metadata\", \"" + productKorvId +
                                  "\": \"apps/korv/agentmeta\"}";
    testsupport::WriteFile(tree + "/updates/info.meta", s_key->Sign(signing, "info.meta", catalogue));
    std::string bad = s_key->Sign(signing, "badsig.meta",
                                  "{\"" + productWibId + "\": \"elsewhere/metadata\"}");
    // One letter is changed after signing. Were the signature ignored, the agent would answer
    // "Elsewhere" instead of the path built from the id, so the two outcomes cannot be confused.
    bad[bad.find("elsewhere")] = 'E';
    testsupport::WriteFile(tree + "/badsig/info.meta", bad);
    const std::string metadata = MetadataFor(s_hash);
    testsupport::WriteFile(tree + "/updates/apps/wib/metadata", s_key->Sign(signing, "metadata", metadata));
    std::string tampered = s_key->Sign(signing, "tampered", metadata);
    tampered[tampered.find("pkg.bin")] = 'P';
    testsupport::WriteFile(tree + "/updates/apps/tampered/metadata", tampered);
    // The same metadata as the good copy but without a signature, so an empty result for it cannot
    // come from its content.
    testsupport::WriteFile(tree + "/updates/apps/unsigned/metadata", metadata);

    // Every request must carry the spread-control line; the echo location
    // hands back its value. The access log keeps every request line.
    testsupport::NginxPeer::Options o;
    o.root = tree;
    // A request without the right header gets 412, a status the tests expect nowhere else, so one
    // search of the access log finds any such request.
    o.server = "access_log " + s_dir->file("access.log") +
               ";\n"
               "if ($http_tavrin_spread_control != \"yes; domain=devel\") { return 412; }\n"
               "location = /updates/echo-spread { return 200 \"$http_tavrin_spread_control\"; }\n";
    s_nginx = new testsupport::NginxPeer;
    s_nginxUp = s_nginx->Start(s_dir->file("nginx"), o);
  }
  static void TearDownTestSuite() {
    // nginx goes first because its files and log lie inside s_dir. The key goes last and restores
    // the environment.
    delete s_nginx;
    delete s_dir;
    delete s_key;
    s_nginx = nullptr;
    s_dir = nullptr;
    s_key = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use s_nginx and
    // the tree without checking them.
    ASSERT_TRUE(s_key->ok()) << "test keys could not be made";
    ASSERT_TRUE(s_nginxUp) << "nginx did not start";
  }
  void TearDown() override {
    // No log line of any test holds a fixture password.
    EXPECT_EQ(m_log.text().find("Fixture-Pass"), std::string::npos);
  }

  // The path picks the tree: "updates" is the good one, "badsig" has a changed catalogue, and a
  // name with no folder gives 404.
  static Config Repo(const std::string& path = "updates") {
    Config c;
    c.init("http://127.0.0.1:" + std::to_string(s_nginx->port()) + "/" + path);
    c.timeout = 5;
    return c;
  }
  static std::string AccessLog() { return testsupport::ReadFileOrEmpty(s_dir->file("access.log")); }
  // nginx writes a request's line once the reply is out, which may be just
  // after the client has read it.
  static bool Logged(const std::string& line) {
    // Polls up to 200 times with 10 ms between tries, so a line that never comes costs about two
    // seconds before the check fails.
    for (int i = 0; i < 200; ++i) {
      if (AccessLog().find(line) != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  static PackageInfo Record(const std::string& hash) {
    PackageInfo p;
    p.path = "pkg.bin";
    p.eula = "eula.rtf";
    p.hash = hash;
    return p;
  }

  static repotest::TestRootKey* s_key;
  static testsupport::FixtureDir* s_dir;
  static testsupport::NginxPeer* s_nginx;
  static bool s_nginxUp;
  static std::string s_package;
  static std::string s_hash;
  CaptureLogger m_log;
};
repotest::TestRootKey* RepositoryPeers::s_key = nullptr;
testsupport::FixtureDir* RepositoryPeers::s_dir = nullptr;
testsupport::NginxPeer* RepositoryPeers::s_nginx = nullptr;
bool RepositoryPeers::s_nginxUp = false;
std::string RepositoryPeers::s_package;
std::string RepositoryPeers::s_hash;

}  // namespace

TEST_F(RepositoryPeers, AppPathAndPackages) {
  struct Row {
    const char* name;
    std::string repositoryPath;
    std::string id;
    std::string appPath;
  } rows[] = {
      {"listed", "updates", productWibId, "apps/wib"},
      {"listed without /metadata", "updates", productKorvId, "apps/korv/"},
      {"unlisted", "updates", productPikId, "com/tavrin/apps/business/yorl/mac"},
      {"bad signature", "badsig", productWibId, "com/tavrin/apps/business/wib/mac"},
      {"no catalogue", "nocat", productWibId, "com/tavrin/apps/business/wib/mac"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RepositoryAgent agent(m_log, Repo(r.repositoryPath));
    EXPECT_EQ(agent.getAppPath(r.id), r.appPath);
    // The text stops before the status, so the line is found for the missing catalogue's 404 as
    // well as for a 200.
    EXPECT_TRUE(Logged("\"GET /" + r.repositoryPath + "/info.meta HTTP/1.1\""));
  }
  RepositoryAgent agent(m_log, Repo());
  std::vector<PackageInfo> packages = agent.getPackages("apps/wib");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].path, "pkg.bin");
  EXPECT_EQ(packages[0].hash, s_hash);
  EXPECT_TRUE(Logged("\"GET /updates/apps/wib/metadata HTTP/1.1\" 200"));
  EXPECT_TRUE(agent.getPackages("apps/tampered").empty());
  EXPECT_TRUE(agent.getPackages("apps/unsigned").empty());
  EXPECT_TRUE(agent.getPackages("apps/missing").empty());
  // A bad signature and a failed request both give an empty list, so the log is what shows that
  // each cause was met.
  EXPECT_NE(m_log.text().find("3 SignedStorage: PGP signature do not match"), std::string::npos);
  EXPECT_NE(m_log.text().find("], Cannot open connection"), std::string::npos);
  // No request came without the spread-control line.
  EXPECT_TRUE(Logged("\"GET /updates/apps/missing/metadata HTTP/1.1\" 404"));
  // The wait above is for the last request made here, so its line is already in the log when this
  // searches for a 412.
  EXPECT_EQ(AccessLog().find("\" 412 "), std::string::npos) << AccessLog();
}

TEST_F(RepositoryPeers, SpreadControlLine) {
  Downloader d(m_log, Repo());
  DownloaderMemoryStorage echo(m_log);
  ASSERT_TRUE(d.download("echo-spread", echo, nullptr));
  EXPECT_EQ(echo.getData(), "yes; domain=devel");
  // Without the repository path the file is asked for at the root.
  Config root = Repo();
  // With an empty path the request must be for "/info.meta" and not "//info.meta". The served root
  // has no such file, hence the 404.
  root.path.clear();
  DownloaderMemoryStorage missing(m_log);
  EXPECT_FALSE(Downloader(m_log, root).download("info.meta", missing, nullptr));
  EXPECT_TRUE(Logged("\"GET /info.meta HTTP/1.1\" 404"));
}

TEST_F(RepositoryPeers, DownloadWithTheHashCheck) {
  std::string upper = s_hash, wrong = s_hash;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // Only the last of the 40 digits differs, so a comparison that stopped early would let it pass.
  wrong[39] = wrong[39] == '0' ? '1' : '0';
  struct Row {
    std::string hash;
    bool ok;
  } rows[] = {{s_hash, true}, {upper, true}, {wrong, false}, {"", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hash);
    RepositoryAgent agent(m_log, Repo());
    testsupport::TempDir tmp;
    RecordingProgress progress;
    {
      // The inner block destroys both storages before the file is compared, the hash storage first
      // since it refers to the file storage.
      DownloaderFileStorage file(m_log, tmp.file("wibm"));
      DownloaderHashStorage hashed(file, r.hash);
      EXPECT_EQ(agent.download(hashed, "apps/wib", Record(r.hash), PackageInfoItem::Path, &progress), r.ok);
    }
    testsupport::WriteFile(tmp.file("expected"), s_package);
    // The complete file is expected in the row with the wrong hash too: DownloaderFileStorage with
    // a hash storage on top reports the mismatch but does not take the file away.
    EXPECT_EQ(testsupport::Run("cmp -s " + tmp.file("wibm") + " " + tmp.file("expected")), 0);
    ASSERT_FALSE(progress.updates.empty());
    EXPECT_EQ(progress.updates.back(), std::make_pair(uint64_t(10000), uint64_t(10000)));
    // The total comes from the announced length and must be the same in each update, not just in
    // the last one.
    for (const auto& u : progress.updates) EXPECT_EQ(u.second, 10000u);
  }
  // The announced length ends the transfer: no read waits for the end.
  EXPECT_EQ(m_log.text().find("No more data"), std::string::npos);
  EXPECT_NE(m_log.text().find("], END"), std::string::npos);

  RepositoryAgent agent(m_log, Repo());
  EXPECT_EQ(agent.downloadData("apps/wib", Record(""), PackageInfoItem::Eula), "{\\rtf1 licence}");
  RefusingStorage refusing(m_log);
  // The hash is empty, so the refused chunk is the reason for the failure and not a checksum.
  EXPECT_FALSE(agent.download(refusing, "apps/wib", Record(""), PackageInfoItem::Path, nullptr));
  EXPECT_NE(m_log.text().find("], Cannot store data"), std::string::npos);
}

TEST_F(RepositoryPeers, ThroughTinyproxy) {
  testsupport::TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start(s_dir->file("tinyproxy-" + std::to_string(getpid())), "pu", kProxyPassword));
  Config c = Repo();
  // The proxy asks for this user and password, so a successful download shows that the client sent
  // them.
  c.proxy = Cfg("127.0.0.1", static_cast<uint16_t>(proxy.port()), "pu", kProxyPassword);
  // nginx is not set up to ask for these. They put a second password into the configuration, which
  // TearDown then looks for in the log.
  c.server.user = "su";
  c.server.passwd = kServerPassword;
  RepositoryAgent agent(m_log, c);
  EXPECT_EQ(agent.getAppPath(productWibId), "apps/wib");
  EXPECT_EQ(agent.getPackages("apps/wib").size(), 1u);
  EXPECT_EQ(agent.downloadData("apps/wib", Record(s_hash), PackageInfoItem::Path), s_package);
  // The proxy's own log proves the route, as nginx would have served the same bytes to a direct
  // request.
  EXPECT_NE(proxy.Log().find("/updates/apps/wib/pkg.bin"), std::string::npos) << proxy.Log();

  c.proxy.passwd = "wrong";
  // A new agent with the changed configuration; with the wrong proxy password the download must
  // give an empty string, not the proxy's error page.
  RepositoryAgent refused(m_log, c);
  EXPECT_EQ(refused.downloadData("apps/wib", Record(s_hash), PackageInfoItem::Path), "");
}

TEST_F(RepositoryPeers, HttpsNeedsTheSystemsTrust) {
  testsupport::TestPki pki(s_dir->file("pki-" + std::to_string(getpid())));
  testsupport::RunOrFail("mkdir -p " + pki.dir());
  testsupport::TestCert ca = pki.Root("Repository Test CA");
  // The certificate names the address the client connects to, so the unknown root is the reason
  // for a refusal and not a wrong host.
  testsupport::TestCert server = pki.Issue("repo", "127.0.0.1", ca, "IP:127.0.0.1");
  testsupport::NginxPeer tls;
  testsupport::NginxPeer::Options o;
  // The same tree as over http. The spread-control rule is not repeated in these options, so this
  // server does not answer 412.
  o.root = s_dir->file("tree");
  o.certificate = server.cert;
  o.key = server.key;
  ASSERT_TRUE(tls.Start(s_dir->file("nginx-tls-" + std::to_string(getpid())), o));
  Config c;
  c.init("https://127.0.0.1:" + std::to_string(tls.port()) + "/updates");
  c.timeout = 5;
  ASSERT_TRUE(c.ssl);
  // The test CA is not among the trusted roots: the downloader's own check
  // refuses every chain, so nothing is fetched.
  RepositoryAgent agent(m_log, c);
  // The path built from the id shows that the catalogue was not read; the listed path would be
  // "apps/wib".
  EXPECT_EQ(agent.getAppPath(productWibId), "com/tavrin/apps/business/wib/mac");
  EXPECT_TRUE(agent.getPackages("apps/wib").empty());
  EXPECT_NE(m_log.text().find("], Cannot open connection"), std::string::npos);
}

// With the test CA as the system's trust the same repository is read over
// https.
TEST_F(RepositoryPeers, HttpsWithTheTestCaTrusted) {
  testsupport::TestPki pki(s_dir->file("pki-trusted-" + std::to_string(getpid())));
  testsupport::RunOrFail("mkdir -p " + pki.dir());
  testsupport::TestCert ca = pki.Root("Repository Test CA");
  testsupport::TestCert server = pki.Issue("repo", "127.0.0.1", ca, "IP:127.0.0.1");
  testsupport::NginxPeer tls;
  testsupport::NginxPeer::Options o;
  o.root = s_dir->file("tree");
  o.certificate = server.cert;
  o.key = server.key;
  ASSERT_TRUE(tls.Start(s_dir->file("nginx-tls-trusted-" + std::to_string(getpid())), o));
  const char* old = getenv("SSL_CERT_FILE");
  // Copied before setenv, which may make the pointer from getenv invalid. Later old is only
  // compared with null, to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  // OpenSSL takes its default trusted certificates from the file named here. It must be set before
  // the agent makes its first connection.
  setenv("SSL_CERT_FILE", ca.cert.c_str(), 1);
  Config c;
  c.init("https://127.0.0.1:" + std::to_string(tls.port()) + "/updates");
  RepositoryAgent agent(m_log, c);
  EXPECT_EQ(agent.getAppPath(productWibId), "apps/wib");
  EXPECT_EQ(agent.getPackages("apps/wib").size(), 1u);
  EXPECT_EQ(agent.downloadData("apps/wib", Record(s_hash), PackageInfoItem::Path), s_package);
  if (old)
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");
}

// Replies nginx does not give, from the scripted peer.
class ScriptedRepository : public ::testing::Test {
 protected:
  // Must run before Repo(), which puts the peer's port into the URL.
  void Serve(const std::string& script) {
    m_dir.reset(new testsupport::FixtureDir("scripted"));
    ASSERT_TRUE(m_peer.Start(m_dir->path(), script));
  }
  Config Repo() {
    Config c;
    c.init("http://127.0.0.1:" + std::to_string(m_peer.port()) + "/updates");
    c.timeout = 3;
    return c;
  }
  void TearDown() override { EXPECT_EQ(m_log.text().find("Fixture-Pass"), std::string::npos); }
  std::unique_ptr<testsupport::FixtureDir> m_dir;
  testsupport::ScriptedHttpPeer m_peer;
  CaptureLogger m_log;
};

TEST_F(ScriptedRepository, ChunkedReplyWithoutALength) {
  // Chunk sizes are hexadecimal: 1000 is 4096 bytes of 'a' and 5 is the "bbbbb", 4101 in all. In
  // the raw string \r\n stays as written and is turned into line ends when the script's JSON is
  // read.
  Serve(R"([{"reply":"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n)" +
        std::string(4096, 'a') + R"(\r\n5\r\nbbbbb\r\n0\r\n\r\n"}])");
  Downloader d(m_log, Repo());
  DownloaderMemoryStorage memory(m_log);
  RecordingProgress progress;
  EXPECT_TRUE(d.download("pkg", memory, &progress));
  EXPECT_EQ(memory.getData(), std::string(4096, 'a') + "bbbbb");
  ASSERT_FALSE(progress.updates.empty());
  // With no announced length the total is all ones, so a progress display must not work out a
  // percentage from it.
  for (const auto& u : progress.updates) EXPECT_EQ(u.second, ~uint64_t(0));
  EXPECT_EQ(progress.updates.back().first, 4101u);
  EXPECT_NE(m_log.text().find("3 Downloader: downloadData ["), std::string::npos);
  EXPECT_NE(m_log.text().find("], No more data, END"), std::string::npos);
  ASSERT_EQ(m_peer.Requests().size(), 1u);
  // The request line has 25 characters, its line end 2 and "Hos" 3, which makes the 30 compared
  // here.
  EXPECT_EQ(m_peer.Requests()[0].bytes.substr(0, 30), "GET /updates/pkg HTTP/1.1\r\nHos");
  EXPECT_NE(m_peer.Requests()[0].bytes.find("\r\nTavrin-Spread-Control: yes; domain=devel\r\n"),
            std::string::npos);
}

TEST_F(ScriptedRepository, ReadsOnlyTheAnnouncedLengthAndDoesNotWait) {
  // 10000 bytes announced, more sent, and the connection left open: the
  // download ends after the 10000 without waiting for anything further.
  const std::string body(10000, 'x');
  Serve(R"([{"reply":"HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n)" + body +
        R"(surplus","then":"hang"}])");
  Config c = Repo();
  // The timeout is twice the five seconds allowed below, so a client that waited on the open
  // connection until it timed out would fail the time check.
  c.timeout = 10;
  Downloader d(m_log, c);
  DownloaderMemoryStorage memory(m_log);
  RecordingProgress progress;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(d.download("pkg", memory, &progress));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(memory.getData(), body);
  EXPECT_EQ(progress.updates.back(), std::make_pair(uint64_t(10000), uint64_t(10000)));
  EXPECT_EQ(m_log.text().find("No more data"), std::string::npos);
}

TEST_F(ScriptedRepository, DirectRepositoryAnswering407GetsNoProxyCredentials) {
  // The second reply would satisfy a client that tried again after the 407. The download must
  // still fail, so the 200 is there to expose such a retry.
  Serve(
      R"([{"reply":"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"},
          {"reply":"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}])");
  Config c = Repo();
  // The policy's proxy credentials without a proxy host.
  c.proxy.user = "pu";
  c.proxy.passwd = kProxyPassword;
  RepositoryAgent agent(m_log, c);
  DownloaderMemoryStorage memory(m_log);
  // The empty record makes the agent ask for the folder itself, which is enough here because the
  // peer replies from its script.
  EXPECT_FALSE(agent.download(memory, "apps/wib", PackageInfo(), PackageInfoItem::Eula, nullptr));
  std::vector<testsupport::ScriptedHttpPeer::Request> requests = m_peer.Requests();
  ASSERT_FALSE(requests.empty());
  // Looks at each request received, so the credentials are noticed on a first request as well as
  // on a repeated one.
  for (const auto& r : requests) EXPECT_EQ(r.bytes.find("Proxy-Authorization"), std::string::npos) << r.bytes;
}

// A download into a 1 MiB tmpfs of its own; needs root.
TEST_F(RepositoryPeers, FullDiskFailsTheDownload) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  testsupport::TempDir tmp;
  if (mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  bool ok;
  {
    // The block closes the file before the unmount, and the result is checked only after it, so a
    // failure cannot leave the tmpfs mounted.
    RepositoryAgent agent(m_log, Repo());
    PackageInfo big;
    big.path = "big.bin";
    DownloaderFileStorage file(m_log, tmp.file("wibm"));
    // An empty hash turns the check off, which leaves the full disk as the reason for the failure.
    DownloaderHashStorage hashed(file, "");
    ok = agent.download(hashed, "apps/wib", big, PackageInfoItem::Path, nullptr);
  }
  // MNT_DETACH takes the mount out of the tree at once, even if something still holds it open.
  umount2(tmp.path().c_str(), MNT_DETACH);
  EXPECT_FALSE(ok);
  EXPECT_NE(m_log.text().find("], Cannot store data"), std::string::npos);
}

namespace {

// The bytes this process has handed to write calls so far.
uint64_t BytesWritten() {
  // Linux counts in wchar the bytes passed to write calls, whether or not they reach a disk. The
  // server is a separate process, so what it sends is not included.
  std::string io = testsupport::ReadFileOrEmpty("/proc/self/io");
  size_t at = io.find("wchar: ");
  // The number starts after the seven characters of "wchar: ". A missing entry gives 0, and so a
  // difference of 0 when both readings lack it.
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

}  // namespace

// A server that sends far more than the package's signed record says, with
// a length, without one and in chunks: the download stops once the record's
// size is passed (for a record without a size, the setting
// repository.max_package_size), fails, writes little and leaves no file
// behind.
TEST(OversizedPackage, StopsAtTheRecordsSizeAndLeavesNothing) {
  // 1048576 bytes, the number that the log line checked below must contain. The server offers 64
  // times as much, which leaves a wide gap between stopping at the bound and reading to the end.
  const uint64_t kBound = 1 << 20;
  const uint64_t kSent = 64 << 20;
  // The same bound is applied in two ways: through the record's size, or through the environment
  // setting when that size is 0.
  for (bool sized : {true, false}) {
    for (const char* mode : {"length", "close", "chunked"}) {
      SCOPED_TRACE(std::string(mode) + (sized ? ", the record's size" : ", a record without a size"));
      testsupport::FixtureDir dir(std::string(mode) + (sized ? "-sized" : "-unsized"));
      testsupport::PeerProcess server;
      int port = testsupport::FreeLoopbackPort();
      ASSERT_TRUE(server.StartListening({testsupport::Python(),
                                         testsupport::SourceDir() + "/tests/repository/tools/flood_server.py",
                                         std::to_string(port), mode, std::to_string(kSent), dir.file("sent")},
                                        dir.file("server.log"), "127.0.0.1", port));
      CaptureLogger log;
      testsupport::TempDir tmp;
      PackageInfo record;
      record.path = "pkg.bin";
      // Has the length of a SHA-1 sum, so it passes as a hash, but the download should end at the
      // size bound before it matters. The log check for "More than" tells the two failures apart.
      record.hash = std::string(40, 'a');
      record.size = sized ? kBound : 0;
      // Set before the agent and the storage are made, and removed after the block, so that the
      // next round with a sized record does not see it.
      if (!sized) setenv("MIVRA_REPOSITORY_MAX_PACKAGE_SIZE", std::to_string(kBound).c_str(), 1);
      const uint64_t before = BytesWritten();
      bool ok;
      {
        // The storage is destroyed at the end of this block, before the folder is listed, so
        // whatever it cleans up on destruction is done by then.
        Config c;
        c.init("http://127.0.0.1:" + std::to_string(port) + "/updates");
        c.timeout = 5;
        RepositoryAgent agent(log, c);
        DownloaderPackageStorage file(log, tmp.file("wibm"), record.hash, record.size);
        ok = agent.download(file, "apps/wib", record, PackageInfoItem::Path, nullptr);
      }
      unsetenv("MIVRA_REPOSITORY_MAX_PACKAGE_SIZE");
      const uint64_t written = BytesWritten() - before;
      EXPECT_FALSE(ok);
      EXPECT_NE(log.text().find("PackageStorage: More than 1048576 bytes"), std::string::npos) << log.text();
      EXPECT_NE(log.text().find("], Cannot store data"), std::string::npos);
      // The bound is 1 MiB, and 4 MiB leaves room for the process's other writes while still
      // ruling out that the whole 64 MiB was stored.
      EXPECT_LT(written, 4u << 20);
      // ls -A lists hidden names too, so a leftover partial file under a dotted name would also be
      // seen.
      EXPECT_EQ(testsupport::RunOrFail("ls -A " + tmp.path()), "");
      // The connection was given up long before the server's end.
      ASSERT_TRUE(testsupport::WaitForFile(dir.file("sent")));
      // Less than 32 MiB may have left the server. That allows for data sitting in socket buffers
      // beyond the 1 MiB the client accepted.
      EXPECT_LT(std::stoull(testsupport::ReadFileOrEmpty(dir.file("sent"))), kSent / 2);
    }
  }
}
