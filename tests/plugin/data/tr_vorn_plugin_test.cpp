// The run's plug-in object: the management answer's entries, the manifest
// over the archive bytes, product registration and classification, the
// repository agents with their configuration and default condition, the
// repository language and the debug switch.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include "plugin/data/tr_vorn_plugin.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "macos/NSLocale.h"
#include "platform/text/base64.h"
#include "testsupport/testsupport.h"
#include "vorn_testing.h"

namespace {

using vorn_testing::DebugSwitch;
using vorn_testing::Entry;
using vorn_testing::Logged;

// TwoProducts writes this id into its descriptions, and the tests compare it with getKorvProduct
// and getApp. Several cases spell the same id inside their raw JSON, so a new value has to go in
// there too.
const char* kKorv = "com.tavrin.apps.business.korv.agent";

// Two collections: the management agent and a security product; more_collections
// is appended inside "collections", top inside the description.
std::string TwoProducts(const std::string& security_id, const std::string& more_collections = "",
                        const std::string& top = "") {
  // The JSON is plain concatenation: the arguments go in unescaped and have to be valid JSON
  // fragments. more_collections follows a closed object and top follows the closed "collections",
  // so a non-empty one starts with its own comma, as in , "installer_policy": {...}.
  return R"({"install": ["agent", "security"], "collections": {
      "agent": {"id": ")" +
         std::string(kKorv) + R"("},
      "security": {"id": ")" +
         security_id + R"(", "languages": ["de_DE", "fr_FR"]})" + more_collections + "}" + top + "}";
}


// Encodes in two passes: the first call has no output buffer and just reports the size needed, the
// second fills a string of that size. The reported size is one more than the text, so the last
// byte is cut off; otherwise the decoder under test would be handed a stray zero byte.
std::string Base64(const std::string& bytes) {
  size_t n = 0;
  encode_base64(bytes.data(), bytes.size(), nullptr, 0, &n);
  std::string out(n, '\0');
  EXPECT_TRUE(encode_base64(bytes.data(), bytes.size(), &out[0], out.size(), &n));
  out.resize(n - 1);
  return out;
}

// The preferred languages are process-wide state that a plug-in object reads when it is created.
// Each test starts from "de-CH", which comes out as the repository language "de-de", and TearDown
// undoes whatever list the test left behind.
class TRVornPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { macos::SetPreferredLanguages({"de-CH"}); }
  void TearDown() override { macos::ResetPreferredLanguages(); }
};

TEST_F(TRVornPluginTest, CreationGivesLoggerLanguageAndEmptyState) {
  vorn_testing::Plugin p;
  ASSERT_NE(p.plugin, nullptr);
  ASSERT_NE(p.plugin->getLogger(), nullptr);
  // The switch file may already exist on the machine running the test, so the expected threshold
  // is worked out from the file itself: 1 when it can be read, 2 when not.
  EXPECT_EQ(p.plugin->getLogger()->threshold(), access(TRVornPlugin::kDebugSwitchPath, R_OK) == 0 ? 1 : 2);
  EXPECT_EQ(p.plugin->repositoryLanguage(), "de-de");
  EXPECT_FALSE(p.plugin->hasManifest());
  EXPECT_FALSE(p.plugin->isOfflineMode());
  EXPECT_EQ(p.plugin->getApplicationNames().size(), 0u);
  EXPECT_EQ(p.plugin->getDocument("doc", "agent"), "");
  // Naming an offline data file is all it takes to enter offline mode; the file does not have to
  // exist. The same name can then be read back through the key-value interface.
  p.plugin->setOfflineDataFilename("/x/vorn_data.zip");
  EXPECT_TRUE(p.plugin->isOfflineMode());
  EXPECT_EQ(macos::TextOf(p.plugin->valueForKey("offlineDataFilename")), "/x/vorn_data.zip");

  // Without a preferred language there is no locale.
  macos::SetPreferredLanguages({});
  vorn_testing::Plugin q;
  // An empty preference list makes the new object fall back to "en_US", while p still holds the
  // "de-de" it took at its own creation.
  EXPECT_EQ(q.plugin->repositoryLanguage(), "en_US");
  // The result says whether the language really changed. q is already at "en_US" and gives false;
  // p goes from "de-de" to "en_US" and gives true once, then false on the repeated call.
  EXPECT_FALSE(q.plugin->changeRepositoryLanguage());
  EXPECT_TRUE(p.plugin->changeRepositoryLanguage());
  EXPECT_EQ(p.plugin->repositoryLanguage(), "en_US");
  EXPECT_FALSE(p.plugin->changeRepositoryLanguage());
}

TEST_F(TRVornPluginTest, DebugSwitchLowersTheThreshold) {
  {
    // The switch has to be in place before the plug-in object is created, because the threshold is
    // chosen at creation. Both end with this block, so the object after it is created with the
    // file gone.
    DebugSwitch on;
    vorn_testing::Plugin p;
    EXPECT_EQ(p.plugin->getLogger()->threshold(), 1);
  }
  vorn_testing::Plugin p;
  EXPECT_EQ(p.plugin->getLogger()->threshold(), 2);
}

// Entries are taken in order: a TRACKING_TOKEN is passed over and the first entry of another type
// settles the result. A good UVO_TOKEN in second place therefore helps after a tracking entry, but
// not after an unknown type.
TEST_F(TRVornPluginTest, TokenEntriesDecideByTheFirstNonTrackingEntry) {
  const std::string zip = vorn_testing::DeploymentBase64(TwoProducts("com.tavrin.apps.business.wib.mac"));
  // Begins with the four signature bytes, so it is taken for an archive and fails at the later
  // unpacking step. The other bad values stop earlier: "PK\x03" has three bytes and is too short,
  // "GIF89a" has six and is long enough but of no known kind.
  const std::string junk_zip = Base64(std::string("PK\x03\x04", 4) + "not really an archive");
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool ok;
    const char* error;  // null: none expected
    // Equals ok in all these rows, but is checked separately because the two can differ: the
    // archive without a manifest at the end of this test gives false and still leaves a manifest
    // object.
    bool manifest;
  } cases[] = {
      {"tracking then uvo",
       {{"TRACKING_TOKEN", "SECRET-TRACKING", "TOKEN-A"}, {"UVO_TOKEN", zip, "TOKEN-B"}},
       true,
       nullptr,
       true},
      {"unknown first",
       {{"OTHER", "x", "TOKEN-A"}, {"UVO_TOKEN", zip, "TOKEN-B"}},
       false,
       "TokenData: Unknown token",
       false},
      {"none", {}, false, "TokenData: Missing uvo token", false},
      {"tracking only", {{"TRACKING_TOKEN", "x", "TOKEN-A"}}, false, "TokenData: Missing uvo token", false},
      {"bad base64",
       {{"UVO_TOKEN", "QUJD*RE", "TOKEN-A"}},
       false,
       "Base64: InstallerToken: Cannot decode value",
       false},
      {"three bytes",
       {{"UVO_TOKEN", Base64("PK\x03"), "TOKEN-A"}},
       false,
       "Parse: No insufficient data length",
       false},
      {"empty", {{"UVO_TOKEN", "", "TOKEN-A"}}, false, "Parse: No insufficient data length", false},
      {"http",
       {{"UVO_TOKEN", Base64("https://x.test/d.zip"), "TOKEN-A"}},
       false,
       "Parse: Http resource is not implemented",
       false},
      {"other bytes",
       {{"UVO_TOKEN", Base64("GIF89a"), "TOKEN-A"}},
       false,
       "Parse: Unknknown resource object",
       false},
      {"signature only", {{"UVO_TOKEN", junk_zip, "TOKEN-A"}}, false, "UnZip: Cannot unpack value", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creating the object clears the captured log, so a line from an earlier row cannot satisfy
    // this row's checks.
    vorn_testing::Plugin p;
    EXPECT_EQ(p.plugin->setTokenRelatedData(vorn_testing::Answer(c.entries)), c.ok);
    if (c.error) {
      EXPECT_TRUE(Logged(LOG_ERR, c.error)) << testing::PrintToString(vorn_testing::LogLines());
    }
    EXPECT_EQ(p.plugin->hasManifest(), c.manifest);
    for (const Entry& e : c.entries) {
      // The type line is demanded just for entries of the first entry's type. Later ones may not
      // be reached: in "unknown first" the work stops at OTHER before UVO_TOKEN is looked at.
      EXPECT_TRUE(Logged(LOG_INFO, "TokenData: type=" + e.type) || e.type != c.entries.front().type);
      // Neither data nor token of any entry reaches the log.
      if (e.data.size() > 2) {
        // Very short data is left out because a value such as "x" can turn up in ordinary log
        // text, and an empty value is found in any line. Tokens are long enough here to be checked
        // without that limit.
        EXPECT_FALSE(vorn_testing::LogContains(e.data));
      }
      EXPECT_FALSE(vorn_testing::LogContains(e.token));
    }
  }

  // A whole answer record, as the management layer gives it.
  wyr::BasicCommunicator::TokenRelatedData answer;
  // Filled by hand because the Answer helper leaves code untouched. The tracking entry in front
  // must be passed over here as well.
  answer.status = wyr::Success;
  answer.code = 0;
  answer.tokens = {{"TRACKING_TOKEN", "x", "T"}, {"UVO_TOKEN", zip, "T"}};
  vorn_testing::Plugin whole;
  EXPECT_TRUE(whole.plugin->setTokenRelatedData(answer));
  EXPECT_EQ(whole.plugin->getApplicationNames().size(), 2u);

  // An archive without "manifest.vxm": the manifest object stays.
  std::string no_manifest;
  {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("a.txt"), "text");
    // Changing into the directory first gives the entry the bare name a.txt instead of a path, and
    // -X leaves out extra file attributes.
    testsupport::RunOrFail("cd " + testsupport::ShellQuote(dir.path()) + " && zip -q -X a.zip a.txt");
    no_manifest = Base64(testsupport::ReadFileOrEmpty(dir.file("a.zip")));
  }
  vorn_testing::Plugin p;
  EXPECT_FALSE(p.plugin->setTokenRelatedData(vorn_testing::Answer({{"UVO_TOKEN", no_manifest, "T"}})));
  EXPECT_TRUE(Logged(LOG_ERR, "UnZip: Cannot parse manifest"));
  // A failed call can thus leave hasManifest true, so success has to be read from the result of
  // setTokenRelatedData and not from hasManifest.
  EXPECT_TRUE(p.plugin->hasManifest());
}

TEST_F(TRVornPluginTest, ArchiveBytesKeepTheirAddressWhileTheReaderLives) {
  const std::string bytes = vorn_testing::DeploymentZip(TwoProducts(Repository::productHalmId));
  vorn_testing::Plugin p;
  ASSERT_NE(p.plugin, nullptr);
  // A separate copy, because data is moved away below while bytes stays behind for the comparison.
  std::string data = bytes;
  // Noted before the move. Moving a string this long hands over its heap buffer, so the address
  // the reader was given stays valid inside the plug-in object.
  const char* where = data.data();
  auto reader = std::make_unique<Manifest::ZipReader>(*p.plugin->getLogger(), data.data(), data.size());
  auto manifest = std::make_unique<Manifest::Manifest>(*reader, *p.plugin->getLogger());
  ASSERT_TRUE(manifest->load());
  // The three go in together because they depend on each other: the manifest uses the reader, and
  // the reader points into data. Replacing one alone would leave the others with a dead reference.
  p.plugin->setManifest(std::move(manifest), std::move(reader), std::move(data));
  EXPECT_EQ(p.plugin->getRawManifestData().data(), where);
  EXPECT_EQ(p.plugin->getRawManifestData(), bytes);
  // The message is at debug level, so it can be demanded just when the threshold is 1; with 2 the
  // second half of the condition lets the check pass.
  EXPECT_TRUE(Logged(LOG_DEBUG, "Replacing manifest") || p.plugin->getLogger()->threshold() > 1);
  // The reader still reads the bytes in place (a freed buffer shows under ASan).
  EXPECT_EQ(p.plugin->getApplicationNames(), (std::vector<std::string>{"agent", "security"}));
  EXPECT_TRUE(p.plugin->registerProducts());
  // The description gives no install list, so the name comes from the archive builder: the
  // collection's name with "_app" added.
  EXPECT_EQ(p.plugin->getSecurityProduct().installName, "security_app");

  // A text short enough to live inside the string cannot keep its address.
  std::string tiny = "PK";
  // Two characters fit in the string object itself, so a move copies them to a new address and the
  // reader would go on pointing at the old one. The manifest needs no load here, as the address
  // alone decides.
  auto r2 = std::make_unique<Manifest::ZipReader>(*p.plugin->getLogger(), tiny.data(), tiny.size());
  auto m2 = std::make_unique<Manifest::Manifest>(*r2, *p.plugin->getLogger());
  p.plugin->setManifest(std::move(m2), std::move(r2), std::move(tiny));
  // The refusal also drops the manifest installed in the first half of the test, so the object
  // ends up with none instead of keeping the older one.
  EXPECT_FALSE(p.plugin->hasManifest());
  EXPECT_TRUE(Logged(LOG_ERR, "Replacing manifest: the archive bytes did not keep their place"));
}

TEST_F(TRVornPluginTest, RegistrationNeedsTwoInstallEntriesAndKnownIds) {
  struct Case {
    const char* name;
    std::string spec;
    // Not the same as having both products. Two security products give true with no management
    // agent set, while an unknown id or an install entry that is no application gives false
    // although the other product is set.
    bool ok;
    const char* korv;      // expected management-agent id, "" for none
    // With two security products the later install entry wins: "a" is the wib product, "b" the
    // yorl product, and the id expected is that of "b", together with its antivirus flag.
    const char* security;  // expected security id, "" for none
    bool antivirus;
    // Messages beyond the two "not set" errors, which the loop derives from empty ids. A duplicate
    // application is logged as an error but does not make the registration fail.
    std::vector<std::pair<int, std::string>> lines;
  } cases[] = {
      {"three collections",
       R"({"install": ["a", "b", "c"], "collections": {"a": {"id": "com.tavrin.apps.business.korv.agent"},
           "b": {"id": "com.tavrin.apps.business.wib.mac"}, "c": {"id": "com.tavrin.apps.business.pik.mac"}}})",
       false,
       "",
       "",
       false,
       {{LOG_ERR, "RegisterProducts: invalid number of application packages (3)"}}},
      {"one collection",
       R"({"install": ["a"], "collections": {"a": {"id": "com.tavrin.apps.business.korv.agent"}}})",
       false,
       "",
       "",
       false,
       {{LOG_ERR, "RegisterProducts: invalid number of application packages (1)"}}},
      {"agent and second-generation antivirus",
       TwoProducts(Repository::productPikG2Id),
       true,
       kKorv,
       "com.tavrin.apps.business.yorl.mac.g2",
       true,
       {{LOG_INFO, "Registering application package=" + std::string(kKorv)}}},
      {"two security products",
       R"({"install": ["a", "b"], "collections": {"a": {"id": "com.tavrin.apps.business.wib.mac"},
           "b": {"id": "com.tavrin.apps.business.yorl.mac"}}})",
       true,
       "",
       "com.tavrin.apps.business.yorl.mac",
       true,
       {}},
      {"unknown id",
       TwoProducts("com.example.other"),
       false,
       kKorv,
       "",
       false,
       {{LOG_INFO, "Unknown product id=com.example.other"}}},
      {"same application twice",
       R"({"install": ["a", "b"], "collections": {"a": {"id": "com.tavrin.apps.business.korv.agent",
           "install": ["a_app", "a_app"]}, "b": {"id": "com.tavrin.apps.business.braxo.mac"}}})",
       true,
       kKorv,
       "com.tavrin.apps.business.braxo.mac",
       false,
       {{LOG_ERR, "Duplicit application a (id=com.tavrin.apps.business.korv.agent) in meta data"}}},
      {"install entry that is no application",
       R"({"install": ["a", "b"], "collections": {"a": {"id": "com.tavrin.apps.business.korv.agent",
           "install": ["nothing"]}, "b": {"id": "com.tavrin.apps.business.braxo.mac"}}})",
       false,
       "",
       "com.tavrin.apps.business.braxo.mac",
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorn_testing::Plugin p;
    // Load insists that the deployment itself is accepted, so a false result below comes from
    // registerProducts and not from a broken description.
    vorn_testing::Load(*p.plugin, c.spec);
    EXPECT_EQ(p.plugin->registerProducts(), c.ok);
    EXPECT_EQ(p.plugin->getKorvProduct().id, c.korv);
    EXPECT_EQ(p.plugin->getSecurityProduct().id, c.security);
    EXPECT_EQ(p.plugin->isAntivirus(), c.antivirus);
    // The error for a missing product is expected whatever the overall result, so it also appears
    // in "two security products", where registerProducts returns true.
    if (std::string(c.korv).empty()) {
      EXPECT_TRUE(Logged(LOG_ERR, "KORV product not set"));
    }
    if (std::string(c.security).empty()) {
      EXPECT_TRUE(Logged(LOG_ERR, "Security product not set"));
    }
    for (const auto& l : c.lines)
      EXPECT_TRUE(Logged(l.first, l.second)) << l.second << testing::PrintToString(vorn_testing::LogLines());
  }
}

TEST_F(TRVornPluginTest, SecurityProductsAreClassifiedAndKeptByValue) {
  const struct {
    const std::string& id;
    bool antivirus;
  } ids[] = {
      {Repository::productWibId, false},  {Repository::productWibG2Id, false},
      {Repository::productPikId, true},   {Repository::productPikG2Id, true},
      {Repository::productHalmId, false}, {Repository::productDraskId, false},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    vorn_testing::Plugin p;
    // Starts from the opposite value, so registration has to write the flag in both directions; a
    // security product that is no antivirus must clear it.
    p.plugin->setIsAntivirus(!c.antivirus);
    vorn_testing::Load(*p.plugin, TwoProducts(c.id));
    ASSERT_TRUE(p.plugin->registerProducts());
    EXPECT_EQ(p.plugin->isAntivirus(), c.antivirus);
    const Repository::RepositoryProduct& s = p.plugin->getSecurityProduct();
    EXPECT_EQ(s.id, c.id);
    EXPECT_EQ(s.name, "security");
    EXPECT_EQ(s.installName, "security_app");
    EXPECT_EQ(s.languages, (std::vector<std::string>{"de_DE", "fr_FR"}));
    // The first listed language becomes the active one. The order counts, not the preferred
    // "de-CH": the language cases of the default condition list "fr_FR" first and get "fr_FR".
    EXPECT_EQ(s.activeLanguage, "de_DE");
    // Compares addresses, so the lookup has to return the plug-in object's own product and not an
    // equal copy. An id that is not registered gives null.
    EXPECT_EQ(p.plugin->getProductById(c.id), &s);
    EXPECT_EQ(p.plugin->getProductById("nope"), nullptr);
    EXPECT_TRUE(s.isSecurityProduct());
    EXPECT_EQ(p.plugin->getKorvProduct().name, "agent");
  }
}

// The agent's configuration is logged at debug level without passwords.
TEST_F(TRVornPluginTest, AgentsAreKeyedByCollectionAndConfiguredFromThePolicy) {
  // The configuration lines checked below are at debug level, and each plug-in object picks its
  // threshold at creation, so the switch has to be there before the first one.
  DebugSwitch on;
  // The addresses differ on purpose: the release and beta ones are https without a port, the
  // prerelease one is http with a port of its own. The proxy password is there to be searched for
  // in the log.
  const std::string policy = R"(, "installer_policy": {
      "proxy": {"ip_address": "10.0.0.8", "port": 3128, "username": "proxyuser", "password": "PROXY-SECRET"},
      "repository": {"enabled": true, "server": {"release": "https://release.test/repo",
                     "prerelease": "http://pre.test:8080/p", "beta": "https://beta.test/b"}}})";
  struct Case {
    // Chooses the server address: 1 and 2 take beta, 3 takes prerelease, 4 takes release. The
    // values 0 and 5 lie just outside that range and give no address at all, but still an agent.
    int stage;
    const char* host;  // "" when no address is set
  } cases[] = {{1, "beta.test"}, {2, "beta.test"}, {3, "pre.test"}, {4, "release.test"}, {5, ""}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    vorn_testing::Plugin p;
    const std::string spec = R"({"install": ["agent", "security"], "collections": {
        "agent": {"id": "com.tavrin.apps.business.korv.agent", "dev_stage": )" +
                             std::to_string(c.stage) + R"(},
        "security": {"id": "com.tavrin.apps.business.pik.mac"}})" +
                             policy + "}";
    vorn_testing::Load(*p.plugin, spec);
    ASSERT_TRUE(p.plugin->registerProducts());
    // Drops the lines from loading and registration, so the matches below come from setting up the
    // agent.
    vorn_testing::ClearLog();
    auto agent = p.plugin->getRepositoryAgentForProduct(p.plugin->getKorvProduct());
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(Logged(LOG_DEBUG, std::string("\t host='") + c.host + "' port=" +
                                      (c.stage == 3 ? "8080"
                                       : c.host[0]  ? "443"
                                                    : "0") +
                                      " ssl=" + (c.host[0] && c.stage != 3 ? "yes" : "no")))
        << testing::PrintToString(vorn_testing::LogLines());
    EXPECT_TRUE(Logged(LOG_DEBUG, "\t host='10.0.0.8' port=3128"));
    EXPECT_FALSE(vorn_testing::LogContains("PROXY-SECRET"));
    // One agent per collection name, whatever the product's id.
    EXPECT_EQ(p.plugin->getRepositoryAgentForProduct(p.plugin->getKorvProduct()), agent);
    // Built by hand with a security product's id but the name "agent", so a cache keyed by id
    // would return a different agent here.
    Repository::RepositoryProduct same_collection("x", "agent", Repository::productWibId, {});
    EXPECT_EQ(p.plugin->getRepositoryAgentForProduct(same_collection), agent);
    EXPECT_NE(p.plugin->getRepositoryAgentForProduct(p.plugin->getSecurityProduct()), agent);
  }

  // A disabled repository section sets no server; a policy without proxy gives an empty one.
  vorn_testing::Plugin debug;
  vorn_testing::Load(*debug.plugin, TwoProducts(Repository::productHalmId, "", R"(, "installer_policy": {
      "repository": {"enabled": false, "server": {"release": "https://release.test/repo"}}})"));
  ASSERT_TRUE(debug.plugin->registerProducts());
  vorn_testing::ClearLog();
  ASSERT_NE(debug.plugin->getRepositoryAgentForProduct(debug.plugin->getSecurityProduct()), nullptr);
  EXPECT_TRUE(Logged(LOG_DEBUG, "\t host='' port=0 ssl=no"));
  // Logged compares whole lines, so this proxy line is not satisfied by the server line above,
  // which goes on with " ssl=no".
  EXPECT_TRUE(Logged(LOG_DEBUG, "\t host='' port=0"));
}

TEST_F(TRVornPluginTest, DefaultConditionsOfBothKinds) {
  // Management agent: KorvServer from an enabled update section, else the fixed server id.
  struct Case {
    const char* app_policy;
    // Null means that the expected name is asked from the plug-in object's own update section, so
    // the test does not repeat the name that belongs to the code.
    const char* server;
  } cases[] = {
      {R"(, "app_policy": {"update": {"enabled": true, "app_presence": {"code": 33689857}}})", nullptr},
      {R"(, "app_policy": {"update": {"enabled": false, "app_presence": {"code": 33689857}}})",
       "com.tavrin.apps.business.vorn.server.linux"},
      {"", "com.tavrin.apps.business.vorn.server.linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_policy);
    vorn_testing::Plugin p;
    const std::string spec = std::string(R"({"install": ["agent", "security"], "collections": {
        "agent": {"id": "com.tavrin.apps.business.korv.agent")") +
                             c.app_policy + R"(}, "security": {"id": "com.tavrin.apps.business.pik.mac"}}})";
    vorn_testing::Load(*p.plugin, spec);
    ASSERT_TRUE(p.plugin->registerProducts());
    const Repository::RepositoryProduct& korv = p.plugin->getKorvProduct();
    std::string server = c.server ? c.server
                                  : p.plugin->getAppPolicyUpdate("agent").getAppPresence().getName();
    // An empty name would let the comparisons below succeed with an empty server, since "" is also
    // the default they use for a missing value.
    ASSERT_FALSE(server.empty());
    const std::string text = p.plugin->getKorvServerValue(korv);
    EXPECT_EQ(text, "{\"KorvServer\":[\"" + server + "\"]}");
    // Base is a bare number, not a string or a list as in the KorvServer text.
    EXPECT_EQ(p.plugin->getKorvBaseValue(), "{\"Base\":0}");
    // Python's json reads both texts as the objects meant.
    EXPECT_EQ(testsupport::RunOrFail("/usr/bin/python3 -c " +
                                     testsupport::ShellQuote("import json,sys; a=json.loads(sys.argv[1]); "
                                                             "b=json.loads(sys.argv[2]); "
                                                             "print(a['KorvServer'][0], b['Base'] == 0 and "
                                                             "type(b['Base']) is int, len(a), len(b))") +
                                     " " + testsupport::ShellQuote(text) + " " +
                                     testsupport::ShellQuote(p.plugin->getKorvBaseValue())),
              server + " True 1 1\n");
    auto agent = p.plugin->getRepositoryAgentForProduct(korv);
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->condition.Has("KorvServer"));
    EXPECT_TRUE(agent->condition.Has("Base"));
    // The two kinds of condition exclude each other: the management agent gets KorvServer and Base
    // but no Language, the security product gets Language but no KorvServer.
    EXPECT_FALSE(agent->condition.Has("Language"));
    EXPECT_EQ(Manifest::toStdString(agent->condition.Get("KorvServer")["KorvServer"][0].get("")), server);
    // The default of -1 differs from the expected 0, so a missing or non-numeric Base cannot pass
    // for a real one.
    EXPECT_EQ(agent->condition.Get("Base")["Base"].get(-1), 0);
  }

  // Security product: its active language, or the repository language without languages.
  struct LangCase {
    const char* languages;
    // Without languages the repository language "de-de" is used, but in the locale form "de_DE",
    // with an underscore and an upper-case region.
    const char* expected;
  } lang_cases[] = {{R"(, "languages": ["fr_FR", "de_DE"])", "fr_FR"}, {"", "de_DE"}};
  for (const LangCase& c : lang_cases) {
    SCOPED_TRACE(c.languages);
    vorn_testing::Plugin p;  // repository language "de-de"
    vorn_testing::Load(*p.plugin, std::string(R"({"install": ["agent", "security"], "collections": {
        "agent": {"id": "com.tavrin.apps.business.korv.agent"},
        "security": {"id": "com.tavrin.apps.business.pik.mac")") +
                                      c.languages + "}}}");
    ASSERT_TRUE(p.plugin->registerProducts());
    auto agent = p.plugin->getRepositoryAgentForProduct(p.plugin->getSecurityProduct());
    ASSERT_NE(agent, nullptr);
    EXPECT_FALSE(agent->condition.Has("KorvServer"));
    EXPECT_EQ(Manifest::toStdString(agent->condition.Get("Language")["Language"].get("")), c.expected);
    // A second request makes no second condition.
    agent->condition.SetLanguage("it_IT");
    // The "it_IT" set by hand is a marker: if this request filled in the default condition again,
    // it would be overwritten with the product's language.
    EXPECT_EQ(p.plugin->getRepositoryAgentForProduct(p.plugin->getSecurityProduct()), agent);
    EXPECT_EQ(Manifest::toStdString(agent->condition.Get("Language")["Language"].get("")), "it_IT");
  }
}

TEST_F(TRVornPluginTest, ManifestQuestionsAreForwarded) {
  vorn_testing::Plugin p;
  // The "extra" collection is missing from the "install" list and registerProducts is not called,
  // yet its document can be read: these questions go to the manifest, not to the registered
  // products.
  vorn_testing::Load(*p.plugin, TwoProducts(Repository::productWibG2Id, R"(, "extra": {"id": "x",
      "documents": {"cfg": "<config/>"}})"));
  EXPECT_EQ(p.plugin->getDocument("cfg", "extra"), "<config/>");
  EXPECT_TRUE(p.plugin->isDocument("cfg", "extra"));
  EXPECT_FALSE(p.plugin->isDocument("cfg", "agent"));
  EXPECT_TRUE(p.plugin->isApplication("agent_app", "agent"));
  // Documents and applications are separate kinds, so a name known as a document is not an
  // application of the same collection.
  EXPECT_FALSE(p.plugin->isApplication("cfg", "extra"));
  EXPECT_EQ(p.plugin->getAppId("security"), Repository::productWibG2Id);
  ASSERT_NE(p.plugin->getApp("agent"), nullptr);
  EXPECT_EQ(p.plugin->getApp("agent")->id, kKorv);
  EXPECT_EQ(p.plugin->getAppInstall("agent"), (std::vector<std::string>{"agent_app"}));
  EXPECT_EQ(p.plugin->getApp("missing"), nullptr);
}

}  // namespace
