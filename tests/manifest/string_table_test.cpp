// Manifest string tables: lookups, the version marker, comparison and lifetime.
#include <gtest/gtest.h>

#include <memory>

#include "manifest/string_table.h"
#include "manifest_testing.h"

using manifest_testing::Json;

namespace {

// Checks the string tables of a manifest, which map a language to its keys and texts. Builders
// wrap a section in a versioned JSON document; the tests then look up languages and keys, compare
// single tables and whole sets, and confirm that a table built from another survives it. Odd input
// such as null languages or numeric texts is expected to read as empty, not to fail.
Manifest::StringTable Tables(const std::string& section, const std::string& version = "2") {
  return Manifest::StringTable(
      Json("{\"policy\": {\"version\": " + version + "}, \"string_table\": " + section + "}"));
}

// The argument becomes the "value" member of a single language "l". The returned table is used
// after the StringTable it came from is destroyed.
Manifest::StringTable::Table One(const std::string& value) {
  return Tables("{\"l\": {\"value\": " + value + "}}").getStringTable("l");
}

TEST(StringTableTest, Lookups) {
  Manifest::StringTable t = Tables(R"({
    "eo-eo": {"value": {"IDS_UVO_INFO_KEY_0": "Server", "n": 5, "o": {}, "z": null,
                        "u": "\u00e9t\u00e9"}},
    "de-de": {"value": {}},
    "null-lang": null, "num-lang": 5})");
  // Languages keep document order, and one is listed even when its entry is null or a number; such
  // an entry just has no keys.
  EXPECT_EQ(t.getLanguages(), (std::vector<std::string>{"eo-eo", "de-de", "null-lang", "num-lang"}));
  EXPECT_TRUE(t.hasLanguage("eo-eo"));
  EXPECT_TRUE(t.hasLanguage("null-lang"));
  EXPECT_TRUE(t.hasLanguage("num-lang"));
  EXPECT_FALSE(t.hasLanguage("fr-fr"));
  EXPECT_TRUE(t.getStringTable("null-lang").getKeys().empty());
  EXPECT_TRUE(t.getStringTable("num-lang").getKeys().empty());
  EXPECT_EQ(t.getKeys("eo-eo"), (std::vector<std::string>{"IDS_UVO_INFO_KEY_0", "n", "o", "z", "u"}));
  EXPECT_EQ(t.getStringValue("eo-eo", "IDS_UVO_INFO_KEY_0"), "Server");
  EXPECT_EQ(t.getStringValue("eo-eo", "u"), "\xc3\xa9t\xc3\xa9");
  // A number, object or null reads as an empty text, just like an absent key. Only hasKey tells
  // them apart, as the checks on "z" and "absent" show.
  for (const char* key : {"n", "o", "z", "absent"}) {
    EXPECT_EQ(t.getStringValue("eo-eo", key), "") << key;
  }
  Manifest::StringTable::Table eo = t.getStringTable("eo-eo");
  EXPECT_TRUE(eo.hasKey("z"));
  EXPECT_TRUE(eo.hasKey("n"));
  EXPECT_FALSE(eo.hasKey("absent"));
}

TEST(StringTableTest, WrongVersionHasNoLanguages) {
  // These are pasted in as raw JSON, so the second is the string "2" and the third a
  // floating-point number; neither passes for the integer 2.
  for (const char* version : {"3", "\"2\"", "2.0"}) {
    Manifest::StringTable t = Tables(R"({"eo-eo": {"value": {"a": "x"}}})", version);
    EXPECT_TRUE(t.getLanguages().empty()) << version;
    EXPECT_FALSE(t.hasLanguage("eo-eo"));
    EXPECT_TRUE(t.getKeys("eo-eo").empty());
  }
  EXPECT_TRUE(Manifest::StringTable(tavrinjson::value()).getLanguages().empty());
}

TEST(StringTableTest, TableComparison) {
  // Key order matters, so the same pairs in another order are unequal. Values compare as texts: 1,
  // true and "" all read as empty and so match, while a null table equals an empty one.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"a": "x", "b": "y"})", R"({"a": "x", "b": "y"})", true},
      {R"({"a": "x", "b": "y"})", R"({"b": "y", "a": "x"})", false},
      {R"({"a": "x"})", R"({"a": "y"})", false},
      {R"({"a": "x"})", R"({"a": "x", "b": "y"})", false},
      {R"({"k": 1})", R"({"k": ""})", true},
      {R"({"k": true})", R"({"k": 1})", true},
      {"{}", "null", true},
      {R"({"a\u0000b": "x"})", R"({"a": "x"})", true},  // names end at a zero unit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(One(c.a) == One(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(One(c.b) == One(c.a), c.equal) << c.b << " vs " << c.a;
  }
  // No "value" member at all equals an empty one.
  EXPECT_TRUE(Tables(R"({"l": {}})").getStringTable("l") == One("{}"));
}

TEST(StringTableTest, StringTableComparison) {
  // Languages are compared in order, with their tables. A language without "value" equals one with
  // an empty "value", but it still counts: an extra "y" makes the sets differ. A section of 5
  // equals {}.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"x": {"value": {"k": "1"}}, "y": {"value": {}}})", R"({"x": {"value": {"k": "1"}}, "y": {}})",
       true},
      {R"({"x": {"value": {"k": "1"}}, "y": {"value": {}}})",
       R"({"y": {"value": {}}, "x": {"value": {"k": "1"}}})", false},
      {R"({"x": {"value": {"k": "1"}}})", R"({"x": {"value": {"k": "2"}}})", false},
      {R"({"x": {}})", R"({"x": {}, "y": {}})", false},
      {"{}", "5", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tables(c.a) == Tables(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(Tables(c.b) == Tables(c.a), c.equal) << c.b << " vs " << c.a;
  }
  // Without a section, or with a wrong version, both sides are empty and equal.
  EXPECT_TRUE(Manifest::StringTable(Json("{}")) == Tables(R"({"x": {}})", "3"));
}

TEST(UvoStringTableTest, OutlivesItsSources) {
  // Declared outside the block so that t and eo are destroyed before the checks below read from
  // it.
  std::unique_ptr<Manifest::UvoStringTable> uvo;
  {
    Manifest::StringTable t = Tables(R"({"eo-eo": {"value": {
        "IDS_UVO_INFO_KEY_0": "Server", "IDS_UVO_INFO_VALUE_0": "mgmt.example.test"}}})");
    Manifest::StringTable::Table eo = t.getStringTable("eo-eo");
    uvo.reset(new Manifest::UvoStringTable(eo));
  }
  EXPECT_TRUE(uvo->hasKey(Manifest::UvoStringTable::scServerKey));
  EXPECT_EQ(uvo->getStringValue(Manifest::UvoStringTable::scServerValue), "mgmt.example.test");
  EXPECT_FALSE(uvo->hasKey(Manifest::UvoStringTable::scCompanyKey));
  EXPECT_EQ(uvo->getKeys().size(), 2u);
  EXPECT_EQ(Manifest::UvoStringTable::scProductConfValue, "IDS_UVO_BUNDLE_VALUE_4");
}

}  // namespace
