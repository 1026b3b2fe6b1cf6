// PackageSelector: the golden selection and its log, defaults, references, bad documents.
#include <gtest/gtest.h>

#include <string>

#include "capture_logger.h"
#include "testsupport/testsupport.h"
#include "repository/package_selector.h"
#include "repository/selector_operators.h"

using namespace Repository;

namespace {

// The "reference" numbers are zero-based indexes into the top-level "info" array. For an x64
// machine the first two Platform alternatives both match and the arm one does not, so element 4 is
// never selected. The defaults include OsBits, which the test machine already sets, and one value
// of each JSON type that needs its own text form.
const char* kMetadata = R"({
 "configuration": {"ipaddress": "10.0.0.1", "version": "2.1", "content": 42,
   "defaults": {"OsBits": "32", "Ratio": 0.5, "Obj": {"a": 1}, "Flag": true, "Nothing": null, "Num": -3}},
 "switch": {"conditionID": "Platform", "alternatives": [
    {"condition": {"operatorID": "=", "operands": ["x64"]},
     "info": {"severity": 5, "reference": [2]},
     "switch": {"conditionID": "Language", "alternatives": [
         {"condition": {"operatorID": "=", "operands": ["de_DE"]}, "info": {"severity": 1, "reference": [3, 0]}}],
       "otherwise": {"info": {"severity": 0, "reference": [1]}}}},
    {"condition": {"operatorID": "in", "operands": ["x86", "x64"]}, "info": {"severity": 1, "reference": [2]}},
    {"condition": {"operatorID": "=", "operands": ["arm"]}, "info": {"severity": 9, "reference": [4]}}]},
 "info": [
   {"Version": "1.0.0", "Language": "de_DE", "Path": "p0", "VersionID": 100},
   {"Version": "1.1.0", "Language": "en_US", "Path": "p1", "VersionID": 110},
   {"Version": "2.0.0", "Language": "", "Path": "p2", "VersionID": 200},
   {"Version": "3.0.0", "Language": "de_DE", "Path": "p3", "VersionID": 300},
   {"Version": "4.0.0", "Language": "", "Path": "p4", "VersionID": 400}]
})";

// Builds the x64, 64-bit machine that the golden document is written for; the language is the one
// fact that varies between calls.
Condition MachineCondition(const char* language, ILoggable* logger) {
  Condition c(logger);
  c.SetPlatform("x64");
  c.SetOsBits("64");
  c.SetLanguage(language);
  return c;
}

// Joins path and severity in result order, so a single string comparison covers selection, order,
// duplicates and severity.
std::string Summary(const std::vector<PackageInfo>& v) {
  std::string s;
  for (const auto& p : v) s += p.path + "/" + std::to_string(p.severity) + " ";
  return s;
}

}  // namespace

// Pins the result and the complete log, so changing the wording or order of any message on this
// path breaks the test. The tree is walked depth first: a node's own info is added before its
// nested switch is entered.
TEST(PackageSelector, GoldenSelectionAndLog) {
  CaptureLogger log;
  // The "de-de" spelling must be normalised to de_DE, the operand in the tree, for p0 and p3 to be
  // selected.
  Condition cond = MachineCondition("de-de", &log);
  // Drops anything written while the facts were set, so the expected text below starts with the
  // selector.
  log.clear();
  PackageSelector sel(kMetadata, &log);
  EXPECT_EQ(sel.GetRepositoryIpAddress(), "10.0.0.1");
  EXPECT_EQ(sel.GetRepositoryVersion(), "2.1");
  EXPECT_EQ(sel.GetContentVersion(), 42u);
  std::vector<PackageInfo> got = sel.GetPackages(cond);
  // Ordered by reference, then severity; element 2 once per severity.
  EXPECT_EQ(Summary(got), "p0/1 p2/1 p2/5 p3/1 ");
  ASSERT_EQ(got.size(), 4u);
  // Index 1 is p2 at severity 1; its VersionID of 200 shows that reference 2 picked the third
  // record.
  EXPECT_EQ(got[1].versionId, 200u);
  // OsBits has no "adding" line because the machine already has that fact. Info nodes are logged
  // in tree order, 2, 3, 0, 2, while the "Added package info" lines follow the sorted result. The
  // alternatives after a match are still evaluated, which is why Platform appears three times.
  EXPECT_EQ(log.text(),
            "2 Repository IP address: 10.0.0.1\n"
            "2 Repository version: 2.1\n"
            "2 Content version: 42\n"
            "2 PackageCondition: adding key = Ratio, value = {\"Ratio\":0.500000}\n"
            "2 Adding default value to package condition, key = Ratio, value = {\"Ratio\":0.500000}\n"
            "2 PackageCondition: adding key = Obj, value = \n"
            "2 Adding default value to package condition, key = Obj, value = \n"
            "2 PackageCondition: adding key = Flag, value = {\"Flag\":true}\n"
            "2 Adding default value to package condition, key = Flag, value = {\"Flag\":true}\n"
            "2 PackageCondition: adding key = Nothing, value = {\"Nothing\":null}\n"
            "2 Adding default value to package condition, key = Nothing, value = {\"Nothing\":null}\n"
            "2 PackageCondition: adding key = Num, value = {\"Num\":-3}\n"
            "2 Adding default value to package condition, key = Num, value = {\"Num\":-3}\n"
            "2 Switch node: conditionID = Platform\n"
            "2 Alternative node: condition for conditionID = Platform evaluated as 1\n"
            "2 Info node: adding result, reference = 2, severity = 5\n"
            "2 Switch node: conditionID = Language\n"
            "2 Alternative node: condition for conditionID = Language evaluated as 1\n"
            "2 Info node: adding result, reference = 3, severity = 1\n"
            "2 Info node: adding result, reference = 0, severity = 1\n"
            "2 Switch node: leaf node reached\n"
            "2 Alternative node: condition for conditionID = Platform evaluated as 1\n"
            "2 Info node: adding result, reference = 2, severity = 1\n"
            "2 Switch node: leaf node reached\n"
            "2 Alternative node: condition for conditionID = Platform evaluated as 0\n"
            "2 Added package info: version = 1.0.0, language = de_DE, path = p0\n"
            "2 Added package info: version = 2.0.0, language = , path = p2\n"
            "2 Added package info: version = 2.0.0, language = , path = p2\n"
            "2 Added package info: version = 3.0.0, language = de_DE, path = p3\n");
  // The caller's condition is unchanged: the defaults went to the copy.
  EXPECT_FALSE(cond.Has("Ratio"));
  // The document's default of 32 must not have replaced the caller's 64.
  EXPECT_EQ(JsonText(cond.Get("OsBits")["OsBits"], ""), "64");

  // Another language walks the otherwise branch of the inner node.
  log.clear();
  // The condition has no logger here, yet the log is checked below: the selector writes to the
  // logger it was given itself. For fr_FR the inner de_DE alternative fails, so "otherwise" adds
  // element 1 with severity 0.
  got = sel.GetPackages(MachineCondition("fr_FR", nullptr));
  EXPECT_EQ(Summary(got), "p1/0 p2/1 p2/5 ");
  EXPECT_NE(log.text().find("3 Switch node: parsing otherwise node for conditionID = Language\n"
                            "2 Alternative node: condition for conditionID = Language evaluated as 1\n"
                            "2 Info node: adding result, reference = 1, severity = 0\n"
                            "2 Switch node: leaf node reached\n"),
            std::string::npos)
      << log.text();

  // Without a logger the selection is the same and nothing is written.
  PackageSelector quiet(std::string(kMetadata), nullptr);
  EXPECT_EQ(Summary(quiet.GetPackages(MachineCondition("de_DE", nullptr))), "p0/1 p2/1 p2/5 p3/1 ");
}

TEST(PackageSelector, OtherwiseAndMissingKeys) {
  // The missing key "Nope" makes even "!=" false, so absence does not count as being different.
  // The second alternative has no condition and is taken, giving b/2, and "otherwise" is then
  // skipped.
  const char* doc = R"({"switch": {"conditionID": "Nope", "alternatives": [
      {"condition": {"operatorID": "!=", "operands": ["x"]}, "info": {"reference": [0]}},
      {"info": {"severity": 2, "reference": [1]}}],
    "otherwise": {"info": {"reference": [2]}}},
   "info": [{"Path": "a"}, {"Path": "b"}, {"Path": "c"}]})";
  // A key the condition lacks: conditioned alternatives fail, the bare one is taken.
  EXPECT_EQ(Summary(PackageSelector(doc, nullptr).GetPackages(PackageCondition())), "b/2 ");

  // Here "otherwise" carries a condition of its own, which must hold too: "y" selects b and "z"
  // selects nothing. The info node has no severity, which reads as 0.
  const char* other = R"({"switch": {"conditionID": "K", "alternatives": [
      {"condition": {"operatorID": "=", "operands": ["x"]}, "info": {"reference": [0]}}],
    "otherwise": {"condition": {"operatorID": "=", "operands": ["y"]}, "info": {"reference": [1]}}},
   "info": [{"Path": "a"}, {"Path": "b"}]})";
  PackageCondition c;
  // A fact's value is JSON text for an object that repeats the key, the same form the defaults
  // take in the log.
  c.Add("K", "{\"K\":\"y\"}");
  EXPECT_EQ(Summary(PackageSelector(other, nullptr).GetPackages(c)), "b/0 ");
  // Adding an existing key replaces its value; "y" would still select b otherwise.
  c.Add("K", "{\"K\":\"z\"}");
  CaptureLogger log;
  EXPECT_EQ(Summary(PackageSelector(other, &log).GetPackages(c)), "");
  EXPECT_NE(log.text().find("3 Switch node: parsing otherwise node for conditionID = K\n"
                            "2 Alternative node: condition for conditionID = K evaluated as 0\n"),
            std::string::npos);
  // A fact stored as text that is no JSON reads as missing.
  c.Add("K", "not json");
  EXPECT_EQ(Summary(PackageSelector(other, nullptr).GetPackages(c)), "");
}

TEST(PackageSelector, ReferencesAndRecordFields) {
  // With no conditionID and no conditions, all four alternatives are taken. The first gives 3, 0
  // and 2 at severity 5: the repeated 3 counts once, and -1 and 4 fall outside the four records.
  // The second adds 3 at severity 1. The third gives nothing because its reference is not an
  // array. The records then mix wrong types and extreme values to pin how each field is read.
  const char* doc = R"({"switch": {"alternatives": [
      {"info": {"severity": 5, "reference": [3, 0, 3, -1, 4, 2]}},
      {"info": {"severity": 1, "reference": [3]}},
      {"info": {"severity": 7, "reference": 1}},
      {"info": {"severity": 4294967298, "reference": [true, "x"]}}]},
   "info": [
     {"Date": -1, "Size": 1.5e9, "Level": "3", "Legacy": 1, "VersionID": true, "ProductFamily": 12,
      "Interface": 4294967297, "Hash": 5, "Path": "p0", "Eula": "e", "EulaTag": "t", "Version": "1.2",
      "Changelog": "c", "DisplayName": "D", "OSType": "mac", "OSNames": "n", "Language": "de_DE",
      "Description": "desc", "SoftwareFamily": "sf"},
     {"Path": "p1", "Level": -2, "Legacy": 0.0},
     {"Path": "p2", "Legacy": false},
     {"Path": "p3", "Size": 9007199254740993}]})";
  std::vector<PackageInfo> got = PackageSelector(doc, nullptr).GetPackages(PackageCondition());
  // [true, "x"] read as 1 and 0 with severity 2 (low 32 bits of 4294967298).
  EXPECT_EQ(Summary(got), "p0/2 p0/5 p1/2 p2/5 p3/1 p3/5 ");
  const PackageInfo& p = got[0];
  // -1 wraps to 2^64 - 1, as an unsigned conversion does.
  EXPECT_EQ(p.date, 18446744073709551615ULL);
  // Size is 1.5e9 in the document; a floating-point number is not taken for an integer field, even
  // when it is whole.
  EXPECT_EQ(p.size, 0u);
  // The text "3" is not converted, so the level stays 0.
  EXPECT_EQ(p.level, 0);
  // Legacy accepts numbers as flags: 1 is true, and the 0.0 of p1 is checked as false below.
  EXPECT_TRUE(p.legacy);
  EXPECT_EQ(p.versionId, 1u);
  EXPECT_EQ(p.productFamily, 12u);
  // Only the low 32 bits are kept: 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(p.interface, 1);
  // A number in a text field gives an empty string and is not printed into it.
  EXPECT_EQ(p.hash, "");
  // Joining ten distinct texts checks ten fields at once; swapping any two would change the
  // string.
  EXPECT_EQ(p.eula + p.eulaTag + p.version + p.changelog + p.displayName + p.osType + p.osNames + p.language +
                p.description + p.softwareFamily,
            "et1.2cDmacnde_DEdescsf");
  EXPECT_EQ(got[2].level, -2);
  EXPECT_FALSE(got[2].legacy);
  // 2^53 + 1 has no exact double, so this fails if integers ever pass through floating point while
  // being read.
  EXPECT_EQ(got[4].size, 9007199254740993ULL);

  // No "info" array: nothing, whatever the tree selects.
  EXPECT_TRUE(
      PackageSelector(R"({"switch": {"alternatives": [{"info": {"reference": [0]}}]}, "info": {"0": {}}})",
                      nullptr)
          .GetPackages(PackageCondition())
          .empty());
}

TEST(PackageSelector, DefaultsDoNotReplaceFacts) {
  // The outer switch tests OsBits and the nested one, reached through "otherwise", tests Extra.
  // One document thus shows a fact winning, a default filling a gap, and a default used deeper in
  // the tree.
  const char* doc = R"({"configuration": {"defaults": {"OsBits": "32", "Extra": "e"}},
   "switch": {"conditionID": "OsBits", "alternatives": [
     {"condition": {"operatorID": "=", "operands": ["64"]}, "info": {"reference": [0]}},
     {"condition": {"operatorID": "=", "operands": ["32"]}, "info": {"reference": [1]}}],
    "otherwise": {"switch": {"conditionID": "Extra", "alternatives": [
      {"condition": {"operatorID": "=", "operands": ["e"]}, "info": {"reference": [2]}}]}}},
   "info": [{"Path": "64"}, {"Path": "32"}, {"Path": "extra"}]})";
  // One selector serves all the conditions in turn, so facts and defaults from one call must not
  // carry over into the next.
  PackageSelector sel(doc, nullptr);
  PackageCondition has64;
  has64.SetOsBits("64");
  EXPECT_EQ(Summary(sel.GetPackages(has64)), "64/0 ");
  EXPECT_EQ(Summary(sel.GetPackages(PackageCondition())), "32/0 ");
  // 16 matches neither alternative, so "otherwise" leads to the Extra switch, and the default "e"
  // selects the third record.
  PackageCondition other;
  other.SetOsBits("16");
  EXPECT_EQ(Summary(sel.GetPackages(other)), "extra/0 ");
  // A floating-point default reads back as a floating-point fact.
  const char* ratio = R"({"configuration": {"defaults": {"Ratio": 0.5}},
   "switch": {"conditionID": "Ratio", "alternatives": [
     {"condition": {"operatorID": "=", "operands": [0.5]}, "info": {"reference": [0]}}]},
   "info": [{"Path": "half"}]})";
  // The default is stored as text with six decimals, so 0.5 must survive printing and parsing
  // again to match the operand.
  EXPECT_EQ(Summary(PackageSelector(ratio, nullptr).GetPackages(PackageCondition())), "half/0 ");
  // A key present with an undefined value keeps the default out.
  PackageCondition bad;
  // "garbage" is no JSON, so both facts are present but unreadable. Had presence not counted, the
  // default 32 would have selected the second record.
  bad.Add("OsBits", "garbage");
  bad.Add("Extra", "garbage");
  EXPECT_EQ(Summary(sel.GetPackages(bad)), "");
}

TEST(PackageSelector, ArrayDefaultsBecomeArrayFacts) {
  // The operand of "in" is an array of conditions that are tested against the elements of the
  // fact. The default holds both "mac" and "server" and so satisfies the two conditions; its
  // object and null elements match neither and do no harm.
  const char* doc = R"({"configuration": {"defaults": {"OS": ["mac", "server", {"k": [1, 2.5]}, null]}},
   "switch": {"conditionID": "OS", "alternatives": [
     {"condition": {"operatorID": "in", "operands": [[{"condition": {"operatorID": "=", "operands": ["mac"]}},
                                                        {"condition": {"operatorID": "=", "operands": ["server"]}}]]},
      "info": {"reference": [0]}}]},
   "info": [{"Path": "server"}]})";
  CaptureLogger log;
  PackageSelector sel(doc, &log);
  EXPECT_EQ(Summary(sel.GetPackages(PackageCondition(&log))), "server/0 ");
  PackageCondition client;
  // "mac" alone is not enough: nothing in this fact equals "server", so the alternative fails. The
  // result also shows that the OS fact kept the default out, which would have matched.
  client.SetOS("mac", "client", nullptr, nullptr);
  EXPECT_EQ(Summary(sel.GetPackages(client)), "");

  // The default's text as logged must be the same JSON for an independent parser.
  std::string text;
  // The text stays empty if no line has the prefix, and the assertion after the loop then stops
  // the test before the external reader runs.
  for (const auto& l : log.lines()) {
    const std::string prefix = "Adding default value to package condition, key = OS, value = ";
    if (l.second.rfind(prefix, 0) == 0) text = l.second.substr(prefix.size());
  }
  ASSERT_FALSE(text.empty());
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("d.json"), text));
  // A separate Python reader parses the logged text and prints it in compact form, so the
  // comparison does not depend on the selector's own parser or on spacing.
  std::string out = testsupport::RunOrFail(testsupport::PythonTool("repository/tools/json_reader.py") +
                                           " compact " + testsupport::ShellQuote(dir.file("d.json")));
  EXPECT_EQ(out, "{\"OS\":[\"mac\",\"server\",{\"k\":[1,2.5]},null]}\n");
  // A default-constructed value, which holds no array, gives the text of an empty array and not an
  // empty string.
  EXPECT_EQ(sel.GetArrayAsString(tavrinjson::value()), "[]");
}

TEST(PackageSelector, MalformedDocuments) {
  // The rows put a wrong type at each level in turn: the whole document, the switch, the
  // alternatives, single alternatives and the configuration. Where an "info" record is supplied,
  // the empty result must come from the tree and not from a lack of packages.
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      "{\"switch\": 5, \"info\": [{}]}",
      "{\"switch\": {\"alternatives\": {\"a\": {\"info\": {\"reference\": [0]}}}}, \"info\": [{}]}",
      "{\"switch\": {\"alternatives\": [5, null, \"x\", {\"info\": 3, \"switch\": []}]}}",
      "{\"configuration\": [1], \"switch\": null}",
      "{\"configuration\": {\"ipaddress\": 7, \"version\": [], \"content\": \"9\"}}"};
  for (const char* doc : bad) {
    CaptureLogger log;
    PackageSelector sel(doc, &log);
    EXPECT_TRUE(sel.GetPackages(PackageCondition()).empty()) << doc;
    // Text is not converted to a number, so the "9" in the last row also reads as 0.
    EXPECT_EQ(sel.GetContentVersion(), 0u);
  }
  CaptureLogger log;
  PackageSelector sel("{broken", &log);
  EXPECT_TRUE(sel.GetPackages(PackageCondition(&log)).empty());
  // A document that does not parse acts like an empty one: the three settings are still logged,
  // with empty or zero values, and the absent switch is treated as a leaf.
  EXPECT_EQ(log.text(),
            "2 Repository IP address: \n"
            "2 Repository version: \n"
            "2 Content version: 0\n"
            "2 Switch node: leaf node reached\n");
  // A JSON true reads as 1 in a numeric setting, as it does for VersionID in the records.
  EXPECT_EQ(PackageSelector("{\"configuration\": {\"content\": true}}", nullptr).GetContentVersion(), 1u);
}

// Switch nodes nested beyond the bound give an empty selection and a warning
// instead of unbounded recursion.
TEST(PackageSelector, DeepSwitchTreeIsRefused) {
  // Builds the tree from the inside out, so depth equals the number of nested switches. References
  // alternate between 0 and 1, and no alternative has a condition, so the walk goes all the way
  // down even though no fact "A" exists.
  auto nested = [](unsigned depth) {
    std::string node = "null";
    for (unsigned i = 0; i < depth; ++i) {
      node = "{\"conditionID\":\"A\",\"alternatives\":[{\"info\":{\"reference\":[" + std::to_string(i % 2) +
             "]},\"switch\":" + node + "}]}";
    }
    return "{\"switch\":" + node + ",\"info\":[{\"Path\":\"a\"},{\"Path\":\"b\"}]}";
  };
  CaptureLogger log;
  // Exactly the permitted depth still works. Its 64 info nodes repeat two references at severity
  // 0, and equal pairs of reference and severity collapse into one result each.
  PackageSelector ok(nested(PackageSelector::kMaxSwitchDepth), nullptr);
  EXPECT_EQ(Summary(ok.GetPackages(PackageCondition())), "a/0 b/0 ");
  PackageSelector deep(nested(150), &log);
  // The outer levels had already matched by the time the bound was passed, but those results are
  // discarded: a partial selection is never returned.
  EXPECT_TRUE(deep.GetPackages(PackageCondition()).empty());
  auto lines = log.lines();
  // back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(lines.empty());
  // The warning must be the last line, so no package is reported as added after it.
  EXPECT_EQ(lines.back(),
            std::make_pair(3, std::string("Switch node: nesting deeper than 64 levels, no package "
                                          "selected\n")));
}

// An alternative whose condition nests array tests past the bound is not
// taken, whatever its operators, and says so once.
TEST(PackageSelector, ConditionPastTheNestingBoundIsFalseWithOneWarning) {
  // Six levels more than the 64 named in the warning.
  const int depth = 70;
  // The two strings grow in step: each pass wraps the fact in one more array and the condition in
  // one more array test. The innermost test, 1 = 1, is true, so nothing but the nesting can make
  // the whole condition fail.
  std::string fact = "1", cond = "{\"operatorID\":\"=\",\"operands\":[1]}";
  for (int i = 0; i < depth; ++i) {
    fact = "[" + fact + "]";
    // The last pass writes the outermost operator, and it is "notin". If passing the bound merely
    // made the inner test false, "notin" would turn that into true and select the package; the
    // whole condition has to be false instead.
    cond = std::string("{\"operatorID\":\"") + (i + 1 == depth ? "notin" : "in") +
           "\",\"operands\":[[{\"condition\":" + cond + "}]]}";
  }
  const std::string metadata = "{\"switch\":{\"conditionID\":\"Deep\",\"alternatives\":[{\"condition\":" +
                               cond + ",\"info\":{\"reference\":[0]}}]},\"info\":[{\"Path\":\"deep\"}]}";
  CaptureLogger log;
  PackageCondition condition(&log);
  condition.Add("Deep", ("{\"Deep\":" + fact + "}").c_str());
  PackageSelector selector(metadata, &log);
  EXPECT_EQ(Summary(selector.GetPackages(condition)), "");
  int warnings = 0;
  for (const auto& line : log.lines()) {
    // Other log lines are skipped, so the count covers the nesting warnings alone.
    if (line.second.find("deeper than") == std::string::npos) continue;
    ++warnings;
    EXPECT_EQ(line, std::make_pair(3, std::string("Alternative node: condition for conditionID = Deep nests "
                                                  "array tests deeper than 64 levels, the test is false\n")));
  }
  // One warning for the whole condition, not one for each level that unwinds.
  EXPECT_EQ(warnings, 1);
  // The alternative is also reported as 0 in the ordinary evaluation line, so the log agrees with
  // the empty selection.
  EXPECT_NE(log.text().find("conditionID = Deep evaluated as 0"), std::string::npos);
}
