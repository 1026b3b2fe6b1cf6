// Choosing a product's package: the update filters in policy order, the
// newest records when updates are off or a filter is invalid, the package
// dump, and the language sequence of a security product without packages.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include "plugin/selection/package_selection.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "../data/vorn_testing.h"
#include "macos/NSLocale.h"
#include "manifest/json_text.h"

namespace {

using Repository::PackageInfo;
using vorn_testing::Logged;

// Spec registers these ids under the collection names "security" and "agent". The log lines
// expected below quote the id in some places and the collection name in others.
const char* kSecurity = "com.tavrin.apps.business.wib.mac";
const char* kKorv = "com.tavrin.apps.business.korv.agent";

// Fills in only what the selection looks at; the other fields keep their defaults, which the dump
// test relies on. The version serves as a label by which the tests recognise a record, while
// version_id decides which one is newest.
PackageInfo Record(const std::string& version, uint64_t version_id, const std::string& display_name = "") {
  PackageInfo p;
  p.version = version;
  p.versionId = version_id;
  p.displayName = display_name;
  return p;
}

// The management agent and the security product; update is the security
// product's update section ("" for no application policy).
std::string Spec(const std::string& update, const std::string& languages = R"(["de_DE", "fr_FR"])") {
  // A part given as "" leaves its key out altogether instead of writing an empty value. Spec("",
  // "") therefore gives a security product that has nothing but its id.
  std::string security = std::string(R"({"id": ")") + kSecurity + "\"";
  if (!languages.empty()) security += ", \"languages\": " + languages;
  if (!update.empty()) security += R"(, "app_policy": {"update": )" + update + "}";
  security += "}";
  return std::string(R"({"install": ["agent", "security"], "collections": {"agent": {"id": ")") + kKorv +
         R"("}, "security": )" + security + "}}";
}

// A debug-level plug-in object with both products registered.
struct Fixture {
  // The log is cleared after the registration, so the tests see only lines of the selection
  // itself. As debug is declared before p, it is in place when the plug-in object is made and goes
  // only after it.
  explicit Fixture(const std::string& spec) {
    vorn_testing::Load(*p.plugin, spec);
    EXPECT_TRUE(p.plugin->registerProducts());
    vorn_testing::ClearLog();
  }
  TRVornPlugin& plugin() { return *p.plugin; }
  vorn_testing::DebugSwitch debug;
  vorn_testing::Plugin p;
};

// The versions appended, in the order the log gives them.
std::vector<std::string> Appended() {
  std::vector<std::string> out;
  for (const std::string& line : vorn_testing::LogLines()) {
    // The mark ":append '" is 9 characters long, and one more is taken off for the closing quote.
    // For "x:append 'A1'" the mark is at 1 and the size is 13, so substr(10, 2) gives "A1". The
    // quote has to be the last character of the line.
    size_t at = line.find(":append '");
    if (at != std::string::npos) out.push_back(line.substr(at + 9, line.size() - at - 10));
  }
  return out;
}

class PackageSelectionTest : public ::testing::Test {
 protected:
  // The preferred languages are process-wide, so they are fixed here to make the results
  // independent of the machine, and reset afterwards for the tests that follow.
  void SetUp() override { macos::SetPreferredLanguages({"de-CH"}); }
  void TearDown() override { macos::ResetPreferredLanguages(); }
};

TEST_F(PackageSelectionTest, SecurityProductThroughItsUpdateFilters) {
  // A1 comes first in the list but B1 has the highest version id. A chosen A1 thus shows that the
  // filters decided, and a chosen B1 that the newest record was taken.
  const std::vector<PackageInfo> list = {Record("A1", 5, "A"), Record("B1", 9, "B"), Record("A2", 3, "A"),
                                         Record("C1", 1, "C")};
  struct Case {
    const char* name;
    std::string update;
    bool ok;
    // Null where no package may be chosen. With filters it is the first record appended: in the
    // first case filter 0 appends A1 and A2, filter 1 B1, and filter 2, which ignores case, A1 and
    // A2 again, so A1 wins.
    const char* chosen;
    std::vector<std::string> appended;
    std::vector<std::string> lines;   // debug lines expected
    std::vector<std::string> absent;  // texts that must not appear
  } cases[] = {
      {"filters append in order, a record twice",
       R"({"enabled": true, "filter": [
          {"key": "display_name", "operator": "==", "value": "A"},
          {"key": "display_name", "operator": "==", "value": "B"},
          {"key": "display_name", "operator": "==", "value": "a", "option": "case_insensitive"}]})",
       true,
       "A1",
       {"A1", "A2", "B1", "A1", "A2"},
       {"Update enabled, filter_count=3", "Filter[0]:{key='display_name', operator='==', value='A', option=}",
        "Filter[2]:{key='display_name', operator='==', value='a', option=case_insensitive}",
        "Filter[1]:expression valid"},
       {}},
      {"unknown key: the newest, no later filter",
       R"({"enabled": true, "filter": [
          {"key": "display_name", "operator": "==", "value": "Z"},
          {"key": "colour", "operator": "==", "value": "red"},
          {"key": "display_name", "operator": "==", "value": "A"}]})",
       true,
       "B1",
       {},
       {"Filter[1] newest", "filterNewest this is max"},
       {"Filter[2]"}},
      {"regular expression that does not compile",
       R"({"enabled": true, "filter": [{"key": "version", "operator": "re", "value": "([unclosed"}]})",
       true,
       "B1",
       {},
       {"Filter[0] newest"},
       {}},
      {"zero filters",
       R"({"enabled": true, "filter": []})",
       false,
       nullptr,
       {},
       {"Update enabled, filter_count=0"},
       {}},
      {"nothing let through",
       R"({"enabled": true, "filter": [{"key": "display_name", "operator": "==",
          "value": "Z"}]})",
       false,
       nullptr,
       {},
       {},
       {}},
      {"updates disabled", R"({"enabled": false})", true, "B1", {}, {"Update disabled"}, {}},
      {"no application policy", "", true, "B1", {}, {"Update disabled"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(Spec(c.update));
    int again = 0;
    EXPECT_EQ(PackageSelection::setProductMetaData(f.plugin(), kSecurity, "path/to/wib", list,
                                                   [&](Repository::RepositoryProduct&) { ++again; }),
              c.ok);
    // The callback asks for the metadata again in another language. The list has records in every
    // case here, so it must stay unused even when the filters let none of them through.
    EXPECT_EQ(again, 0);
    const Repository::RepositoryProduct& product = f.plugin().getSecurityProduct();
    // The path is stored whether or not a package is found, unlike with an empty list, where it
    // stays empty.
    EXPECT_EQ(product.metaPath, "path/to/wib");
    EXPECT_EQ(Appended(), c.appended);
    EXPECT_TRUE(Logged(LOG_DEBUG, "Security product 'security'"));
    for (const std::string& l : c.lines)
      EXPECT_TRUE(Logged(LOG_DEBUG, l)) << l << testing::PrintToString(vorn_testing::LogLines());
    // An invalid filter ends the evaluation, so a line about a later filter would mean that it was
    // still read.
    for (const std::string& a : c.absent) EXPECT_FALSE(vorn_testing::LogContains(a)) << a;
    if (c.chosen) {
      ASSERT_NE(product.metaPackage, nullptr);
      EXPECT_EQ(product.metaPackage->version, c.chosen);
    } else {
      EXPECT_EQ(product.metaPackage, nullptr);
      EXPECT_TRUE(Logged(LOG_ERR, "No packages found for selected filter"));
    }
  }
}

// The cases cover the ends of the id range. Two records with id 0 must both be kept, so 0 cannot
// mean that no maximum was found yet, and UINT64_MAX would lose against 1 if the ids were compared
// as signed numbers.
TEST_F(PackageSelectionTest, NewestKeepsTiesInListOrder) {
  Fixture f(Spec(""));
  struct Case {
    std::vector<PackageInfo> list;
    std::vector<std::string> newest;
  } cases[] = {
      {{Record("7", 7), Record("9a", 9), Record("9b", 9)}, {"9a", "9b"}},
      {{Record("0a", 0), Record("0b", 0)}, {"0a", "0b"}},
      {{Record("big", UINT64_MAX), Record("small", 1)}, {"big"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const PackageInfo& p : PackageSelection::filterNewest(f.plugin(), c.list)) got.push_back(p.version);
    EXPECT_EQ(got, c.newest);
  }

  // The management agent takes the first of its newest records and dumps it.
  PackageInfo dumped = Record("0b", 0, "Agent");
  // The values show whether a field is printed with its full type: the severity is negative, and
  // the size is 2^32 + 1, which would come out as 1 if cut to 32 bits.
  dumped.severity = -2;
  dumped.legacy = true;
  dumped.date = 1700000000123ull;
  dumped.size = 4294967297ull;
  dumped.hash = "ab12";
  dumped.path = "agent.pkg";
  dumped.language = "en_US";
  // Both records have id 0 and so tie as the newest, and the first in the list is taken. No
  // callback is needed, because the list is not empty.
  ASSERT_TRUE(PackageSelection::setProductMetaData(f.plugin(), kKorv, "korv/path", {Record("0a", 0), dumped},
                                                   nullptr));
  const Repository::RepositoryProduct& korv = f.plugin().getKorvProduct();
  ASSERT_NE(korv.metaPackage, nullptr);
  EXPECT_EQ(korv.metaPackage->version, "0a");
  EXPECT_EQ(korv.metaPath, "korv/path");
  EXPECT_TRUE(Logged(LOG_DEBUG, "Korv product 'agent'"));
  EXPECT_TRUE(Logged(LOG_DEBUG, "Get packages for " + std::string(kKorv)));

  // Without this the lines of the call above could mix with the dump collected next.
  vorn_testing::ClearLog();
  ASSERT_TRUE(PackageSelection::setProductMetaData(f.plugin(), kKorv, "korv/path", {dumped}, nullptr));
  std::vector<std::string> dump;
  // A log line starts with its priority, and 7 is LOG_DEBUG. The field lines are known by the tab
  // after it, and substr(2) takes the "7 " off.
  for (const std::string& l : vorn_testing::LogLines())
    if (l.rfind("7 \t ", 0) == 0 || l == "7 Package:") dump.push_back(l.substr(2));
  // The comparison is exact, so the order of the fields counts, and a field added to the dump has
  // to be added here too.
  EXPECT_EQ(dump,
            (std::vector<std::string>{"Package:",          "\t severity=-2",        "\t level=0",
                                      "\t legacy=true",    "\t date=1700000000123", "\t size=4294967297",
                                      "\t versionId=0",    "\t productFamily=0",    "\t version='0b'",
                                      "\t hash='ab12'",    "\t path='agent.pkg'",   "\t eula=''",
                                      "\t eulaTag=''",     "\t changelog=''",       "\t displayName='Agent'",
                                      "\t osType=''",      "\t osNames=''",         "\t language='en_US'",
                                      "\t description=''", "\t softwareFamily=''"}));
}

TEST_F(PackageSelectionTest, EmptyMetadataSwitchesLanguagesThenGivesUp) {
  struct Case {
    const char* name;
    std::vector<std::string> preferred;  // the system's languages (repository language)
    const char* languages;               // the product's list, "" for none
    // en_US is the last resort, tried only where the repository language is not en_US already.
    // With de-CH and the list it_IT, fr_FR the product starts with it_IT, then asks for fr_FR,
    // then en_US, and then gives up.
    std::vector<std::string> requests;   // condition languages of the repeated requests
  } cases[] = {
      {"two languages", {"de-CH"}, R"(["it_IT", "fr_FR"])", {"fr_FR", "en_US"}},
      {"two languages, repository language en_US", {}, R"(["it_IT", "fr_FR"])", {"fr_FR"}},
      {"no languages", {"de-CH"}, "", {"en_US"}},
      {"no languages, en_US already", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This replaces the choice made in SetUp, and comes before the fixture so that the
    // registration already sees the case's languages.
    macos::SetPreferredLanguages(c.preferred);
    Fixture f(Spec(R"({"enabled": false})", c.languages));
    Repository::RepositoryProduct& product = *f.plugin().getProductById(kSecurity);
    auto agent = f.plugin().getRepositoryAgentForProduct(product);
    ASSERT_NE(agent, nullptr);
    // The language before any switch: the first of the product's list, or without a list the
    // repository language, which is de_DE for de-CH and en_US when the system names none.
    std::vector<std::string> first = {c.languages[0] ? "it_IT" : c.preferred.empty() ? "en_US" : "de_DE"};
    EXPECT_EQ(Manifest::toStdString(agent->condition.Get("Language")["Language"].get("")), first[0]);

    std::vector<std::string> requests;
    bool ok = true;
    // Each round stands for one answer without packages; true means that another request was made.
    // The longest sequence takes three rounds, two switches and the refusal, so the bound of 5
    // only stops a switch that never ends, and the surplus requests then fail the comparison.
    for (int round = 0; ok && round < 5; ++round) {
      ok = PackageSelection::setProductMetaData(
          f.plugin(), kSecurity, "p", {}, [&](Repository::RepositoryProduct& r) {
            EXPECT_EQ(&r, &product);
            // Read inside the callback, to show that the agent's condition already names the new
            // language when the request is repeated.
            requests.push_back(Manifest::toStdString(agent->condition.Get("Language")["Language"].get("")));
          });
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_TRUE(Logged(LOG_ERR, "No packages available for product " + std::string(kSecurity)));
    for (const std::string& l : c.requests)
      EXPECT_TRUE(Logged(LOG_INFO, "Language package not found, switching language to " + l));
    EXPECT_EQ(product.metaPackage, nullptr);
    // The path "p" passed in every round is not kept when there are no records.
    EXPECT_EQ(product.metaPath, "");
  }
}

TEST_F(PackageSelectionTest, ProductsThatCannotGetAPackage) {
  Fixture f(Spec(""));
  int again = 0;
  auto count = [&](Repository::RepositoryProduct&) { ++again; };
  EXPECT_FALSE(PackageSelection::setProductMetaData(f.plugin(), kKorv, "p", {}, count));
  EXPECT_TRUE(Logged(LOG_DEBUG, "No packages found for product id=" + std::string(kKorv)));
  EXPECT_TRUE(Logged(LOG_ERR, "No packages available for product " + std::string(kKorv)));
  // Only the security product goes through other languages; the agent fails at its first empty
  // list.
  EXPECT_FALSE(vorn_testing::LogContains("switching language"));

  // The list has a record here, so the refusal can only come from the id, which was not
  // registered.
  EXPECT_FALSE(
      PackageSelection::setProductMetaData(f.plugin(), "com.example.none", "p", {Record("1", 1)}, count));
  EXPECT_TRUE(Logged(LOG_ERR, "Product id=com.example.none not found"));
  EXPECT_EQ(again, 0);
}

}  // namespace
