// Filters: from policies and JSON objects, newest packages, candidates per field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_logger.h"
#include "manifest/policy.h"
#include "platform/json/json.h"
#include "repository/filter.h"

using namespace Repository;
using tavrinjson::value;

namespace {

// Sets only the fields that the tables filter on; the others keep the defaults of PackageInfo, so
// os_names, for one, is left as constructed.
PackageInfo Pkg(const std::string& name, const std::string& version, uint64_t versionId, uint64_t size,
                const std::string& language, const std::string& path) {
  PackageInfo p;
  p.displayName = name;
  p.version = version;
  p.versionId = versionId;
  p.size = size;
  p.language = language;
  p.path = path;
  return p;
}

// The expected strings in the tables are positions in this list, so reordering or inserting
// entries changes their meaning. Entry 0 spells "security" in lower case on purpose: the
// case-sensitive rows depend on that difference.
const std::vector<PackageInfo>& Packages() {
  static const std::vector<PackageInfo> list = {
      Pkg("Endpoint security", "10.0.1", 1200, 1000000, "en_US", "mac/10.0.1/pkg.zip"),
      Pkg("Endpoint Security", "9.1.0", 1000, 2000000, "de_DE", "mac/9.1.0/pkg.zip"),
      Pkg("Antivirus", "8.5.2", 900, 3000000, "en_US", "mac/8.5.2/av.zip"),
      Pkg("Endpoint Security Plus", "10.2.0", 1300, 500000, "fr_FR", "mac/10.2.0/pkg.zip"),
  };
  return list;
}

// The indexes of the packages a filter lets through, as text.
std::string Passed(const FilterBase& f) {
  std::string s;
  const auto& all = Packages();
  for (const PackageInfo& p : f.Filter(all)) {
    for (size_t i = 0; i < all.size(); ++i) {
      // The path identifies a package because it is unique in the list. Positions come out in the
      // order the filter returns them, one digit each as long as the list has at most ten entries.
      if (all[i].path == p.path) s += std::to_string(i);
    }
  }
  return s;
}

// valid and passed are separate columns because they can disagree: an invalid filter may still let
// packages through.
struct PolicyCase {
  const char* json;  // one object of the policy's "filter" array
  bool valid;
  const char* passed;
};

}  // namespace

TEST(FilterApp, FromPolicyFilters) {
  // The radix options do not change how a number is read. "1000" with radix_16 still means 1000,
  // so only 900 is below it; as 4096 it would pass all four. "0x384" is 900 by its own prefix, and
  // "ff" without a prefix is no number at all. Text compares case-sensitively with no option or an
  // unknown one, while radix_10 on a text key drops case sensitivity.
  const PolicyCase cases[] = {
      {R"({"key":"version_id","operator":">=","value":"1000"})", true, "013"},
      {R"({"key":"version_id","operator":"==","value":"0x384"})", true, "2"},
      {R"({"key":"version_id","operator":"<","value":"1000","option":"radix_16"})", true, "2"},
      {R"({"key":"version_id","operator":"==","value":"ff","option":"radix_16"})", false, ""},
      {R"({"key":"version_id","operator":"==","value":"0xff","option":"radix_10"})", true, ""},
      {R"({"key":"version_id","operator":"%%","value":"20"})", true, "0"},
      {R"({"key":"version_id","operator":"~","value":"20"})", false, ""},
      {R"({"key":"version","operator":"<","value":"9.0"})", true, "023"},  // text order: 10.0.1 < 9.0
      {R"({"key":"version","operator":"*s","value":"10."})", true, "03"},
      {R"({"key":"version","operator":"re","value":"10\\.[0-9]+\\.[0-9]+"})", true, "03"},
      {R"({"key":"version","operator":"re","value":"10\\.("})", false, ""},
      {R"({"key":"display_name","operator":"%%","value":"security","option":"case_insensitive"})", true,
       "013"},
      {R"({"key":"display_name","operator":"%%","value":"security"})", true, "0"},
      {R"({"key":"display_name","operator":"==","value":"antivirus","option":"radix_10"})", true, "2"},
      {R"({"key":"display_name","operator":"==","value":"antivirus","option":"bogus"})", true, ""},
      {R"({"key":"display_name","operator":"!%","value":"Security"})", true, "02"},
      {R"({"key":"display_name","operator":"%%","value":""})", false, "0123"},
      {R"({"key":"language","operator":"==","value":"en_US"})", true, "02"},
      {R"({"key":"language","operator":"!=","value":"EN_us","option":"case_insensitive"})", true, "13"},
      {R"({"key":"path","operator":"s*","value":"pkg.zip"})", true, "013"},
      {R"({"key":"path","operator":"re","value":"mac/.*/av\\.zip"})", true, "2"},
      {R"({"key":"size","operator":"<","value":"1.5e6"})", true, "0123"},  // float reference: tags differ
      {R"({"key":"size","operator":">","value":"1.5e6"})", true, ""},
      {R"({"key":"size","operator":"==","value":"1.5e6"})", true, ""},
      {R"({"key":"size","operator":"<=","value":"1000000"})", true, "03"},
      {R"({"key":"format","operator":"==","value":"zip"})", true, ""},
      {R"({"key":"edition","operator":"==","value":"x"})", false, ""},
      {R"({"key":"Version","operator":"==","value":"9.1.0"})", false, ""},
      {R"({"operator":"==","value":"9.1.0"})", false, ""},
      {R"({"key":"version","value":"9.1.0"})", false, ""},
      {R"({"key":"version","operator":"==","value":7})", false, ""},
  };
  for (const PolicyCase& c : cases) {
    value v = value::from_string<char>(c.json, 0);
    // A typing error in a row must stop here; otherwise it could pass for a filter that is rightly
    // invalid.
    ASSERT_TRUE(v.is_object()) << c.json;
    Manifest::AppPolicy::Update::Filter policyFilter(v);
    FilterApp f(policyFilter);
    EXPECT_EQ(f.isValid(), c.valid) << c.json;
    // Filtering does not consult isValid: the row with "%%" and an empty value is invalid yet
    // passes "0123", since every text contains the empty one. Callers have to check isValid
    // themselves before they use the result.
    EXPECT_EQ(Passed(f), c.passed) << c.json;
  }
}

TEST(FilterBase, NewestPackagesAndSelect) {
  std::vector<PackageInfo> list;
  // Two packages share the highest id, 7, to show what happens on a tie. Paths are numbered from
  // the size before the push, p0 to p3, so the ties are p1 and p2.
  for (uint64_t id : {5, 7, 7, 6}) {
    PackageInfo p;
    p.versionId = id;
    p.path = "p" + std::to_string(list.size());
    list.push_back(p);
  }
  // The filter does not search for the highest id; the caller passes it in as the reference, and
  // equality does the rest.
  FilterBase newest(PackageInfoItem::VersionID, ExpressionOperator(ExpressionOperator::Equal), Number(7ULL));
  EXPECT_TRUE(newest.isValid());
  std::vector<PackageInfo> got = newest.Filter(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "p1");
  EXPECT_EQ(got[1].path, "p2");
  // Select returns a pointer into the caller's list, to the first match, so the pointer is good
  // only as long as that list is neither changed nor destroyed.
  EXPECT_EQ(newest.Select(list), &list[1]);
  EXPECT_TRUE(newest.Filter({}).empty());
  EXPECT_EQ(newest.Select({}), nullptr);

  FilterBase none(PackageInfoItem::None, "==", Number(7ULL));
  EXPECT_FALSE(none.IsMatch(list[1]));
  // The cast builds a field value that the filter does not handle; like None, it must end in no
  // match even though the expression itself is fine.
  FilterBase outOfRange(static_cast<PackageInfoItem>(21), "==", Number(7ULL));
  EXPECT_FALSE(outOfRange.IsMatch(list[1]));
  // A filter may hold no expression. It is then invalid and matches nothing, and Set must cope
  // with the null pointer.
  FilterBase empty(std::unique_ptr<ExpressionBase>(), PackageInfoItem::VersionID);
  EXPECT_FALSE(empty.isValid());
  EXPECT_FALSE(empty.IsMatch(list[1]));
  empty.Set(list[1]);  // no expression: nothing happens
}

TEST(FilterBase, CandidatesPerField) {
  PackageInfo p;
  p.severity = 3;
  // Level and interface both hold -1 to show the two conversions side by side: level widens with
  // its sign to 18446744073709551615, interface stops at 32 bits with 4294967295.
  p.level = -1;
  p.legacy = true;
  p.interface = -1;
  p.version = "1.2.7.7";
  p.hash = "ABCDEF";
  p.date = 17;
  p.productFamily = 4;
  // Severity and level are sign-extended into uint64 candidates.
  EXPECT_TRUE(FilterBase(PackageInfoItem::Level, "==", Number(18446744073709551615ULL)).IsMatch(p));
  EXPECT_TRUE(FilterBase(PackageInfoItem::Severity, ">", Number(2ULL)).IsMatch(p));
  // Interface is taken as unsigned 32-bit.
  EXPECT_TRUE(FilterBase(PackageInfoItem::Interface, "==", Number(4294967295ULL)).IsMatch(p));
  EXPECT_TRUE(FilterBase(PackageInfoItem::Legacy, "==", Number(true)).IsMatch(p));
  EXPECT_TRUE(FilterBase(PackageInfoItem::Date, "==", Number(17ULL)).IsMatch(p));
  EXPECT_TRUE(FilterBase(PackageInfoItem::ProductFamily, "<", Number(5ULL)).IsMatch(p));
  // Text and version expressions never match numeric fields.
  EXPECT_FALSE(FilterBase(PackageInfoItem::Date, "==", "17", true).IsMatch(p));
  EXPECT_FALSE(FilterBase(PackageInfoItem::Date, "==", Version(17, 0, 0, 0), 4).IsMatch(p));
  // A version expression on the version text compares parsed versions.
  EXPECT_TRUE(FilterBase(PackageInfoItem::Version, "==", Version(1, 2, 0, 0), 2).IsMatch(p));
  EXPECT_FALSE(FilterBase(PackageInfoItem::Version, "==", Version(1, 2, 0, 0), 4).IsMatch(p));
  EXPECT_TRUE(FilterBase(PackageInfoItem::Hash, "==", "abcdef", false).IsMatch(p));

  // Set takes the reference from a package.
  FilterBase sev(PackageInfoItem::Severity, "==", Number(0ULL));
  sev.Set(p);
  EXPECT_FALSE(sev.IsMatch(p));  // reference int, candidate uint64
  // The undefined version is only a placeholder until Set replaces it with the parsed version text
  // of the package.
  FilterBase ver(PackageInfoItem::Version, "==", Version(), 4);
  ver.Set(p);
  EXPECT_TRUE(ver.IsMatch(p));
  // Same field as above but a text expression, so Set stores the version as plain text: the kind
  // of expression decides the form of the reference.
  FilterBase text(PackageInfoItem::Version, "==", "x", true);
  text.Set(p);
  EXPECT_TRUE(text.IsMatch(p));
  FilterBase hash(PackageInfoItem::Hash, "==", "x", true);
  hash.Set(p);
  EXPECT_TRUE(hash.IsMatch(p));
  FilterBase date(PackageInfoItem::Date, "==", Number(0ULL));
  date.Set(p);
  EXPECT_TRUE(date.IsMatch(p));
}

TEST(FilterPackage, FromJsonObjects) {
  // Unlike the policy form, text here ignores case unless case_sensitive is the boolean true. In
  // the second row the package of exactly 1000000 bytes drops out because ">" is strict, leaving 1
  // and 2. The os_names row is invalid but passes everything, as the packages have no os_names and
  // so equal the empty reference.
  const struct {
    const char* json;
    bool valid;
    const char* passed;
  } cases[] = {
      {R"({"key":"size","operator":">","value":1000})", true, "0123"},  // value reads as "" -> uint64 0
      {R"({"key":"size","operator":">","value":"1000000"})", true, "12"},
      {R"({"key":"version_id","operator":"<","value":"1000"})", true, "2"},
      {R"({"key":"display_name","operator":"==","value":"antivirus"})", true, "2"},  // not case-sensitive
      {R"({"key":"display_name","operator":"==","value":"antivirus","case_sensitive":false})", true, "2"},
      {R"({"key":"display_name","operator":"==","value":"antivirus","case_sensitive":true})", true, ""},
      {R"({"key":"display_name","operator":"==","value":"Antivirus","case_sensitive":1})", true, "2"},
      {R"({"key":"os_names","operator":"==","value":""})", false, "0123"},
      {R"({"key":"language","operator":"==","value":"en_US"})", true, "02"},
      {R"({"key":"size","operator":">"})", false, ""},
      {R"({"key":"unknown","operator":"==","value":"1"})", false, ""},
      {R"({"key":5,"operator":"==","value":"1"})", false, ""},
  };
  for (const auto& c : cases) {
    value v = value::from_string<char>(c.json, 0);
    ASSERT_TRUE(v.is_object()) << c.json;
    FilterPackage f(v);
    EXPECT_EQ(f.isValid(), c.valid) << c.json;
    EXPECT_EQ(Passed(f), c.passed) << c.json;
  }
  // The key can be mapped to its field without building a filter; the two keys checked here occur
  // in no row above.
  EXPECT_EQ(FilterPackage::getInfoItem(
                value::from_string<char>(R"({"key":"interface","operator":"==","value":"1"})", 0)),
            PackageInfoItem::Interface);
  EXPECT_EQ(FilterPackage::getInfoItem(
                value::from_string<char>(R"({"key":"eula_tag","operator":"==","value":"1"})", 0)),
            PackageInfoItem::EulaTag);
}

// A regular expression the matcher refuses (look-ahead here, nested as in a
// pattern that stalls a backtracking engine) makes the filter invalid, with
// one warning naming the filter; valid filters and other invalid ones log
// nothing.
TEST(FilterApp, RefusedPatternWarnsOnceNamingTheFilter) {
  std::string lookAhead = ".*";
  // Each level adds 10 characters around the previous pattern, so the first gives (?:(?=.*).)* and
  // the last is 2 + 22 * 10 = 222 characters long.
  for (int level = 0; level < 22; ++level) lookAhead = "(?:(?=" + lookAhead + ").)*";
  // Builds the filter object as JSON text. Only the pattern is escaped; key and operator go in as
  // they are and must not contain quotes or backslashes.
  auto json = [](const std::string& key, const std::string& op, const std::string& pattern) {
    std::string escaped;
    for (char c : pattern) {
      // Without the extra backslash the JSON parser would consume the one in the pattern: 10\.(
      // has to be written as 10\\.( to arrive unchanged.
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    return "{\"key\":\"" + key + "\",\"operator\":\"" + op + "\",\"value\":\"" + escaped + "\"}";
  };
  const struct {
    std::string json;
    const char* warning;  // the expected line, "" for none
  } cases[] = {
      {json("version", "re", lookAhead),
       "Filter version: the regular expression does not compile (invalid perl operator: (?=), the filter is "
       "not valid\n"},
      {json("path", "re", "(mac)/\\1"),
       "Filter path: the regular expression does not compile (invalid escape sequence: \\1), the filter is not "
       "valid\n"},
      {json("display_name", "re", "(?i)security"),
       "Filter display_name: the regular expression does not compile (unsupported group form: (?i), the "
       "filter is not valid\n"},
      {json("version", "re", "10\\.("),
       "Filter version: the regular expression does not compile (missing ): 10\\.(), the filter is not "
       "valid\n"},
      {json("version", "re", "10\\..*"), ""},
      {json("version", "%%", "(?="), ""},
      {json("edition", "re", "(?="), ""},  // no expression: not valid, nothing to say about a pattern
  };
  for (const auto& c : cases) {
    value v = value::from_string<char>(c.json.c_str(), 0);
    ASSERT_TRUE(v.is_object()) << c.json;
    // A new logger for each row keeps the line count below free of warnings from earlier rows.
    CaptureLogger log;
    Manifest::AppPolicy::Update::Filter policyFilter(v);
    FilterApp app(policyFilter, &log);
    // Both kinds of filter are built from the same object, so they have to refuse the same
    // patterns with the same words.
    FilterPackage package(v, &log);
    const bool refused = c.warning[0] != '\0';
    if (refused) {
      EXPECT_FALSE(app.isValid()) << c.json;
      EXPECT_FALSE(package.isValid()) << c.json;
      // A refused pattern lets nothing through, unlike the invalid filter with an empty text,
      // which still passes packages.
      EXPECT_TRUE(app.Filter(Packages()).empty()) << c.json;
    }
    // Read only after isValid and Filter have run, so a warning repeated by either of them would
    // raise the count.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), refused ? 2u : 0u) << c.json;  // one from each filter
    // The pair holds the number 3 and the complete message, including the final newline; any
    // change of wording in the filter or in the pattern error shows up here.
    for (const auto& line : lines) EXPECT_EQ(line, std::make_pair(3, std::string(c.warning))) << c.json;
  }
  // The logger is optional: without one, the filter works the same. The pattern matches 10.0.1 and
  // 10.2.0, entries 0 and 3.
  EXPECT_EQ(Passed(FilterApp(Manifest::AppPolicy::Update::Filter(
                value::from_string<char>(json("version", "re", "10\\..*").c_str(), 0)))),
            "03");
}
