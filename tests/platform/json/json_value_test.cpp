// JSON values and strings: getters per kind, arrays, keys, iteration, lookups, sharing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/json.h"

namespace {

using tavrinjson::value;

// Checks what a caller can do with a document once it is parsed: read scalars with defaults, look
// up by position or key, iterate, convert texts and share the data. A lookup that finds nothing
// gives an undefined value, and a getter on that gives its default, so calls can be chained
// without checks in between. Values keep the document's buffer alive, which is why members are
// read here after the value they came from is gone. Parse gives no length, so its text ends at the
// first zero byte.
value Parse(const char* text) { return value::from_string<char>(text); }

TEST(JsonValue, ScalarGettersFollowTheKindTable) {
  // Every default except the bool differs from what the documents hold, so a fallback is easy to
  // tell from a result. The int getter keeps the low 32 bits of a larger integer: 4294967297 is
  // 2^32 + 1 and gives 1, and 2147483648 gives INT_MIN. It does not truncate a double, so 1.9
  // gives the default -7, and the text "5" is not converted.
  struct Case {
    const char* doc;
    bool b;
    int i;
    long long ll;
    double d;
    const char* text;
  } cases[] = {
      // defaults: bool false, int -7, long long -8, double 2.5, text "x"
      {"{\"a\":1}", true, 1, 1, 1.0, "x"},
      {"{\"a\":1.9}", true, -7, -8, 1.9, "x"},
      {"{\"a\":0.0}", false, -7, -8, 0.0, "x"},
      {"{\"a\":4294967297}", true, 1, 4294967297LL, 4294967297.0, "x"},
      {"{\"a\":2147483648}", true, INT_MIN, 2147483648LL, 2147483648.0, "x"},
      {"{\"a\":\"5\"}", false, -7, -8, 2.5, "5"},
      {"{\"a\":null}", false, -7, -8, 2.5, "x"},
      {"{\"a\":true}", true, 1, 1, 1.0, "x"},
      {"{\"a\":false}", false, 0, 0, 0.0, "x"},
      {"{\"a\":[1]}", false, -7, -8, 2.5, "x"},
      {"{\"a\":{}}", false, -7, -8, 2.5, "x"},
      {"{\"b\":1}", false, -7, -8, 2.5, "x"},
      {"[1", false, -7, -8, 2.5, "x"},
  };
  for (const Case& c : cases) {
    // The document is a temporary that ends with this statement; a alone keeps the buffer for the
    // getters below.
    value a = Parse(c.doc)["a"];
    EXPECT_EQ(a.get(false), c.b) << c.doc;
    EXPECT_EQ(a.get(-7), c.i) << c.doc;
    EXPECT_EQ(a.get(-8LL), c.ll) << c.doc;
    EXPECT_EQ(a.get(2.5), c.d) << c.doc;
    // The text belongs to the temporary string, which lasts until the end of this statement.
    // Storing the pointer for later would leave it dangling.
    EXPECT_STREQ(a.get<char>("x").u8str(), c.text) << c.doc;
  }
  EXPECT_TRUE(Parse("[-nan]")[0].get(false));  // a NaN is true
  value imm(5);
  EXPECT_EQ(imm.get(0), 5);
  EXPECT_EQ(imm.get(0.0), 5.0);
  EXPECT_TRUE(imm.get(false));
  EXPECT_STREQ(imm.get<char>("d").u8str(), "d");
  value txt("hi");
  // A text is never read as a number, so the default comes back.
  EXPECT_EQ(txt.get(3), 3);
  EXPECT_STREQ(txt.get<char>("").u8str(), "hi");
}

TEST(JsonValue, TypeTests) {
  value doc = Parse("{\"i\":1,\"d\":1.9,\"s\":\"s\",\"b\":true,\"n\":null,\"a\":[],\"o\":{}}");
  struct Case {
    const char* key;
    const char* kind;
  } cases[] = {{"i", "int"},  {"d", "float"}, {"s", "string"}, {"b", "bool"},
               {"n", "null"}, {"a", "array"}, {"o", "object"}, {"missing", "undefined"}};
  for (const Case& c : cases) {
    value v = doc[c.key];
    // Every test that answers yes adds its name, so a value claiming two kinds would give
    // something like "intfloat" and fail. This proves that exactly one kind applies.
    std::string kinds;
    if (v.is_int()) kinds += "int";
    if (v.is_float()) kinds += "float";
    if (v.is_string()) kinds += "string";
    if (v.is_bool()) kinds += "bool";
    if (v.is_null()) kinds += "null";
    if (v.is_array()) kinds += "array";
    if (v.is_object()) kinds += "object";
    if (v.is_undefined()) kinds += "undefined";
    EXPECT_EQ(kinds, c.kind) << c.key;
    EXPECT_EQ(v.is_int64(), v.is_int());
    EXPECT_EQ(v.is_map(), v.is_object());
  }
  EXPECT_EQ(doc["missing"].length(), 0u);
  EXPECT_TRUE(value(1).is_int());
  EXPECT_TRUE(value("t").is_string());
  EXPECT_TRUE(value().is_undefined());
  EXPECT_FALSE(value(1).is_undefined());
}

TEST(JsonValue, ArraysIndexesKeysAndIteration) {
  value a = Parse("[10,20]");
  EXPECT_EQ(a.length(), 2u);
  EXPECT_EQ(a[1].get(0), 20);
  EXPECT_TRUE(a[2].is_undefined());
  // A negative index does not count from the end.
  EXPECT_TRUE(a[-1].is_undefined());
  EXPECT_TRUE(a.key(1).is_int());
  EXPECT_EQ(a.key(1).get(-1), 1);
  EXPECT_TRUE(a.key(2).is_undefined());
  std::vector<int> seen;
  for (tavrinjson::iterator it = a.begin(); it != a.end(); ++it) {
    seen.push_back(it->get(0));
    // An iterator over an array has no key, whereas key(i) on the array gives the index as an int.
    EXPECT_TRUE(it.key().is_null());
  }
  EXPECT_EQ(seen, (std::vector<int>{10, 20}));

  value o = Parse("{\"b\":1,\"a\":2}");
  EXPECT_EQ(o[0].get(0), 1);  // document order
  EXPECT_STREQ(o.key(0).get<char>("").u8str(), "b");
  std::string order;
  for (tavrinjson::iterator it = o.begin(); it; ++it) order += it.key().u8str();
  EXPECT_EQ(order, "ba");
  EXPECT_EQ(o["a"].get(0), 2);
  EXPECT_EQ(o[L"a"].get(0), 2);
  EXPECT_EQ(o[L"b"].get(0), 1);
  EXPECT_TRUE(o[L"c"].is_undefined());
  // The number 1 is not taken as a position either, although o[1] exists.
  EXPECT_TRUE(o[value(1)].is_undefined());  // a key that is no text
  EXPECT_TRUE(o[o["a"]].is_undefined());
  // The key may come from another document; its text is compared, not its node.
  EXPECT_EQ(Parse("{\"2\":5}")[Parse("\"2\"")].get(0), 5);  // a string node as key

  value imm(3);
  EXPECT_TRUE(imm[0].is_undefined());
  EXPECT_EQ(imm.length(), 0u);
  EXPECT_TRUE(imm.begin() == imm.end());
  // Begin and end come from two separate documents here and still compare equal, as neither has an
  // element.
  EXPECT_TRUE(Parse("[]").begin() == Parse("[]").end());
  EXPECT_TRUE(Parse("5").begin() == Parse("5").end());

  struct Collect : value::enum_cb {
    std::string keys;
    bool callback(const value& key, const value& element) override {
      keys += key.get<char>("?").u8str();
      // The callback returns true to go on. After "b" the size is 1, so it returns false and "a"
      // is never visited.
      return keys.size() < 1;
    }
  } cb;
  o.enum_elements(cb);
  EXPECT_EQ(cb.keys, "b");  // stopped after the first
}

TEST(JsonValue, LookupAcrossKeyForms) {
  // Keys with bytes past ASCII sort by code point in both forms.
  value o = Parse("{\"\xc3\xa9t\xc3\xa9\":1,\"z\":2,\"\xe2\x82\xac\":3,\"A\":4,\"\xf0\x9f\x98\x80\":5}");
  EXPECT_EQ(o[L"\u00e9t\u00e9"].get(0), 1);
  EXPECT_EQ(o[L"z"].get(0), 2);
  EXPECT_EQ(o[L"\u20ac"].get(0), 3);
  EXPECT_EQ(o[L"A"].get(0), 4);
  EXPECT_EQ(o[L"\U0001F600"].get(0), 5);
  EXPECT_EQ(o["\xe2\x82\xac"].get(0), 3);
  // A key with invalid UTF-8 neither breaks the search nor fails hard.
  value bad = Parse("{\"a\":1,\"\xff\":2,\"m\":3,\"z\":4}");
  EXPECT_EQ(bad[L"a"].get(0), 1);
  EXPECT_EQ(bad[L"m"].get(0), 3);
  EXPECT_EQ(bad[L"z"].get(0), 4);
  // The narrow lookup compares bytes, so it finds a key that has no wide form.
  EXPECT_EQ(bad["\xff"].get(0), 2);
}

TEST(JsonString, ViewsConversionsAndCopies) {
  // The length 0xFFFFFFFF means up to the terminator, here 6 bytes because the accented letter
  // takes two.
  tavrinjson::string s("h\xc3\xa9llo", 0xFFFFFFFFu);
  EXPECT_EQ(s.length(), 6u);
  ASSERT_NE(s.wstr(), nullptr);
  EXPECT_EQ(wcslen(s.wstr()), 5u);
  // The length still describes the original narrow text after the conversion, not the 5 wide
  // characters.
  EXPECT_EQ(s.length(), 6u);
  EXPECT_EQ(s.wstr(), s.wstr());  // cached

  tavrinjson::string w(L"\u00e9", 0xFFFFFFFFu);
  EXPECT_STREQ(w.u8str(), "\xc3\xa9");
  EXPECT_EQ(w.compare(tavrinjson::string("\xc3\xa9", 2)), 0);
  EXPECT_LT(tavrinjson::string("z", 1).compare(w), 0);
  EXPECT_GT(w.compare(tavrinjson::string("z", 1)), 0);

  tavrinjson::string invalid("\xff", 1);
  // Text that cannot be converted gives a null pointer, so callers of wstr must check before use.
  EXPECT_EQ(invalid.wstr(), nullptr);
  EXPECT_STREQ(invalid.u8str(), "\xff");

  tavrinjson::string null;
  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(null.u8str(), nullptr);
  EXPECT_EQ(null.compare(tavrinjson::string()), 0);
  // A null string sorts before an empty one, so the two are not interchangeable as keys or in
  // comparisons.
  EXPECT_LT(null.compare(tavrinjson::string("", 0)), 0);

  // A copy takes the original view, never the source's cached conversion.
  tavrinjson::string* src = new tavrinjson::string(L"abc", 0xFFFFFFFFu);
  ASSERT_NE(src->u8str(), nullptr);
  tavrinjson::string copy(*src);
  // Deleting the source frees its cached UTF-8 form. The copy must convert again from the wide
  // literal, which lives for the whole program.
  delete src;
  EXPECT_STREQ(copy.u8str(), "abc");
  tavrinjson::string moved(std::move(copy));
  EXPECT_STREQ(moved.u8str(), "abc");
  tavrinjson::string assigned;
  assigned = moved;
  tavrinjson::string& self = assigned;
  // Self-assignment must keep the text, so the old content cannot be dropped before the source is
  // read.
  assigned = self;
  EXPECT_STREQ(assigned.u8str(), "abc");
  assigned.clear();
  EXPECT_TRUE(assigned.is_null());
  EXPECT_EQ(assigned.length(), 0u);

  // A zero unit inside a node: the length is kept, comparisons stop there.
  value z = Parse("\"a\\u0000b\"");
  tavrinjson::string zs = z.get<char>("");
  EXPECT_EQ(zs.length(), 3u);
  EXPECT_STREQ(zs.u8str(), "a");
  EXPECT_EQ(wcslen(zs.wstr()), 1u);
  EXPECT_EQ(zs.compare(tavrinjson::string("a", 1)), 0);
}

TEST(JsonValue, DocumentOutlivesTheFirstValueAndIsSharedAcrossThreads) {
  value member;
  {
    value doc = Parse("{\"list\":[1,2,3,4,5,6,7,8],\"k\":\"v\"}");
    member = doc["list"];
  }
  EXPECT_EQ(member[7].get(0), 8);
  std::vector<std::thread> threads;
  std::vector<long long> sums(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Capturing member by value gives each thread its own holder, and the copies in the loop then
    // take and drop shares of one buffer from eight threads at once. The vector sums has its full
    // size beforehand and each thread writes only its own slot, so no lock is needed.
    threads.emplace_back([member, &sums, t] {
      for (int r = 0; r < 2000; ++r) {
        value copy = member;
        for (tavrinjson::iterator it = copy.begin(); it; ++it) sums[t] += it->get(0LL);
      }
    });
  }
  // All threads must be joined before the sums are read.
  for (std::thread& th : threads) th.join();
  // 1 + 2 + ... + 8 is 36, added once in each of the 2000 rounds, so each slot holds 72000.
  for (long long s : sums) EXPECT_EQ(s, 36 * 2000);
}

}  // namespace
