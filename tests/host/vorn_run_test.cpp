// The host program with the plug-in's own bundle, run as the Installer runs
// it: a run that fails before the repository ends on the error pane with its
// fixed texts, the cause in the log, Continue ends the Installer (the host's
// application force-terminated) and the work directory is removed at exit;
// an empty package path from the host, however it comes, ends there too, its
// cause in the log; the progress bar's range, mode and motion in the
// transcript and JSON lines.
// Two runs at once against one slow repository: the second shows the
// already-running alert and the first finishes with its packages in place.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "testsupport/http_peers.h"
#include "testsupport/peers.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunHost(const testsupport::FixtureDir& dir, const std::string& args, const std::string& env = "") {
  Result r;
  std::string err = dir.file("stderr.txt");
  // No proxy of the environment: the system proxy settings are a file.
  testsupport::WriteFile(dir.file("proxy.conf"), "");
  r.status = testsupport::Run(
      "env -u https_proxy -u HTTPS_PROXY MIVRA_PROXY_SETTINGS_FILE=" + ShellQuote(dir.file("proxy.conf")) +
          " MIVRA_MANAGEMENT_PORT=" + std::to_string(testsupport::FreeLoopbackPort()) + " " + env + " " +
          std::string(MIVRA_HOST) + " --home " + ShellQuote(dir.path()) + " " + args + " " +
          ShellQuote(VORN_BUNDLE) + " 2>" + ShellQuote(err),
      &r.out);
  r.err = testsupport::ReadFileOrEmpty(err);
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A package of 8 KiB with "secret7" as its token, made by the block's own writer.
std::string MakePackage(const testsupport::FixtureDir& dir, bool token) {
  std::string package = dir.file("Setup.pkg");
  std::string segments = "[{\"junk\": 8192, \"seed\": 9}" +
                         std::string(token ? ", {\"block\": \"73656372657437\"}" : "") + "]";
  testsupport::WriteFile(dir.file("spec.json"),
                         "[{\"path\": \"" + package + "\", \"segments\": " + segments + "}]");
  testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/pkg_token.py") + " make " +
                         ShellQuote(dir.file("spec.json")));
  return package;
}

TEST(VornRunTest, FailuresEndOnTheErrorPaneAndContinueEndsTheInstaller) {
  struct Case {
    const char* name;
    bool token;
    const char* cause;
  };
  for (const Case& c : {Case{"no management server", true, "Error getting token-related data: "},
                        Case{"no token", false, "Token not found"}}) {
    SCOPED_TRACE(c.name);
    testsupport::FixtureDir dir(c.token ? "with_token" : "without_token");
    std::string package = MakePackage(dir, c.token);
    Result r = RunHost(dir, "--renderer transcript --auto --package " + ShellQuote(package) +
                                " --languages en-US --path-delay 100 --watchdog 30");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "The download failed.")) << r.out;
    EXPECT_TRUE(Has(r.out, "Some downloads have failed. Please contact your administrator for help."))
        << r.out;
    EXPECT_TRUE(Has(r.err, c.cause)) << r.err;
    EXPECT_TRUE(Has(r.out, "exit 3: the plug-in ended the Installer (force-terminated)")) << r.out;
    EXPECT_FALSE(Has(r.err, "ERROR: No Installer application running")) << r.err;
    EXPECT_FALSE(Has(r.err + r.out, "secret7"));
    // The exit handlers ran: the work directory is gone.
    struct stat st;
    EXPECT_NE(lstat("/tmp/mivra_install", &st), 0);
  }
}

TEST(VornRunTest, EmptyPathFromTheHostEndsOnTheErrorPane) {
  for (const char* answer : {"main", "sync", "thread"}) {
    SCOPED_TRACE(answer);
    testsupport::FixtureDir dir(std::string("empty_path_") + answer);
    Result r = RunHost(dir, std::string("--renderer transcript --auto --package '' --path-answer ") + answer +
                                " --path-delay 100 --watchdog 20");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "pane 2 \"Error\" entered")) << r.out;
    EXPECT_TRUE(Has(r.out, "The download failed.")) << r.out;
    EXPECT_TRUE(Has(r.out, "exit 3: the plug-in ended the Installer (force-terminated)")) << r.out;
    EXPECT_FALSE(Has(r.err, "Package path fetching timeout")) << r.err;
    EXPECT_TRUE(Has(r.err, "ERROR: the Installer gave no package path!")) << r.err;
  }
}

TEST(VornRunTest, RenderersShowTheProgressBarsRangeModeAndMotion) {
  testsupport::FixtureDir dir("progress");
  std::string package = MakePackage(dir, true);
  // The management request fails: the bar starts at state 5 and the run ends.
  Result r = RunHost(dir, "--renderer transcript --auto --package " + ShellQuote(package) + " --watchdog 30");
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  for (const char* line :
       {"  progress introProgressBar: \"0/100\" (range 0..100 determinate still)\n",
        "changed animating of progress introProgressBar: \"0/100\" (range 0..100 determinate animating)\n"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;

  r = RunHost(dir, "--renderer json --auto --package " + ShellQuote(package) + " --watchdog 30");
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("out.jsonl"), r.out));
  // Python's json reads the bar's members of every event that shows it.
  std::string seen = testsupport::RunOrFail(
      testsupport::Python() +
      " -c 'import json,sys\n"
      "for l in open(sys.argv[1]):\n"
      "  e=json.loads(l)\n"
      "  for v in e.get(\"views\", [e]):\n"
      "    if v.get(\"id\")==\"introProgressBar\":\n"
      "      print(v[\"min\"], v[\"max\"], v[\"value\"], v[\"indeterminate\"], v[\"animating\"])' " +
      ShellQuote(dir.file("out.jsonl")));
  EXPECT_TRUE(Has(seen, "0 100 0 False False\n")) << seen;
  EXPECT_TRUE(Has(seen, "0 100 0 False True\n")) << seen;
}

// The management server over TLS on loopback, its certificate for
// 127.0.0.1 under a root of the fixture folder's own, handing out the
// deployment of the JSON description spec; env points the host at it and
// trusts that root alone.
class ManagementServer {
 public:
  bool Start(const testsupport::FixtureDir& dir, const std::string& spec) {
    testsupport::TestPki pki(dir.path());
    testsupport::TestCert root = pki.Root("root");
    testsupport::TestCert server = pki.Issue("server", "127.0.0.1", root, "IP:127.0.0.1");
    testsupport::RunOrFail("mkdir -p " + ShellQuote(dir.file("mgmt")) + " " +
                           ShellQuote(dir.file("no-certs")));
    testsupport::WriteFile(dir.file("deploy.json"), spec);
    testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/deployment_zip.py") + " " +
                           ShellQuote(dir.file("deploy.json")) + " " + ShellQuote(dir.file("deploy.zip")) +
                           " " + ShellQuote(dir.file("deploy.b64")));
    testsupport::WriteFile(dir.file("mgmt/body.xml"),
                           "<?xml version=\"1.0\"?>\n<wyr:message xmlns:wyr=\"urn:x\">\n"
                           "<wyr:container type=\"request\" domain=\"tavrin-account\">"
                           "<wyr:command name=\"get-token-related-data\" version=\"1.0\">"
                           "<wyr:response><code>0</code><message>m</message></wyr:response>"
                           "<response><type>TRACKING_TOKEN</type><token>trk</token></response>"
                           "<response><type>UVO_TOKEN</type><data><![CDATA[" +
                               testsupport::ReadFileOrEmpty(dir.file("deploy.b64")) +
                               "]]></data></response></wyr:command></wyr:container></wyr:message>\n");
    int port = testsupport::FreeLoopbackPort();
    if (!m_peer.Start({testsupport::Python(), testsupport::SourceDir() + "/tests/wyr/tools/mgmt_server.py",
                       "tls", std::to_string(port), server.cert, server.key, dir.file("mgmt")},
                      dir.file("mgmt.log")) ||
        !testsupport::WaitForFile(dir.file("mgmt/ready")))
      return false;
    env = "MIVRA_MANAGEMENT_HOST=127.0.0.1 MIVRA_MANAGEMENT_PORT=" + std::to_string(port) +
          " SSL_CERT_FILE=" + ShellQuote(root.cert) + " SSL_CERT_DIR=" + ShellQuote(dir.file("no-certs"));
    return true;
  }
  std::string env;

 private:
  testsupport::PeerProcess m_peer;
};

void RunAgainstManagement(bool through_proxy) {
  testsupport::FixtureDir dir(through_proxy ? "management_proxy" : "management");
  std::string package = MakePackage(dir, true);
  // The deployment: the management agent and the security product, each
  // with a configuration document; no repository.
  ManagementServer management;
  ASSERT_TRUE(
      management.Start(dir, std::string("{\"install\": [\"korv\", \"wib\"], \"collections\": {") +
                                "\"korv\": {\"id\": \"com.tavrin.apps.business.korv.agent\", \"install\": "
                                "[\"korv_app\", \"cfg\"], \"documents\": {\"cfg\": \"<plist/>\"}}, "
                                "\"wib\": {\"id\": \"com.tavrin.apps.business.wib.mac\", \"install\": "
                                "[\"wib_app\", \"wcfg\"], \"documents\": {\"wcfg\": \"conf\"}}}}"));
  std::string env = management.env;
  // The server's first exchange fails; the system's HTTPS proxy (Basic,
  // its password in the keychain) carries the retry.
  testsupport::TinyproxyPeer proxy;
  if (through_proxy) {
    testsupport::WriteFile(dir.file("mgmt/modes"), "503\nxml\n");
    ASSERT_TRUE(proxy.Start(dir.file("tinyproxy"), "alice", "Kc-Pass-9"));
    testsupport::WriteFile(dir.file("system-proxy.conf"),
                           "HTTPSEnable = 1\nHTTPSProxy = 127.0.0.1\nHTTPSPort = " +
                               std::to_string(proxy.port()) + "\nHTTPSUser = alice\n");
    testsupport::WriteFile(dir.file("keychain"), "127.0.0.1\talice\t0\thtsx\tKc-Pass-9\n");
    chmod(dir.file("keychain").c_str(), 0600);
    env += " MIVRA_PROXY_SETTINGS_FILE=" + ShellQuote(dir.file("system-proxy.conf")) +
           " MIVRA_KEYCHAIN_FILE=" + ShellQuote(dir.file("keychain"));
  }
  Result r = RunHost(dir,
                     "--renderer transcript --auto --package " + ShellQuote(package) +
                         " --languages en-US --path-delay 100 --watchdog 30",
                     env);
  // The deployment was read and both products registered and configured;
  // without a repository no package is found and the run ends on the
  // error pane.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  for (const char* line : {"TokenData: type=TRACKING_TOKEN", "TokenData: type=UVO_TOKEN",
                           "Registering application package=com.tavrin.apps.business.korv.agent",
                           "Registering application package=com.tavrin.apps.business.wib.mac",
                           "Get packages meta data", "Processing of meta data failed"})
    EXPECT_TRUE(Has(r.err, line)) << line << "\n" << r.err;
  EXPECT_TRUE(Has(r.out, "The download failed.")) << r.out;
  // The token went to the server and never to the log; nor did the
  // proxy's password.
  EXPECT_TRUE(Has(testsupport::ReadFileOrEmpty(dir.file("mgmt/req-1.body")), "<token>secret7</token>"));
  EXPECT_FALSE(Has(r.err + r.out, "secret7"));
  EXPECT_FALSE(Has(r.err + r.out, "Kc-Pass-9"));
  if (through_proxy) {
    EXPECT_TRUE(Has(testsupport::ReadFileOrEmpty(dir.file("mgmt/req-2.body")), "<token>secret7</token>"));
    EXPECT_TRUE(Has(proxy.Log(), "CONNECT")) << proxy.Log();
  }
}

TEST(VornRunTest, DeploymentFromTheManagementServer) { RunAgainstManagement(false); }

TEST(VornRunTest, RetryThroughTheSystemProxy) { RunAgainstManagement(true); }

// Waits until file holds part (true) or ms pass.
bool WaitForText(const std::string& file, const std::string& part, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (Has(testsupport::ReadFileOrEmpty(file), part)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(VornRunTest, ASecondRunMeetsTheFirstOnesLock) {
  testsupport::FixtureDir dir("two_runs");
  std::string package = MakePackage(dir, true);

  // The repository: a package per product, their metadata signed by the
  // repository test keys, served by nginx at 256 KiB/s so that the first
  // run's downloads take seconds.
  const std::string keys = testsupport::BinaryDir() + "/test-fixtures/repository-keys";
  const std::string tool = testsupport::PythonTool("repository/tools/repo_fixtures.py");
  testsupport::RunOrFail(tool + " keys " + ShellQuote(keys) + " >&2");
  std::istringstream rootKey(testsupport::ReadFileOrEmpty(keys + "/root.txt"));
  std::string keyId, keyCreated, keyModulus, keyExponent;
  ASSERT_TRUE(static_cast<bool>(rootKey >> keyId >> keyCreated >> keyModulus >> keyExponent));
  struct Product {
    const char* folder;
    const char* file;
    size_t size;
    std::string sha1;
  } products[] = {{"korv/agent", "korv.pkg", 1 << 20, ""}, {"wib/mac", "wib.pkg", 3 << 19, ""}};
  for (Product& p : products) {
    std::string folder = dir.file("www/updates/com/tavrin/apps/business/") + p.folder;
    testsupport::RunOrFail("mkdir -p " + ShellQuote(folder));
    testsupport::WriteFile(folder + "/" + p.file, testsupport::RandomBytes(p.size, 31));
    p.sha1 = testsupport::RunOrFail("sha1sum " + ShellQuote(folder + "/" + p.file)).substr(0, 40);
    testsupport::WriteFile(
        dir.file("meta.plain"),
        std::string("{\"configuration\": {\"version\": \"1\"}, \"switch\": {\"conditionID\": "
                    "\"Platform\", \"alternatives\": [{\"condition\": {\"operatorID\": \"=\", "
                    "\"operands\": [\"x64\"]}, \"info\": {\"severity\": 1, \"reference\": "
                    "[0]}}]}, \"info\": [{\"Version\": \"1.0.0\", \"VersionID\": 100, "
                    "\"Path\": \"") +
            p.file + "\", \"Hash\": \"" + p.sha1 + "\", \"Size\": " + std::to_string(p.size) +
            ", \"DisplayName\": \"" + p.file + "\"}]}");
    testsupport::RunOrFail(tool + " sign " + ShellQuote(keys) + " " + ShellQuote(dir.file("meta.plain")) +
                           " " + ShellQuote(folder + "/metadata") + " >&2");
  }
  testsupport::NginxPeer repository;
  testsupport::NginxPeer::Options o;
  o.root = dir.file("www");
  o.server = "limit_rate 256k;";
  ASSERT_TRUE(repository.Start(dir.file("nginx"), o));

  // The deployment, naming that repository.
  ManagementServer management;
  ASSERT_TRUE(management.Start(
      dir,
      "{\"install\": [\"korv\", \"wib\"], \"installer_policy\": {\"repository\": {\"enabled\": "
      "true, \"server\": {\"release\": \"http://127.0.0.1:" +
          std::to_string(repository.port()) +
          "/updates\"}}}, \"collections\": {\"korv\": {\"id\": "
          "\"com.tavrin.apps.business.korv.agent\", \"install\": [\"korv_app\", \"cfg\"], "
          "\"documents\": {\"cfg\": \"<plist/>\"}}, \"wib\": {\"id\": "
          "\"com.tavrin.apps.business.wib.mac\", \"languages\": [\"en-us\"], \"install\": "
          "[\"wib_app\", \"wcfg\"], \"documents\": {\"wcfg\": \"conf\"}}}}"));
  const std::string env = management.env + " MIVRA_REPOSITORY_ROOT_KEY_ID=" + keyId +
                          " MIVRA_REPOSITORY_ROOT_KEY_CREATED=" + keyCreated +
                          " MIVRA_REPOSITORY_ROOT_KEY_MODULUS=" + keyModulus +
                          " MIVRA_REPOSITORY_ROOT_KEY_EXPONENT=" + keyExponent;
  const std::string hostArgs = "--renderer transcript --package " + ShellQuote(package) +
                               " --languages en-US --path-delay 100";

  // The first run reads its keys from a pipe: Continue once its packages
  // are in place (and looked at), again on the summary.
  testsupport::WriteFile(dir.file("proxy.conf"), "");
  ASSERT_EQ(mkfifo(dir.file("keys").c_str(), 0600), 0);
  testsupport::PeerProcess first;
  ASSERT_TRUE(first.Start(
      {"sh", "-c",
       "env -u https_proxy -u HTTPS_PROXY MIVRA_PROXY_SETTINGS_FILE=" + ShellQuote(dir.file("proxy.conf")) +
           " " + env + " " + MIVRA_HOST + " --home " + ShellQuote(dir.path()) + " " + hostArgs +
           " --watchdog 90 " + ShellQuote(VORN_BUNDLE) + " <" + ShellQuote(dir.file("keys")) + " >" +
           ShellQuote(dir.file("first.out")) + " 2>" + ShellQuote(dir.file("first.err")) + "; echo $? >" +
           ShellQuote(dir.file("first.status"))},
      dir.file("first.log")));
  int keysFd = open(dir.file("keys").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(keysFd, 0);
  ASSERT_TRUE(WaitForText(dir.file("first.err"), "Get Packages", 30000))
      << testsupport::ReadFileOrEmpty(dir.file("first.err"));

  // The second run, while the first one's downloads go on.
  Result second = RunHost(dir, "--auto " + hostArgs + " --watchdog 30", env);
  EXPECT_EQ(second.status, 3) << second.out << second.err;
  EXPECT_TRUE(Has(second.out, "Another installation already running")) << second.out;
  EXPECT_TRUE(Has(second.err, "Installer already running")) << second.err;
  EXPECT_FALSE(Has(second.err, "GetToken")) << second.err;
  struct stat st;
  EXPECT_EQ(lstat("/tmp/mivra_install", &st), 0);

  // The first run finishes with both packages in place.
  EXPECT_TRUE(WaitForText(dir.file("first.out"), "All packages have been downloaded", 60000))
      << testsupport::ReadFileOrEmpty(dir.file("first.out"))
      << testsupport::ReadFileOrEmpty(dir.file("first.err"));
  EXPECT_EQ(testsupport::RunOrFail("sha1sum < /tmp/mivra_install/korv_agent").substr(0, 40),
            products[0].sha1);
  EXPECT_EQ(testsupport::RunOrFail("sha1sum < /tmp/mivra_install/wibm").substr(0, 40), products[1].sha1);
  ASSERT_EQ(write(keysFd, "\n", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(write(keysFd, "\n", 1), 1);
  close(keysFd);
  EXPECT_TRUE(testsupport::WaitForFile(dir.file("first.status"), 30000));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("first.status")), "0\n")
      << testsupport::ReadFileOrEmpty(dir.file("first.out"));
  EXPECT_NE(lstat("/tmp/mivra_install", &st), 0);
}

}  // namespace
