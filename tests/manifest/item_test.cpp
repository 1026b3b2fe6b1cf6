// Manifest items: typed readers, missing keys, nested items, folder readers, resource names.
#include <gtest/gtest.h>

#include <sstream>

#include "manifest/item.h"
#include "manifest/reader.h"
#include "manifest_testing.h"
#include "testsupport/testsupport.h"

using manifest_testing::CaptureLogger;
using manifest_testing::Json;

namespace {

// A nested item that records how it was reached.
class Probe : public Manifest::Item {
 public:
  using Manifest::Item::Item;
  // The false result lets NestedItemIsLoadedOrCleared show that a nested item's own failure does
  // not make the outer parse fail.
  bool load(const tavrinjson::value& v) override {
    ++loads;
    loadedNull = v.is_null();
    return false;
  }
  // Leaves loads and loadedNull alone, so the two counters tell a cleared item from a loaded one.
  void clear() override { ++clears; }
  void print(std::ostream&, unsigned) const override {}
  int loads = 0;
  int clears = 0;
  bool loadedNull = false;
};

tavrinjson::string Key(const char* k) { return tavrinjson::string(k, 0xFFFFFFFF); }

class ItemTest : public ::testing::Test {
 protected:
  // Must stay the first member: m_reader and m_item are constructed from it, and members are built
  // in declaration order and destroyed in reverse.
  CaptureLogger m_log;
  Manifest::DirReader m_reader{m_log, "/nonexistent"};
  Probe m_item{m_reader, m_log};
};

TEST_F(ItemTest, TypedDebugLineForEveryKindOfValue) {
  struct Case {
    const char* json;
    const char* line;
  } cases[] = {
      {R"({"k": null})", "'k': null"},    {R"({"k": true})", "'k': true"},
      {R"({"k": false})", "'k': false"},  {R"({"k": -17})", "'k': -17"},
      {R"({"k": 4294967297})", "'k': 1"}, {R"({"k": "t\u00e9xt"})", "'k': 't\xc3\xa9xt'"},
      {R"({"k": [1, 2]})", "'k': []"},    {R"({"k": {"a": 1}})", "'k': {o}"},
      {R"({"k": 3.5})", "'k': ???"},
  };
  for (const Case& c : cases) {
    // Without the reset the lines of earlier cases would pile up, and the count of one would fail
    // from the second case on.
    m_log.reset();
    bool ok = false;
    m_item.getValue(Json(c.json), Key("k"), true, ok);
    EXPECT_TRUE(ok) << c.json;
    ASSERT_EQ(m_log.lines.size(), 1u) << c.json;
    EXPECT_EQ(m_log.lines[0].level, 1);
    EXPECT_EQ(m_log.lines[0].text, c.line);
  }
}

TEST_F(ItemTest, MissingKeys) {
  // ok starts as the opposite of the expected result, here and in the calls below, so a call that
  // left it unwritten would be caught.
  bool ok = true;
  tavrinjson::value v = m_item.getValue(Json(R"({"a": 1})"), Key("version"), true, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(v.is_undefined());
  ASSERT_EQ(m_log.lines.size(), 1u);
  EXPECT_EQ(m_log.lines[0].level, 4);
  EXPECT_EQ(m_log.lines[0].text, "no mandatory key = version");

  m_log.reset();
  ok = false;
  // An absent optional key counts as success and leaves no line, so ok alone does not tell a
  // caller that the key was there.
  m_item.getValue(Json(R"({"a": 1})"), Key("b"), false, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(m_log.lines.empty());

  // A parent that is no object has no members.
  ok = true;
  m_item.getValue(Json("[1]"), Key("a"), true, ok);
  EXPECT_FALSE(ok);
  ok = true;
  m_item.getValue(tavrinjson::value(), Key("a"), true, ok);
  EXPECT_FALSE(ok);
}

// The result tells whether the key was found, not whether its type fitted: a mistyped value still
// returns true, with 0, an empty string or false in the target.
TEST_F(ItemTest, ScalarReadersGiveDefaultsForOtherTypes) {
  const tavrinjson::value doc = Json(
      R"({"n": null, "f": 3.5, "big": 4294967297, "t": true, "s": "12", "i": 7, "u": "\u00fc"})");
  int i = -1;
  EXPECT_TRUE(m_item.parse(doc, Key("n"), i, true));  // null counts as present
  EXPECT_EQ(i, 0);
  // 3.5 gives 0, not 3: a fraction is treated as another type, not cut down to an integer.
  EXPECT_TRUE(m_item.parse(doc, Key("f"), i, true));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(m_item.parse(doc, Key("big"), i, true));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(m_item.parse(doc, Key("t"), i, true));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(m_item.parse(doc, Key("s"), i, true));
  EXPECT_EQ(i, 0);
  i = 5;
  EXPECT_FALSE(m_item.parse(doc, Key("absent"), i, true));
  EXPECT_EQ(i, 0);  // always assigned

  std::string s = "x";
  EXPECT_TRUE(m_item.parse(doc, Key("i"), s, true));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(m_item.parse(doc, Key("u"), s, true));
  EXPECT_EQ(s, "\xc3\xbc");
  s = "x";
  // An absent optional key returns true and still empties the target, so a default set before the
  // call is lost.
  EXPECT_TRUE(m_item.parse(doc, Key("absent"), s, false));
  EXPECT_EQ(s, "");

  bool b = false;
  EXPECT_TRUE(m_item.parse(doc, Key("i"), b, true));
  EXPECT_TRUE(b);
  // The text "12" is not converted, so it gives false here just as it gave 0 for the integer.
  EXPECT_TRUE(m_item.parse(doc, Key("s"), b, true));
  EXPECT_FALSE(b);
  EXPECT_TRUE(m_log.has(1, "'n': null"));
  EXPECT_TRUE(m_log.has(1, "'f': ???"));
}

TEST_F(ItemTest, StringListAppends) {
  const tavrinjson::value doc = Json(R"({"one": "beta", "nums": [1, 2], "l": ["a", "b"]})");
  std::vector<std::string> out;
  EXPECT_TRUE(m_item.parse(doc, Key("one"), out, false));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(m_item.parse(doc, Key("nums"), out, false));
  // Elements that are no strings keep their place as empty strings, so two numbers add two
  // entries.
  EXPECT_EQ(out, (std::vector<std::string>{"", ""}));

  out.clear();
  m_log.reset();
  EXPECT_TRUE(m_item.parse(doc, Key("l"), out, true));
  EXPECT_TRUE(m_item.parse(doc, Key("l"), out, true));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "a", "b"}));
  // find gives the position of the first match. The array's own line comes first, then one line
  // for each element under the same key.
  EXPECT_EQ(m_log.find(1, "'l': []"), 0);
  EXPECT_EQ(m_log.find(1, "'l': 'a'"), 1);
  EXPECT_EQ(m_log.find(1, "'l': 'b'"), 2);

  out = {"kept"};
  // Unlike the scalar readers, the list reader leaves its target untouched when the key is absent.
  EXPECT_FALSE(m_item.parse(doc, Key("absent"), out, true));
  EXPECT_EQ(out, (std::vector<std::string>{"kept"}));
}

TEST_F(ItemTest, NestedItemIsLoadedOrCleared) {
  const tavrinjson::value doc = Json(R"({"nested": null, "obj": {"x": 1}})");
  Probe nested(m_reader, m_log);
  EXPECT_TRUE(m_item.parse(doc, Key("absent"), nested, false));
  EXPECT_EQ(nested.clears, 1);
  EXPECT_EQ(nested.loads, 0);

  // Present but null: the nested item decides; its failure does not count.
  EXPECT_TRUE(m_item.parse(doc, Key("nested"), nested, true));
  EXPECT_EQ(nested.loads, 1);
  EXPECT_TRUE(nested.loadedNull);
  EXPECT_TRUE(m_item.parse(doc, Key("obj"), nested, true));
  EXPECT_EQ(nested.loads, 2);

  // An absent mandatory key neither loads nor clears the nested item, so it keeps its earlier
  // state and the false result is the sign of the gap.
  EXPECT_FALSE(m_item.parse(doc, Key("absent"), nested, true));
  EXPECT_EQ(nested.loads, 2);
  EXPECT_EQ(nested.clears, 1);
}

TEST_F(ItemTest, ReaderAnnouncesItsFiles) {
  testsupport::TempDir dir;
  testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(dir.file("app")));
  testsupport::WriteFile(dir.file("manifest.vxm"), "top");
  testsupport::WriteFile(dir.file("app/manifest.vxm"), "nested");
  Manifest::DirReader folder(m_log, dir.path());
  EXPECT_TRUE(folder.isReady());
  EXPECT_EQ(folder.readManifest(""), "top");
  EXPECT_EQ(folder.readManifest("app"), "nested");
  EXPECT_EQ(folder.readFile("app/manifest.vxm"), "nested");
  EXPECT_EQ(folder.readFile("missing"), "");
  EXPECT_EQ(folder.read("app"), "");  // a folder is no file
  // The four calls above log in order: position 0 for the root manifest, 1 and 2 for the nested
  // one read twice, 3 for the missing file. Names are relative to the folder, and a read that
  // finds nothing is announced too.
  EXPECT_EQ(m_log.find(2, "Reader: read file: manifest.vxm"), 0);
  EXPECT_EQ(m_log.find(2, "Reader: read file: app/manifest.vxm"), 1);
  EXPECT_EQ(m_log.find(2, "Reader: read file: missing"), 3);

  Manifest::LocalReader local(m_log, dir.path());
  EXPECT_TRUE(local.isReady());
  EXPECT_EQ(local.read("manifest.vxm"), "top");
  // A path that exists but names a file is not a usable folder.
  EXPECT_FALSE(Manifest::DirReader(m_log, dir.file("manifest.vxm")).isReady());
  EXPECT_FALSE(Manifest::LocalReader(m_log, dir.file("none")).isReady());
}

TEST_F(ItemTest, ToJsonGivesUndefinedForNoJson) {
  EXPECT_TRUE(m_reader.toJson("").is_undefined());
  EXPECT_TRUE(m_reader.toJson("{\"a\":").is_undefined());
  EXPECT_TRUE(m_reader.toJson("not json").is_undefined());
  // The text null is valid JSON, so it gives a null value, which callers can tell from the
  // undefined value of unreadable text.
  EXPECT_TRUE(m_reader.toJson("null").is_null());
  EXPECT_EQ(m_reader.toJson(R"({"a": 5})")[tavrinjson::value("a")].get(0), 5);
  EXPECT_TRUE(m_log.lines.empty());
}

TEST(ResourceTest, TypeNames) {
  EXPECT_EQ(Manifest::Resource::type2string(Manifest::Resource::Application), "Application");
  EXPECT_EQ(Manifest::Resource::type2string(Manifest::Resource::DecisionTree), "DecisionTree");
  EXPECT_EQ(Manifest::Resource::type2string(Manifest::Resource::Customization), "Customization");
  EXPECT_EQ(Manifest::Resource::type2string(static_cast<Manifest::Resource::Type>(7)), "");
}

// The operator lives in Manifest and its operand in tavrinjson, so argument-dependent lookup would
// not find it without the using-declaration.
TEST(KeyStreamTest, WritesUtf8AndNothingForNull) {
  using Manifest::operator<<;
  std::ostringstream os;
  os << tavrinjson::string("key", 0xFFFFFFFF) << "|" << tavrinjson::string();
  EXPECT_EQ(os.str(), "key|");
}

}  // namespace
