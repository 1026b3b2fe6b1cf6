// Repository::RepositoryAgent and ProductManager over an HTTP stand-in that
// serves a repository tree signed at test time by the test root.
#include "repository/repository_agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_logger.h"
#include "repo_support.h"
#include "repository/product.h"
#include "repository/selector_operators.h"
#include "testsupport/testsupport.h"

using namespace Repository;

namespace {

// The single alternative matches Platform x64 and refers to entry 0 of info, so a machine with
// that fact is offered one package. The defaults add an Extra fact, which the tests look for
// afterwards to see that it did not stay in the agent's condition.
const char* kMetadata = R"({
 "configuration": {"ipaddress": "10.0.0.1", "version": "2.1", "content": 42, "defaults": {"Extra": "d"}},
 "switch": {"conditionID": "Platform", "alternatives": [
    {"condition": {"operatorID": "=", "operands": ["x64"]}, "info": {"severity": 1, "reference": [0]}}]},
 "info": [{"Version": "1.0.0", "Path": "pkg.bin", "Eula": "eula.rtf", "Changelog": "changes.txt", "Hash": "HASH",
           "VersionID": 100}]
})";

class RepositoryAgentTest : public ::testing::Test {
 protected:
  // One key set serves the whole suite. The root-key settings in the environment point at it until
  // TearDownTestSuite deletes the object, which puts the old values back.
  static void SetUpTestSuite() { s_key = new repotest::TestRootKey(); }
  static void TearDownTestSuite() {
    delete s_key;
    s_key = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_key->ok()) << "test keys could not be made";
    m_config.init("http://repo.test/updates");
  }

  std::string Signed(const std::string& name, const std::string& content) {
    std::string m = s_key->Sign(m_dir.path(), name, content);
    EXPECT_FALSE(m.empty());
    return m;
  }
  // Flipping bit 0x20 changes the case of an ASCII letter, for example "a/b/c" to "A/b/c". The
  // length and the JSON syntax stay as they were, so the signature is what no longer fits.
  static std::string Tampered(std::string message, const std::string& inside) {
    size_t at = message.find(inside);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) message[at] ^= 0x20;
    return message;
  }

  static repotest::TestRootKey* s_key;
  testsupport::FixtureDir m_dir{"repo"};
  Config m_config;
  // Installs itself as the downloader's HTTP layer when the fixture is built, before a test body
  // makes its agent, and puts the previous one back when the fixture goes.
  repotest::FakeHttp m_http;
  CaptureLogger m_log;
};
repotest::TestRootKey* RepositoryAgentTest::s_key = nullptr;

}  // namespace

TEST_F(RepositoryAgentTest, AppPathFromTheSignedCatalogue) {
  // The expected paths come from cutting nine characters, the length of "/metadata", off the
  // listed value whatever it ends in. "a/b/c/metadata" has 14 and leaves "a/b/c";
  // "x/y/zzzzzzzzzzz" has 15 and leaves "x/y/zz"; "abc" is too short to cut and stays whole.
  const std::string catalogue =
      "{\"" + productWibId + "\": \"a/b/c/metadata\", \"" + productKorvId +
      "\": \"x/y/zzzzzzzzzzz\", \"com.tavrin.empty\": \"\", \"com.tavrin.number\": 5, \"com.tavrin.short\": \"abc\", \"dup\": \"1/metadata\", "
      "\"dup\": \"2/metadata\"}";
  const std::string signedCatalogue = Signed("info.meta", catalogue);
  struct Row {
    const char* name;
    std::string served;  // empty: no catalogue at all
    std::string id;
    std::string path;
  } rows[] = {
      {"listed", signedCatalogue, productWibId, "a/b/c"},
      {"listed without /metadata: cut all the same", signedCatalogue, productKorvId, "x/y/zz"},
      {"unlisted", signedCatalogue, productPikId, "com/tavrin/apps/business/yorl/mac"},
      {"listed empty", signedCatalogue, "com.tavrin.empty", "com/tavrin/empty"},
      {"listed as a number", signedCatalogue, "com.tavrin.number", "com/tavrin/number"},
      {"the later duplicate", signedCatalogue, "dup", "2"},
      {"bad signature", Tampered(signedCatalogue, "a/b/c"), productWibId, "com/tavrin/apps/business/wib/mac"},
      {"unsigned", catalogue, productWibId, "com/tavrin/apps/business/wib/mac"},
      {"no catalogue", "", productWibId, "com/tavrin/apps/business/wib/mac"},
      {"empty id", signedCatalogue, "", ""},
      {"short id", "", "ab", "ab"},
      {"listed shorter than the cut", signedCatalogue, "com.tavrin.short", "abc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m_http.files.clear();
    if (!r.served.empty()) m_http.files["updates/info.meta"].body = r.served;
    RepositoryAgent agent(m_log, m_config);
    EXPECT_EQ(agent.getAppPath(r.id), r.path);
  }
  // Each dot becomes a slash, with no merging of doubled ones and no trimming at the end.
  EXPECT_EQ(RepositoryAgent::id2path("a.b..c."), "a/b//c/");
}

TEST_F(RepositoryAgentTest, CatalogueReader) {
  CaptureLogger log;
  // The explicit length carries the NUL into the string: the first object takes 29 bytes, the NUL
  // is the 30th and six bytes of the next object follow. The products must come from the first
  // object alone.
  ProductManager pm(std::string("{\"a\": \"p/metadata\", \"b\": [1]}\0{\"c\": \"x\"}", 36), &log);
  auto products = pm.GetProducts();
  // The size is checked before the lookups below, because operator[] on a map would insert a
  // missing key and hide its absence.
  EXPECT_EQ(products.size(), 2u);
  EXPECT_EQ(products["a"], "p/metadata");
  EXPECT_EQ(products["b"], "");
  EXPECT_EQ(log.text(),
            "2 Iterating through available apps in info.meta\n"
            "2 Added app = a, url = p/metadata\n"
            "2 Added app = b, url = \n");
  // Empty text, text that is not JSON, JSON that is not an object and a cut-off object must each
  // give an empty map, here also with no logger.
  for (const char* text : {"", "not json", "[\"a\"]", "\"a\"", "{\"a\": "}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ProductManager(text, nullptr).GetProducts().empty());
  }
}

TEST_F(RepositoryAgentTest, PackagesFromTheSignedMetadata) {
  const std::string signedMetadata = Signed("metadata", kMetadata);
  struct Row {
    const char* name;
    std::string served;
    size_t packages;
  } rows[] = {
      {"signed", signedMetadata, 1},
      {"tampered", Tampered(signedMetadata, "pkg.bin"), 0},
      {"unsigned", kMetadata, 0},
      {"missing", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m_http.files.clear();
    m_http.requests.clear();
    if (!r.served.empty()) m_http.files["updates/a/b/c/metadata"].body = r.served;
    RepositoryAgent agent(m_log, m_config);
    std::vector<PackageInfo> packages = agent.getPackages("a/b/c");
    // Fatal on a mismatch, so packages[0] is not read from an empty vector further down.
    ASSERT_EQ(packages.size(), r.packages);
    // Exactly one request is expected in each row: a bad signature or a 404 must not lead to a
    // second try or another path.
    ASSERT_EQ(m_http.requests.size(), 1u);
    EXPECT_EQ(m_http.requests[0].path, "updates/a/b/c/metadata");
    if (r.packages) {
      EXPECT_EQ(packages[0].path, "pkg.bin");
      EXPECT_EQ(packages[0].versionId, 100u);
    }
    // The metadata's defaults went to a copy only.
    EXPECT_FALSE(agent.condition.Has("Extra"));
  }
}

TEST_F(RepositoryAgentTest, ConditionHoldsTheMachineDefaults) {
  m_http.files["updates/a/metadata"].body = Signed("metadata", kMetadata);
  RepositoryAgent agent(m_log, m_config);
  const auto& facts = agent.condition.Entries();
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_TRUE(agent.condition.Has("Platform"));
  EXPECT_TRUE(agent.condition.Has("OS"));
  EXPECT_TRUE(agent.condition.Has("OsBits"));
  // Get returns an object that holds the fact under its own name, hence the second lookup with the
  // same key.
  EXPECT_EQ(JsonText(agent.condition.Get("Platform")["Platform"], ""), "x64");
  EXPECT_EQ(JsonText(agent.condition.Get("OsBits")["OsBits"], ""), "64");
  // The OS fact is an array of four, of which the last two places are null on this platform.
  tavrinjson::value os = agent.condition.Get("OS")["OS"];
  ASSERT_EQ(os.length(), 4u);
  EXPECT_EQ(JsonText(os[0], ""), "mac");
  EXPECT_EQ(JsonText(os[1], ""), "client");
  EXPECT_TRUE(os[2].is_null());
  EXPECT_TRUE(os[3].is_null());

  EXPECT_EQ(agent.getPackages("a").size(), 1u);
  // A fact added by the caller must survive getPackages: three defaults and Language make four,
  // and Extra from the metadata is not among them.
  agent.condition.Add("Language", "{\"Language\":\"de_DE\"}");
  EXPECT_EQ(agent.getPackages("a").size(), 1u);
  EXPECT_EQ(agent.condition.Entries().size(), 4u);
  EXPECT_FALSE(agent.condition.Has("Extra"));

  // setCondition replaces the whole set, so one fact is left. addCondition then merges: L is new
  // and K is overwritten with 3, which makes two. setConditionToDefault drops both and brings back
  // the three defaults.
  agent.setCondition({{"K", "{\"K\":1}"}});
  EXPECT_EQ(agent.condition.Entries().size(), 1u);
  agent.addCondition({{"L", "{\"L\":2}"}, {"K", "{\"K\":3}"}});
  EXPECT_EQ(agent.condition.Entries().size(), 2u);
  EXPECT_EQ(agent.condition.Get("K")["K"].get(0), 3);
  agent.setConditionToDefault();
  EXPECT_EQ(agent.condition.Entries().size(), 3u);
}

TEST_F(RepositoryAgentTest, DownloadsTheChosenFileWithItsCheck) {
  const std::string body = testsupport::RandomBytes(10000, 11);
  ASSERT_TRUE(testsupport::WriteFile(m_dir.file("pkg.bin"), body));
  const std::string sum = testsupport::RunOrFail("sha1sum " + m_dir.file("pkg.bin")).substr(0, 40);
  std::string upper = sum, wrong = sum;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // Changes one digit to a different one whatever it was, so the value keeps the form of a SHA-1
  // sum but cannot match.
  wrong[5] = wrong[5] == 'f' ? 'e' : 'f';
  m_http.files["updates/app/pkg.bin"].body = body;
  m_http.files["updates/app/eula.rtf"].body = "{\\rtf1 licence}";
  m_http.files["updates/app/changes.txt"].body = "changes";
  m_http.files["updates/app/"].body = "index";

  PackageInfo p;
  p.path = "pkg.bin";
  p.eula = "eula.rtf";
  p.changelog = "changes.txt";
  struct Row {
    std::string hash;
    // Upper-case digits match too, an empty hash turns the check off, and a sum one digit short is
    // refused.
    bool ok;
  } rows[] = {{sum, true}, {upper, true}, {wrong, false}, {"", true}, {sum.substr(1), false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hash);
    RepositoryAgent agent(m_log, m_config);
    DownloaderMemoryStorage memory(m_log);
    DownloaderHashStorage hashed(memory, r.hash);
    // The result follows the hash given to the storage, not p.hash. In the row with the empty hash
    // p.hash still holds the wrong sum of the row before, and the download must succeed.
    EXPECT_EQ(agent.download(hashed, "app", p, PackageInfoItem::Path, nullptr), r.ok);
    // The bytes reach the inner storage before the hash is judged, so the full body is there even
    // when download returns false. A caller has to go by the result.
    EXPECT_EQ(memory.getData(), body);
    p.hash = r.hash;
    EXPECT_EQ(agent.downloadData("app", p, PackageInfoItem::Path), r.ok ? body : "");
    // The file appears only when it is checked; nothing is left of one
    // that is not.
    EXPECT_EQ(agent.downloadFile("app", p, m_dir.file("out"), PackageInfoItem::Path), r.ok);
    // The row with the wrong sum runs after one that left a good "out", so a failed downloadFile
    // must not leave the earlier file in place either.
    EXPECT_EQ(testsupport::Run("cmp -s " + m_dir.file("out") + " " + m_dir.file("pkg.bin")) == 0, r.ok);
    // The pattern also catches temporary files whose names begin with "out". grep -c exits with 1
    // when it counts zero, so "|| true" keeps that case from failing the command.
    EXPECT_EQ(testsupport::RunOrFail("ls " + m_dir.path() + " | grep -c '^out' || true"),
              r.ok ? "1\n" : "0\n");
  }

  RepositoryAgent agent(m_log, m_config);
  // p.hash still holds the shortened sum of the last row, yet these two succeed: the record's hash
  // applies to the package file and not to its texts.
  EXPECT_EQ(agent.downloadData("app", p, PackageInfoItem::Eula), "{\\rtf1 licence}");
  EXPECT_EQ(agent.downloadData("app", p, PackageInfoItem::Changelog), "changes");
  // Other items make no request.
  m_http.requests.clear();
  // Making an agent logs its configuration, so the log is emptied after that to show that the
  // refused items write nothing.
  m_log.clear();
  DownloaderMemoryStorage memory(m_log);
  for (PackageInfoItem item : {PackageInfoItem::None, PackageInfoItem::Version, PackageInfoItem::Hash,
                               PackageInfoItem::EulaTag, PackageInfoItem::VersionID}) {
    EXPECT_FALSE(agent.download(memory, "app", p, item, nullptr));
  }
  EXPECT_TRUE(m_http.requests.empty());
  EXPECT_EQ(m_log.text(), "");
  // An empty field still asks for the folder.
  p.eula.clear();
  EXPECT_TRUE(agent.download(memory, "app", p, PackageInfoItem::Eula, nullptr));
  ASSERT_EQ(m_http.requests.size(), 1u);
  EXPECT_EQ(m_http.requests[0].path, "updates/app/");
}

TEST_F(RepositoryAgentTest, ConfigurationLogShowsNoPassword) {
  Config c;
  c.init("https://repo.test:8443/updates/current");
  c.query = "q=1";
  c.server.user = "repo-user";
  c.server.passwd = "repo-Secret-1";
  c.proxy.host = "proxy.test";
  c.proxy.port = 3128;
  c.proxy.user = "proxy-user";
  c.proxy.passwd = "proxy-Secret-2";
  RepositoryAgent agent(m_log, c);
  std::vector<std::string> debug;
  // Level 1 lines are the configuration dump. Comparing the whole list also catches a line that is
  // added, lost or moved.
  for (const auto& l : m_log.lines())
    if (l.first == 1) debug.push_back(l.second);
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "Downloader-config:",
                       "\t host='repo.test' port=8443 ssl=yes",
                       "\t user='repo-user' passwd='********'",
                       "\t path='updates/current' query='q=1'",
                       "\t spread-domain='devel' timeout=15 chunk-size=4096",
                       "\t proxy:",
                       "\t host='proxy.test' port=3128",
                       "\t user='proxy-user' passwd='********'",
                   }));
  // Searches the text of all levels, since a password could also slip out in a message that is not
  // part of the dump.
  EXPECT_FALSE(Contains(m_log.text(), "Secret"));
  m_log.clear();
  RepositoryAgent plain(m_log, m_config);
  // An empty password is shown as empty, so the log tells a missing password from a hidden one.
  EXPECT_TRUE(Contains(m_log.text(), "1 \t user='' passwd=''"));
}
