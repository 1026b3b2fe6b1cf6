// Manifest loading: a full deployment, lookups, policies, string tables and bounds.
#include <gtest/gtest.h>

#include <sstream>

#include "manifest/manifest.h"
#include "manifest_testing.h"
#include "testsupport/testsupport.h"

using manifest_testing::CaptureLogger;
using manifest_testing::ZipFiles;

namespace {

// Turns the parser's string into UTF-8 in a std::string, so that it can be compared with a plain
// literal.
std::string Text(const tavrinjson::string& s) { return Manifest::toStdString(s); }

// A manifest over an archive whose bytes the fixture holds.
struct Loaded {
  // The archive is moved into bytes before reader is built, so data() and size() describe the
  // member and not the emptied parameter.
  explicit Loaded(std::string archive)
      : bytes(std::move(archive)), reader(log, bytes.data(), bytes.size()), manifest(reader, log) {}
  // The order of these four members matters. They are initialised as declared, whatever the
  // constructor's list says: reader needs log and bytes, and manifest needs reader and log.
  // Destruction runs the other way, so the log and the bytes outlast both users.
  CaptureLogger log;
  std::string bytes;
  Manifest::ZipReader reader;
  Manifest::Manifest manifest;
};

// The first %s takes the id. The second sits inside the application object after its last member,
// so text put there must start with a comma to keep the JSON valid.
const char* kApp = R"({"application": {"id": "%s", "path": "p", "display_name": "d",
  "version": "1", "version_id": 1, "date": 1, "size": 1, "hash": "h", "format": 1 %s}})";

// Returns an object with its own braces, ready to stand as the value of a manifest member. The
// filled template has to fit in 1023 characters, because snprintf cuts off the rest and the JSON
// would lose its end.
std::string App(const std::string& id, const std::string& extra = "") {
  char buf[1024];
  snprintf(buf, sizeof buf, kApp, id.c_str(), extra.c_str());
  return buf;
}

class DeploymentTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests below can rely on a
  // loaded manifest. The fixture is built anew for each test, and so is the log.
  void SetUp() override {
    ASSERT_TRUE(m_d.reader.isReady());
    ASSERT_TRUE(m_d.manifest.load()) << m_d.log.dump();
  }
  Loaded m_d{manifest_testing::ZipFolder(manifest_testing::DeploymentFolder())};
};

TEST_F(DeploymentTest, Lookups) {
  const Manifest::Manifest& m = m_d.manifest;
  EXPECT_EQ(m.getInstall(), (std::vector<std::string>{"agent", "product"}));
  EXPECT_TRUE(m.getComponents().empty());
  EXPECT_EQ(m.getResources(), std::vector<std::string>{"strings"});
  EXPECT_EQ(m.getAppInstall("agent"), std::vector<std::string>{"agent_app"});
  // The list comes back as written: "missing" is in it although isApplication("product",
  // "missing") is false below. Callers must expect ids that lead to no application.
  EXPECT_EQ(m.getAppInstall("product"), (std::vector<std::string>{"missing", "product_app"}));
  EXPECT_EQ(m.getAppComponents("product"), std::vector<std::string>{"c1"});
  EXPECT_EQ(m.getAppResources("product"), std::vector<std::string>{"r1"});
  EXPECT_TRUE(m.getAppInstall("nothing").empty());
  // No "eula": the first collection's first document is no licence text.
  EXPECT_EQ(m.getEula(), "");

  struct AppCase {
    const char* collection;
    const char* id;
    // 1 is the answer when no application is found. An application that was found but sets no
    // stage gives 0, as NestedCollectionsLoad shows, so the two cases differ.
    int stage;
  } apps[] = {
      {"agent", "com.tavrin.apps.agent", 4},
      {"product", "com.tavrin.apps.vorn", 2},
      {"", "com.tavrin.apps.agent", 4},  // the first collection
      {"nothing", "", 1},
  };
  for (const AppCase& c : apps) {
    EXPECT_EQ(m.getAppId(c.collection), c.id) << c.collection;
    EXPECT_EQ(m.getAppDevStage(c.collection), c.stage) << c.collection;
    auto app = m.getFirstApplicationFromCollection(c.collection);
    // The pointer is empty for an unknown collection. Mapping that to an empty string lets the
    // same table row check both lookups.
    EXPECT_EQ(app ? app->id : std::string(), c.id) << c.collection;
  }
  auto agent = m.getFirstApplicationFromCollection("agent");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->languages, (std::vector<std::string>{"en_US", "de_DE"}));

  const std::string folder = manifest_testing::DeploymentFolder();
  struct DocCase {
    const char* collection;
    const char* document;
    // Expected contents are read from the deployment folder at run time, so editing those files
    // needs no change here. An empty document name gives the same file as "agent_config", while an
    // unknown document or collection gives an empty string.
    std::string content;
  } docs[] = {
      {"agent", "agent_config", testsupport::ReadFileOrEmpty(folder + "/agent/config.xml")},
      {"product", "b_config", testsupport::ReadFileOrEmpty(folder + "/product/settings/product.json")},
      {"agent", "", testsupport::ReadFileOrEmpty(folder + "/agent/config.xml")},
      {"agent", "none", ""},
      {"nothing", "agent_config", ""},
  };
  for (const DocCase& c : docs) {
    EXPECT_EQ(m.getAppDocument(c.collection, c.document), c.content) << c.collection << "/" << c.document;
  }
  // ReadFileOrEmpty hides a failed read. If the folder were not found, expected and actual text
  // could both be empty and the loop above would prove nothing.
  EXPECT_FALSE(docs[0].content.empty());

  EXPECT_TRUE(m.isDocument("agent", "agent_config"));
  EXPECT_TRUE(m.isDocument("product", "a_policy"));
  // The collection bounds the search: "a_policy" exists, but in "product", so asking "agent" for
  // it gives false. The same holds for "product_app" below.
  EXPECT_FALSE(m.isDocument("agent", "a_policy"));
  EXPECT_FALSE(m.isDocument("nothing", "agent_config"));
  EXPECT_TRUE(m.isApplication("agent", "agent_app"));
  EXPECT_FALSE(m.isApplication("agent", "product_app"));
  EXPECT_FALSE(m.isApplication("product", "missing"));
}

TEST_F(DeploymentTest, PoliciesAndStringTable) {
  const Manifest::Manifest& m = m_d.manifest;
  Manifest::UvoPolicy policy = m.getPolicy();
  EXPECT_EQ(Text(policy.getLanguage()), "de_DE");
  EXPECT_EQ(policy.getUiMode(), 1);
  EXPECT_EQ(policy.getProxy().getPort(), 3128);
  EXPECT_EQ(Text(policy.getRepository().getServer().getBeta()), "https://beta.example.test/repo");
  EXPECT_EQ(Text(policy.getTelemetry().getAnalytics().getInstallCode()), "IC-42");

  Manifest::AppPolicy agent = m.getAppPolicy("agent");
  EXPECT_FALSE(agent.getUpdate().isEnabled());
  EXPECT_EQ(agent.getUpdate().getAppPresence().getName(), "com.tavrin.apps.business.vorn.server.linux");

  // Without "policy" the installer names the first document.
  Manifest::AppPolicy product = m.getAppPolicy("product");
  EXPECT_TRUE(product.getUpdate().isEnabled());
  // Fatal on purpose of the next lines: getFilter(0) and getFilter(1) need two filters to be
  // there.
  ASSERT_EQ(product.getUpdate().getFilterCount(), 2);
  EXPECT_EQ(Text(product.getUpdate().getFilter(0).getKey()), "version");
  EXPECT_EQ(product.getUpdate().getFilter(1).getOption(), 1);
  // An unknown collection gives a policy over an undefined section, not an error, so a caller has
  // to look at section() to notice.
  EXPECT_TRUE(m.getAppPolicy("nothing").section().is_undefined());

  Manifest::StringTable table = m.getStringTable("");
  EXPECT_EQ(table.getLanguages(), (std::vector<std::string>{"eo-eo", "de-de"}));
  EXPECT_EQ(table.getStringValue("eo-eo", "IDS_UVO_INFO_VALUE_1"), "Gr\xc3\xbcppe Nord");
  // The empty name above found the same table as "strings", the single id that getResources gives
  // for this deployment.
  EXPECT_TRUE(table == m.getStringTable("strings"));
  EXPECT_TRUE(table == m.getResource("strings"));
  // A document of another format is no table.
  EXPECT_TRUE(m.getResource("licence").getLanguages().empty());
  EXPECT_TRUE(m.getResource("nothing").getLanguages().empty());

  // The policy document agrees with itself read through a second manifest.
  Loaded again(m_d.bytes);
  ASSERT_TRUE(again.manifest.load());
  // The two sides come from separate loads of the same bytes, so equality has to rest on content
  // and not on shared nodes.
  EXPECT_TRUE(again.manifest.getPolicy() == policy);
  EXPECT_TRUE(again.manifest.getStringTable("") == table);
}

TEST_F(DeploymentTest, LoadLogAndNoSecrets) {
  const CaptureLogger& log = m_d.log;
  // find gives a line's position, so these two checks fix the order: the file is read first, and
  // the load is announced after that.
  EXPECT_EQ(log.find(2, "Reader: read file: manifest.vxm"), 0);
  EXPECT_EQ(log.find(2, "Manifest: load"), 1);
  EXPECT_TRUE(log.has(1, "'version': 2"));
  // This line is logged at warning level even when the two versions agree, so its presence alone
  // is no sign of a mismatch.
  EXPECT_TRUE(log.has(3, "Manifest: current:2 parsed:2"));
  EXPECT_TRUE(log.has(1, "create Installer"));
  EXPECT_TRUE(log.has(1, "create Collection"));
  EXPECT_TRUE(log.has(2, "Reader: read file: agent/manifest.vxm"));
  EXPECT_TRUE(log.has(1, "create Application"));
  EXPECT_TRUE(log.has(1, "'install': 'agent'"));

  // The product's token has been read but never logged, nor printed.
  auto product = m_d.manifest.getFirstApplicationFromCollection("product");
  ASSERT_TRUE(product);
  // Proves that the token really was read. Without this, the searches for "SECRET" below would
  // also pass on a manifest that had dropped it.
  EXPECT_EQ(product->token.id, "TOKEN-SECRET-ID-77");
  EXPECT_FALSE(log.anyContains("SECRET")) << log.dump();
  std::ostringstream dump;
  m_d.manifest.print(dump, 0);
  EXPECT_EQ(dump.str().find("SECRET"), std::string::npos);
  // Shows that the dump has real content, so the missing "SECRET" is not the result of an empty
  // printout.
  EXPECT_NE(dump.str().find("Collections: ["), std::string::npos);
  EXPECT_NE(dump.str().find(" agent: {"), std::string::npos);
}

// A file that is not in the archive reads as empty text, which toJson turns into an undefined
// value. The load therefore fails at the version lookup, and the three positions check that chain:
// read, missing key, refusal.
TEST(ManifestLoadTest, MissingManifestFile) {
  Loaded d(ZipFiles({{"other.json", "{}"}}));
  EXPECT_FALSE(d.manifest.load());
  const int read = d.log.find(2, "Reader: read file: manifest.vxm");
  const int missing = d.log.find(4, "no mandatory key = version");
  const int cannot = d.log.find(3, "Manifest: cannot parse version");
  EXPECT_EQ(read, 0);
  EXPECT_GT(missing, read);
  EXPECT_GT(cannot, missing);
}

// The marker must be the integer 2. The string "2" and the fraction 2.0 are present but of another
// type, so they are parsed as 0 and refused like any other mismatch.
TEST(ManifestLoadTest, VersionMarker) {
  struct Case {
    const char* marker;
    const char* parsed;
  } cases[] = {{"3", "Manifest: current:2 parsed:3"},
               {"\"2\"", "Manifest: current:2 parsed:0"},
               {"2.0", "Manifest: current:2 parsed:0"}};
  for (const Case& c : cases) {
    Loaded d(ZipFiles({{"manifest.vxm", std::string("{\"manifest\": {\"version\": ") + c.marker +
                                            "}, \"i\": {\"installer\": null}}"}}));
    EXPECT_FALSE(d.manifest.load()) << c.marker;
    EXPECT_TRUE(d.log.has(3, c.parsed)) << d.log.dump();
    EXPECT_TRUE(d.log.has(3, "Manifest: version do not match"));
    // The installer with a null body would load under version 2, as
    // NullBodiesAndKindsWithoutContent shows. An empty map here means that the version check
    // stopped the load before that entry was kept.
    EXPECT_TRUE(d.manifest.installers().empty());
  }
}

TEST(ManifestLoadTest, NullRootLoadsNothing) {
  Loaded d(ZipFiles({{"manifest.vxm", "null"}}));
  // A null root counts as a successful load of nothing: not even the version is demanded, unlike
  // in the case of a missing file.
  EXPECT_TRUE(d.manifest.load());
  EXPECT_TRUE(d.log.has(1, "Manifest: is_null"));
  // This lookup has to come before the next check, because asking for the install list without an
  // installer is what logs "no installer".
  EXPECT_TRUE(d.manifest.getInstall().empty());
  EXPECT_TRUE(d.log.has(4, "no installer"));
}

TEST(ManifestLoadTest, FailedResourceEmptiesEverything) {
  // A valid document and a valid installer stand before the faulty "z" member, so there is
  // something to discard when it fails. The text ends in a comma, and each case adds its member
  // and the closing brace.
  const std::string head = R"({"manifest": {"version": 2},
    "a_doc": {"document": {"path": "x", "format": 132}},
    "b_inst": {"installer": {"install": [], "components": [], "resources": []}}, )";
  struct Case {
    const char* member;
    const char* line;
  } cases[] = {
      {R"("z": {"widget": {}})", "no resource to create"},
      {R"("z": 5)", "no resource to create"},
      {R"("z": {})", "no resource to create"},
      {R"("z": {"component": {"a": 1}})", "create Component"},
      {R"("z": {"decision_tree": 1})", "create DecisionTree"},
      {R"("z": {"installer": {"install": []}})", "no mandatory key = components"},
      {R"("z": {"document": {"path": "x"}})", "no mandatory key = format"},
      {R"("z": {"collection": {"path": "x", "format": 0}})", "no defined format"},
      {R"("z": {"collection": {"path": "x", "format": 321}})", "unsupported format"},
      {R"("z": {"collection": {"path": "nowhere", "format": 322}})", "cannot load resource"},
  };
  for (const Case& c : cases) {
    Loaded d(ZipFiles({{"manifest.vxm", head + c.member + "}"}}));
    EXPECT_FALSE(d.manifest.load()) << c.member;
    // The text differs in what it tells. For some cases it names the cause, such as a missing key;
    // for the component and the decision tree it is just the creation line, and the failure comes
    // from their body not being null.
    EXPECT_TRUE(d.log.anyContains(c.line)) << c.member << "\n" << d.log.dump();
    EXPECT_TRUE(d.log.has(3, "cannot to load resource")) << c.member;
    // A failed load leaves no half-filled manifest: the entries from head that are valid by
    // themselves are gone too.
    EXPECT_TRUE(d.manifest.documents().empty()) << c.member;
    EXPECT_TRUE(d.manifest.installers().empty()) << c.member;
    EXPECT_TRUE(d.manifest.collections().empty()) << c.member;
  }
}

TEST(ManifestLoadTest, NullBodiesAndKindsWithoutContent) {
  // Null is the accepted body for each of these kinds. The entry "i" also has an "ignored" member
  // beside its kind, which neither fails the load nor adds a resource.
  Loaded d(ZipFiles({{"manifest.vxm", R"({"manifest": {"version": 2},
    "c": {"component": null}, "t": {"decision_tree": null}, "u": {"customization": null},
    "i": {"installer": null, "ignored": 1}, "a": {"application": null}})"}}));
  ASSERT_TRUE(d.manifest.load()) << d.log.dump();
  EXPECT_EQ(d.manifest.components().size(), 1u);
  EXPECT_EQ(d.manifest.decisionTrees().size(), 1u);
  EXPECT_EQ(d.manifest.customizations().size(), 1u);
  EXPECT_EQ(d.manifest.installers().size(), 1u);
  EXPECT_EQ(d.manifest.applications().size(), 1u);
  // Not the same line as in NullRootLoadsNothing, which has a colon after the first word.
  EXPECT_TRUE(d.log.has(1, "Manifest is_null"));
}

TEST(ManifestLoadTest, IdsOrderAndDuplicates) {
  Loaded d(ZipFiles({{"manifest.vxm", R"({"manifest": {"version": 2},
    "b": {"installer": {"install": ["from_b"], "components": [], "resources": []}},
    "a": {"installer": {"install": ["from_a"], "components": [], "resources": []}},
    "x": {"document": {"path": "first", "format": 1}},
    "x": {"document": {"path": "second", "format": 1}},
    "x": {"collection": {"path": "coll", "format": 7}}})"}}));
  ASSERT_TRUE(d.manifest.load()) << d.log.dump();
  // Installer "b" is written first, yet "a" is used: the first installer is the first by id, not
  // by place in the file.
  EXPECT_EQ(d.manifest.getInstall(), std::vector<std::string>{"from_a"});
  // Of two documents with the same id the earlier one stays, here the path "first". The collection
  // "x" does not clash with them, since each kind has a map of its own.
  ASSERT_EQ(d.manifest.documents().count("x"), 1u);
  EXPECT_EQ(d.manifest.documents().at("x")->path, "first");
  EXPECT_EQ(d.manifest.collections().count("x"), 1u);
  // Format 7 loads without a manifest of its own.
  d.log.reset();
  // The log was cleared just before, so the "no installer" line must come from this lookup in the
  // collection's empty manifest and not from the load.
  EXPECT_TRUE(d.manifest.getAppInstall("x").empty());
  EXPECT_TRUE(d.log.has(4, "no installer"));
  EXPECT_EQ(d.manifest.getAppDevStage("x"), 1);
}

TEST(ManifestLoadTest, LookupsOnAnEmptyManifest) {
  Loaded d(ZipFiles({{"manifest.vxm", R"({"manifest": {"version": 2},
    "i": {"installer": {"install": [], "components": [], "resources": []}}})"}}));
  ASSERT_TRUE(d.manifest.load());
  const Manifest::Manifest& m = d.manifest;
  // With no collections, documents or applications to fall back on, the empty names below find
  // nothing. Each lookup then answers with an empty table, string or pointer, or with false, and
  // none needs a check beforehand.
  EXPECT_TRUE(m.getStringTable("").getLanguages().empty());
  EXPECT_TRUE(m.getPolicy().section().is_undefined());
  EXPECT_EQ(m.getEula(), "");
  EXPECT_EQ(m.getAppId(""), "");
  EXPECT_FALSE(m.getFirstApplicationFromCollection(""));
  EXPECT_EQ(m.getAppDocument("", ""), "");
  EXPECT_FALSE(m.isDocument("", ""));
  EXPECT_FALSE(m.isApplication("", ""));
}

TEST(ManifestLoadTest, EulaAndRootDocuments) {
  // Three copies of eula.txt with different texts show which folder was used. The nested manifest
  // is found by path, in licence_folder, but its document "text" is read as lic/eula.txt, from the
  // collection's id.
  Loaded d(ZipFiles({
      {"manifest.vxm", R"({"manifest": {"version": 2},
        "i": {"installer": {"install": [], "components": [], "resources": [], "eula": "lic"}},
        "lic": {"collection": {"path": "licence_folder", "format": 322}},
        "other": {"collection": {"path": "other", "format": 322}}})"},
      {"licence_folder/manifest.vxm", R"({"manifest": {"version": 2},
        "text": {"document": {"path": "eula.txt", "format": 136}}})"},
      {"other/manifest.vxm", R"({"manifest": {"version": 2},
        "doc": {"document": {"path": "root.txt", "format": 1}}})"},
      // Read with the collection's id as its folder, not its path.
      {"lic/eula.txt", "Accept these terms."},
      {"licence_folder/eula.txt", "wrong folder"},
      {"eula.txt", "root copy"},
      {"other/root.txt", "in other"},
  }));
  ASSERT_TRUE(d.manifest.load()) << d.log.dump();
  EXPECT_EQ(d.manifest.getEula(), "Accept these terms.");
  EXPECT_EQ(d.manifest.getAppDocument("lic", "text"), "Accept these terms.");
  // Here the id and the path are both "other", so this lookup works whichever of the two names the
  // folder.
  EXPECT_EQ(d.manifest.getAppDocument("other", "doc"), "in other");
  // An empty collection name picks the first collection but reads from the root.
  EXPECT_EQ(d.manifest.getAppDocument("", "text"), "root copy");
  EXPECT_TRUE(d.manifest.isDocument("", "text"));
  // "lic" sorts before "other", so the empty name stands for "lic", and "doc" belongs to the other
  // collection.
  EXPECT_FALSE(d.manifest.isDocument("", "doc"));
}

TEST(ManifestLoadTest, NestedCollectionsLoad) {
  Loaded d(ZipFiles({
      {"manifest.vxm", R"({"manifest": {"version": 2},
        "outer": {"collection": {"path": "a", "format": 322}}})"},
      {"a/manifest.vxm", R"({"manifest": {"version": 2},
        "inner": {"collection": {"path": "a/b", "format": 322}}})"},
      {"a/b/manifest.vxm", R"({"manifest": {"version": 2},
        "s": {"installer": {"install": ["deep"], "components": [], "resources": []}},
        "deep": )" + App("deep.app") +
                               "}"},
  }));
  ASSERT_TRUE(d.manifest.load()) << d.log.dump();
  const auto& outer = d.manifest.collections().at("outer");
  const auto& inner = outer->manifest.collections().at("inner");
  EXPECT_EQ(inner->manifest.getInstall(), std::vector<std::string>{"deep"});
  // "inner" belongs to the manifest of "outer", so the lookup starts from that manifest and not
  // from the root.
  EXPECT_EQ(outer->manifest.getAppId("inner"), "deep.app");
  EXPECT_EQ(outer->manifest.getAppDevStage("inner"), 0);  // the application's own default
}

TEST(ManifestLoadTest, CollectionsLeadingBackAreRefused) {
  const std::string root = R"({"manifest": {"version": 2},
      "i": {"installer": {"install": ["loop"], "components": [], "resources": []}},
      "loop": {"collection": {"path": "%s", "format": 322}}})";
  // root serves as a printf format with a single %s for the path, so it must hold no other percent
  // sign, and the result has to fit in 511 characters.
  auto rootWith = [&](const char* path) {
    char buf[512];
    snprintf(buf, sizeof buf, root.c_str(), path);
    return std::string(buf);
  };
  // The spellings differ on purpose of the check: "a" and "a/", "a" and "A", and "*" for the
  // folder x. A plain comparison of path strings would miss the last way back in each of the first
  // two pairs.
  const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
      // The empty path names the root's own manifest.
      {{"manifest.vxm", rootWith("")}},
      // A folder whose manifest names itself.
      {{"manifest.vxm", rootWith("a")},
       {"a/manifest.vxm",
        R"({"manifest": {"version": 2}, "self": {"collection": {"path": "a/", "format": 322}}})"}},
      // Two folders that name each other, with other spellings.
      {{"manifest.vxm", rootWith("a")},
       {"a/manifest.vxm",
        R"({"manifest": {"version": 2}, "b": {"collection": {"path": "b", "format": 322}}})"},
       {"b/manifest.vxm",
        R"({"manifest": {"version": 2}, "a": {"collection": {"path": "A", "format": 322}}})"}},
      // A wildcard path that matches its own manifest again.
      {{"manifest.vxm", rootWith("*")},
       {"x/manifest.vxm",
        R"({"manifest": {"version": 2}, "y": {"collection": {"path": "*", "format": 322}}})"}},
  };
  for (size_t i = 0; i < archives.size(); ++i) {
    Loaded d(ZipFiles(archives[i]));
    EXPECT_FALSE(d.manifest.load()) << i;
    // Two different lines are expected. In FailedResourceEmptiesEverything the first belongs to
    // the collection that cannot be read, and the second follows every failing case.
    EXPECT_TRUE(d.log.has(3, "cannot load resource")) << i;
    EXPECT_TRUE(d.log.has(3, "cannot to load resource")) << i;
    // Refused as a path back, not by the bounds that would also stop it.
    EXPECT_TRUE(d.log.anyContains("collection leads back to a manifest being loaded")) << i << d.log.dump();
    EXPECT_FALSE(d.log.anyContains("nested too deep")) << i;
    EXPECT_FALSE(d.log.anyContains("too many collection manifests")) << i;
    EXPECT_TRUE(d.manifest.collections().empty()) << i;
  }
}

TEST(ManifestLoadTest, NestingDepthIsBounded) {
  // Twenty distinct folders, each naming the next.
  std::vector<std::pair<std::string, std::string>> files;
  files.push_back({"manifest.vxm", R"({"manifest": {"version": 2},
      "c": {"collection": {"path": "d0", "format": 322}}})"});
  // Step i writes the manifest of folder d<i>, which names d<i+1>: the first is d0 naming d1, the
  // last d19 naming d20. No folder comes twice, so the refusal of paths leading back does not
  // apply.
  for (int i = 0; i < 20; ++i) {
    files.push_back({"d" + std::to_string(i) + "/manifest.vxm",
                     R"({"manifest": {"version": 2}, "c": {"collection": {"path": "d)" +
                         std::to_string(i + 1) + R"(", "format": 322}}})"});
  }
  // The chain ends in a valid manifest, so depth is the one thing left that can fail the load.
  files.push_back({"d20/manifest.vxm", R"({"manifest": {"version": 2}})"});
  Loaded d(ZipFiles(files));
  EXPECT_FALSE(d.manifest.load());
  EXPECT_TRUE(d.log.anyContains("nested too deep")) << d.log.dump();
  EXPECT_TRUE(d.manifest.collections().empty());

  // A few levels are fine.
  files.resize(4);
  // The four files kept are the root, d0, d1 and d2. As d2 names d3, that folder needs a manifest
  // of its own to end the shorter chain.
  files.push_back({"d3/manifest.vxm", R"({"manifest": {"version": 2}})"});
  Loaded shallow(ZipFiles(files));
  EXPECT_TRUE(shallow.manifest.load()) << shallow.log.dump();
}

TEST(ManifestLoadTest, ManifestsReadInAllAreBounded) {
  // Six collections on every level that all name the next level's folder:
  // without a bound in all this would read 6 + 36 + ... + 6^5 manifests.
  std::vector<std::pair<std::string, std::string>> files;
  // Builds a manifest whose six collections, c0 to c5, all point to the same folder.
  auto fanOut = [](const std::string& next) {
    std::string m = R"({"manifest": {"version": 2})";
    for (int i = 0; i < 6; ++i) {
      m += ", \"c" + std::to_string(i) + R"(": {"collection": {"path": ")" + next + R"(", "format": 322}})";
    }
    return m + "}";
  };
  files.push_back({"manifest.vxm", fanOut("d0")});
  // d0 to d3 each fan out to the next folder, and d4 ends the chain. Six files thus stand for 6 +
  // 36 + 216 + 1296 + 7776 = 9330 reads, at a depth of just five folders.
  for (int level = 0; level < 4; ++level) {
    files.push_back({"d" + std::to_string(level) + "/manifest.vxm", fanOut("d" + std::to_string(level + 1))});
  }
  files.push_back({"d4/manifest.vxm", R"({"manifest": {"version": 2}})"});
  Loaded d(ZipFiles(files));
  EXPECT_FALSE(d.manifest.load());
  EXPECT_TRUE(d.log.anyContains("too many collection manifests")) << d.log.dump();
  EXPECT_TRUE(d.log.has(3, "cannot to load resource"));
  EXPECT_TRUE(d.manifest.collections().empty());

  // Collections may share a folder, and the count starts again on every load.
  std::string root = R"({"manifest": {"version": 2})";
  // Forty collections on one folder mean forty reads of the same manifest. That is no way back,
  // since none of them is still being loaded when the next begins, and it stays within the bound.
  for (int i = 0; i < 40; ++i) {
    root += ", \"c" + std::to_string(i) + R"(": {"collection": {"path": "shared", "format": 322}})";
  }
  Loaded shared(
      ZipFiles({{"manifest.vxm", root + "}"}, {"shared/manifest.vxm", R"({"manifest": {"version": 2},
        "s": {"installer": {"install": [""], "components": [], "resources": []}},
        "app": )" + App("shared.app") + "}"}}));
  ASSERT_TRUE(shared.manifest.load()) << shared.log.dump();
  // A second load on the same object would start at forty if the count were kept. The size checked
  // below also shows that entries are not doubled.
  ASSERT_TRUE(shared.manifest.load()) << shared.log.dump();
  EXPECT_EQ(shared.manifest.collections().size(), 40u);
  // The install list holds just an empty id, and the application is found all the same.
  EXPECT_EQ(shared.manifest.getAppId("c0"), "shared.app");
  EXPECT_EQ(shared.manifest.getAppId("c39"), "shared.app");
}

}  // namespace
