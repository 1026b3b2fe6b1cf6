// The JSON parser: literals, numbers, strings, layout, depth, wide text, memory, python3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "testsupport/alloc_failure.h"
#include "platform/json/json.h"
#include "testsupport/testsupport.h"

namespace {

using tavrinjson::value;

// Turns each parsed document into one line of text and compares it with an expected line, so a
// single table row covers kind, content and failure at once. Parse hands over pointer and length,
// which lets zero bytes reach the parser, and Describe walks the result recursively, with a failed
// parse showing as "undefined". The later tests go below that view: they read the node buffer byte
// by byte, follow who releases an adopted block, and repeat a parse while allocations fail. Each
// test builds its own documents, so their order does not matter.
value Parse(const std::string& text) {
  return value::from_string<char>(text.data(), static_cast<unsigned>(text.size()));
}

// A description of a value: kind and content, recursively.
std::string Describe(const value& v) {
  std::ostringstream o;
  if (v.is_undefined()) return "undefined";
  if (v.is_null()) return "null";
  if (v.is_bool()) return v.get(false) ? "true" : "false";
  // The type of the default picks the getter. 0LL asks for the 64-bit one; a plain 0 would ask for
  // an int and cut large numbers down.
  if (v.is_int()) return "int:" + std::to_string(v.get(0LL));
  if (v.is_float()) {
    char b[64];
    // Seventeen significant digits tell any two doubles apart, so a rounding error in the last bit
    // changes the text. The longest such number has 24 characters, which fits b with the prefix.
    snprintf(b, sizeof b, "double:%.17g", v.get(0.0));
    return b;
  }
  if (v.is_string()) {
    tavrinjson::string s = v.get<char>("");
    // In a narrow document the length counts bytes, zero bytes included, so a, NUL, b shows as
    // 610062. Keys are measured with strlen below and show only up to their first zero byte.
    return "str:" + testsupport::Hex(s.u8str(), s.length());
  }
  if (v.is_array()) {
    o << "[";
    for (uint32_t i = 0; i < v.length(); ++i) o << (i ? "," : "") << Describe(v[static_cast<int>(i)]);
    o << "]";
    return o.str();
  }
  if (v.is_object()) {
    o << "{";
    for (uint32_t i = 0; i < v.length(); ++i) {
      tavrinjson::string k = v.key(static_cast<int>(i)).get<char>("");
      o << (i ? "," : "") << testsupport::Hex(k.u8str(), strlen(k.u8str())) << "="
        << Describe(v[static_cast<int>(i)]);
    }
    o << "}";
    return o.str();
  }
  return "?";
}

// Only one value is read at the top level and whatever follows it is ignored, so "truex" is true.
// Inside a container the next character must be a comma or the closing bracket, so "[truex]" fails
// as a whole.
TEST(JsonParser, DocumentAndLiterals) {
  // The texts are std::string because the last row holds a zero byte: its length of 4 has to be
  // given, as a plain literal would end after "[1".
  struct Case {
    std::string text;
    std::string expect;
  } cases[] = {
      {"", "undefined"},
      {" \t\r\n", "undefined"},
      {" 7 ", "int:7"},
      {"1 2", "int:1"},
      {"{}garbage", "{}"},
      {"true,", "true"},
      {"[1 2]", "undefined"},
      {"[1,]", "undefined"},
      {"{\"a\":1,}", "undefined"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {"tru", "undefined"},
      {"truex", "true"},
      {"[truex]", "undefined"},
      {"nul", "undefined"},
      {"null", "null"},
      {"false", "false"},
      {"[false,null,true]", "[false,null,true]"},
      {"\v1", "undefined"},  // only TAB, LF, CR and SPACE are whitespace
      {"[1", "undefined"},
      {"{\"a\" 1}", "undefined"},
      {"{\"a\":}", "undefined"},
      {"{a:1}", "undefined"},
      {"[\"a\"   ,  \"b\" ]", "[str:61,str:62]"},
      {std::string("[1\0]", 4), "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(Parse(c.text)), c.expect) << c.text;
  EXPECT_TRUE(value::from_string<char>(nullptr).is_undefined());
  EXPECT_EQ(Describe(value::from_string<char>("[1]")), "[int:1]");  // length 0: strlen
}

// A number starts with a digit or a minus. Whole numbers that fit 64 bits stay int, and one step
// past either end becomes a double. When the conversion reports a range error the integer prefix
// is kept: 1e400 reads as 1 and leaves "e400" behind, which is ignored at the top level but makes
// "[1e400]" fail.
TEST(JsonParser, Numbers) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"9223372036854775807", "int:9223372036854775807"},
      {"9223372036854775808", "double:9.2233720368547758e+18"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"-9223372036854775809", "double:-9.2233720368547758e+18"},
      {"09223372036854775807", "double:9.2233720368547758e+18"},
      {"92233720368547758070", "double:9.2233720368547758e+19"},
      {"123456789012345678", "int:123456789012345678"},
      {"-0", "int:0"},
      {"007", "int:7"},
      {"10", "int:10"},
      {"1.", "double:1"},
      {"1.0", "double:1"},
      {"1e2", "double:100"},
      {"-1.5e-3", "double:-0.0015"},
      {"0x10", "double:16"},
      {"0x1p3", "double:8"},
      {"-inf", "double:-inf"},
      {"+1", "undefined"},
      {".5", "undefined"},
      {"inf", "undefined"},
      {"-", "undefined"},
      {"1e400", "int:1"},
      {"5e-324", "int:5"},  // the C library reports a subnormal result as a range error
      {"[1e400]", "undefined"},
      {"[-12,3.25]", "[int:-12,double:3.25]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(Parse(c.text)), c.expect) << c.text;
  // Kept out of the table because the printed form of a NaN differs between C libraries, and a NaN
  // never compares equal.
  EXPECT_TRUE(std::isnan(Parse("-nan").get(0.0)));
}

TEST(JsonParser, NothingIsReadPastTheLength) {
  EXPECT_EQ(Describe(value::from_string<char>("123456", 3)), "int:123");
  // Four characters leave "1.5e". An exponent without digits is not part of the number, so the
  // value is 1.5 and not 1.5e10.
  EXPECT_EQ(Describe(value::from_string<char>("1.5e10", 4)), "double:1.5");
  // The closing quote is the fourth character, just outside the length, so the string counts as
  // unterminated.
  EXPECT_EQ(Describe(value::from_string<char>("\"ab\"", 3)), "undefined");
  EXPECT_EQ(Describe(value::from_string<char>("\"\\u00e9\"", 5)), "undefined");
  EXPECT_EQ(Describe(value::from_string<char>("true", 3)), "undefined");
  // A number at the very end of a buffer with no terminator after it.
  std::string big(4096, ' ');
  // 4090 plus six characters is 4096, so the last digit is the last byte inside the given length.
  big.replace(4090, 6, "-12345");
  std::string copy = big;
  EXPECT_EQ(Describe(value::from_string<char>(copy.data(), static_cast<unsigned>(copy.size()))),
            "int:-12345");
  // Two hundred digits before the point are far more than a double holds. Only the kind and the
  // first digit are compared, which leaves the rounding of the rest open.
  std::string dbl = "[" + std::string(200, '1') + ".5]";
  EXPECT_EQ(Describe(Parse(dbl)).substr(0, 9), "[double:1");
}

TEST(JsonParser, Strings) {
  struct Case {
    std::string text;
    std::string expect;
  } cases[] = {
      {"\"\\u41\"", "str:41"},
      {"\"\\u00e9\"", "str:c3a9"},
      {"\"\\u20AC\"", "str:e282ac"},
      {"\"a\\u0000b\"", "str:610062"},
      {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "str:222f5c080c0a0d09"},
      {"\"\\x41\"", "undefined"},
      {"\"\\u\"", "undefined"},
      {"\"\\uZZ\"", "undefined"},
      {"\"ab", "undefined"},
      {"\"a\\", "undefined"},
      {std::string("\"a\0b\"", 5), "undefined"},
      {"\"\t\n\xff\xc3\"", "str:090affc3"},  // raw bytes are kept as they are
      // An escaped surrogate pair is one code point; lone halves stay as they are.
      {"\"\\ud83d\\ude00\"", "str:f09f9880"},
      {"\"\\ud83d\"", "str:eda0bd"},
      {"\"\\ude00\\ud83d\"", "str:edb880eda0bd"},
      {"\"\\ud83dx\"", "str:eda0bd78"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(Parse(c.text)), c.expect) << c.text;
  value zero = Parse("\"a\\u0000b\"");
  EXPECT_EQ(zero.get<char>("").length(), 3u);
}

TEST(JsonParser, NodeBufferLayout) {
  value v = Parse("{\"b\":1,\"a\":[true]}");
  ASSERT_TRUE(v.is_object());
  // The pointer belongs to the buffer that v holds, so v has to stay alive and unchanged for all
  // the checks below.
  const unsigned char* d = reinterpret_cast<const unsigned char*>(v.buffer()->GetBuffer());
  size_t len = v.buffer()->GetLength();
  // Header.
  EXPECT_EQ(d[0] | (d[1] << 8), 1);
  EXPECT_EQ(d[2] | (d[3] << 8), 0);
  uint32_t root;
  // Copied out rather than read through a cast pointer, which would break the aliasing rules.
  memcpy(&root, d + 4, 4);
  // The root's type byte and 4-byte count take 5 bytes. Each member then takes 16: a key and value
  // offset of 4 bytes each in the document-order half, and the same again in the sorted half. Two
  // members make 37 bytes from root to the end.
  EXPECT_EQ(root, v.node());
  // The root container is the last node: type, count 2, 2 + 2 pairs.
  EXPECT_EQ(root + 5 + 16 * 2, len);
  EXPECT_EQ(d[root], tavrinjson::NODE_OBJECT);
  // First key node right after the header: type 3, length 1, "b", NUL.
  EXPECT_EQ(testsupport::Hex(d + 8, 7),
            "030100000062"
            "00");
  // Document order b, a; sorted half a, b; pairs point at key texts.
  EXPECT_EQ(v.get_offset(0, false, true), 13u);
  // The arguments are the position, whether to use the sorted half, and whether the key is wanted.
  // A key offset skips the node's type and length, so the first key, whose node starts at 8, has
  // its text at 8 + 5 = 13.
  EXPECT_STREQ(reinterpret_cast<const char*>(d) + v.get_offset(0, true, true), "a");
  EXPECT_STREQ(reinterpret_cast<const char*>(d) + v.get_offset(1, true, true), "b");
  // Sorted position 0 and document position 1 are both "a", so the two halves must lead to the
  // same value node.
  EXPECT_EQ(v.get_offset(0, true, false), v.get_offset(1, false, false));
  EXPECT_EQ(v.get_offset(2, false, false), tavrinjson::kNoNode);
}

// Both members stay reachable by position; only a lookup by name has to choose between them.
TEST(JsonParser, DuplicateKeysAreKept) {
  value v = Parse("{\"k\":1,\"k\":2}");
  ASSERT_EQ(v.length(), 2u);
  EXPECT_EQ(v[0].get(0), 1);
  EXPECT_EQ(v[1].get(0), 2);
  EXPECT_EQ(v["k"].get(0), 1);  // the first in document order
}

TEST(JsonParser, NestingDepthIsBounded) {
  // The limit itself is allowed: exactly this many open brackets parse, and one more is refused.
  unsigned ok = tavrinjson::kMaxNestingDepth;
  std::string fits = std::string(ok, '[') + std::string(ok, ']');
  EXPECT_TRUE(Parse(fits).is_array());
  std::string deep = std::string(ok + 1, '[') + std::string(ok + 1, ']');
  EXPECT_TRUE(Parse(deep).is_undefined());
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  // This text is never closed, so it would be undefined under any limit. What counts is that
  // 100000 levels return at all.
  EXPECT_TRUE(Parse(objects).is_undefined());  // a failure, not a stack overflow
}

TEST(JsonParser, WideDocuments) {
  const wchar_t* text = L"{\"b\":[1,2.5,\"x\\u20ac\\ud83d\\ude00\"],\"a\":null}";
  value v = value::from_string<wchar_t>(text);
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v.wide());
  // Byte 2 of the header marks the text form: 1 here, 0 in the narrow document of
  // NodeBufferLayout.
  EXPECT_EQ(v.buffer()->GetBuffer()[2], 1);
  EXPECT_TRUE(v["a"].is_null());
  EXPECT_TRUE(v[L"a"].is_null());
  EXPECT_EQ(v["b"][1].get(0.0), 2.5);
  tavrinjson::string s = v["b"][2].get<wchar_t>(L"");
  // The escaped surrogate pair has become one unit, which holds where wchar_t is four bytes wide.
  // The same text takes 1 + 3 + 4 = 8 bytes in UTF-8.
  ASSERT_EQ(s.length(), 3u);
  EXPECT_EQ(std::wstring(s.wstr()), std::wstring(L"x\u20ac\U0001F600"));
  EXPECT_STREQ(s.u8str(), "x\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_TRUE(value::from_string<wchar_t>(L"[1,]").is_undefined());
  // The length counts wide characters, not bytes.
  EXPECT_EQ(value::from_string<wchar_t>(L"123456", 3).get(0), 123);
}

TEST(JsonParser, FromBufferAdoptsANodeBuffer) {
  value original = Parse("{\"list\":[1,2,3],\"name\":\"n\"}");
  size_t n = original.buffer()->GetLength();
  void* copy = malloc(n);
  memcpy(copy, original.buffer()->GetBuffer(), n);
  int released = 0;
  {
    value v = value::from_buffer(copy, static_cast<unsigned>(n), [&](void* p) {
      ++released;
      free(p);
    });
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["list"][2].get(0), 3);
    // A member value shares the block, so resetting v leaves one holder and the release must wait
    // until keep goes out of scope.
    value keep = v["name"];
    v = value();
    EXPECT_EQ(released, 0);
    EXPECT_STREQ(keep.get<char>("").u8str(), "n");
  }
  EXPECT_EQ(released, 1);
  // The version field is 2 where the parser writes 1, and the root offset of 8 equals the size, so
  // no node lies inside. The array is on the stack, so the release callback must not free it.
  char bad[8] = {2, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_TRUE(value::from_buffer(bad, 8, [](void*) {}).is_undefined());
}

// Running out of memory at any allocation of a parse gives the undefined value
// or the whole document, never a partly filled one (narrow and wide text;
// objects large enough for the sort's scratch space, a number longer than the
// conversion's small copy).
TEST(JsonParser, RunningOutOfMemoryGivesTheUndefinedValue) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  std::string doc = "{\"n\":[" + std::string(300, '7') + ".5,-3,1e300],\"s\":\"a\\u00e9\\ud83d\\ude00\\n" +
                    std::string(5000, 's') + "\",\"o\":{";
  // Keys are added from k99 down to k0, so document order differs from sorted order and the sort
  // has real work.
  for (int i = 99; i >= 0; --i) doc += "\"k" + std::to_string(i) + "\":[[{}]," + std::to_string(i) + "],";
  doc += "\"z\":null}}";
  // Widening character by character is correct only because the document is pure ASCII; everything
  // beyond that is written as an escape.
  std::wstring wdoc(doc.begin(), doc.end());
  for (int wide = 0; wide < 2; ++wide) {
    auto parse = [&] {
      return wide ? value::from_string<wchar_t>(wdoc.data(), static_cast<unsigned>(wdoc.size()))
                  : value::from_string<char>(doc.data(), static_cast<unsigned>(doc.size()));
    };
    const std::string expect = Describe(parse());
    // Without this check a document that never parses would satisfy every comparison below.
    ASSERT_NE(expect, "undefined");
    bool finished = false;
    // Each round permits one more allocation, which moves the first failure one step further
    // through the parse. The sweep ends at the first round with no refusal; 5000 is only a
    // ceiling, and finished shows that it was not reached.
    for (long allow = 0; allow < 5000 && !finished; ++allow) {
      value v;
      long failures;
      {
        // The scope covers the parse alone. Describe allocates too, so it runs after the scope has
        // ended, and the failure count has to be read before that.
        alloc_failure::Scope fail(allow);
        v = parse();
        failures = fail.failed();
      }
      std::string got = Describe(v);
      if (got != "undefined") {
        EXPECT_EQ(got, expect) << "wide " << wide << ", allocations allowed " << allow;
      }
      if (failures == 0) {
        EXPECT_EQ(got, expect);
        finished = true;
      }
    }
    EXPECT_TRUE(finished);
  }
  // An adopted block goes back to its owner exactly once, also when the
  // shared holder cannot be made.
  value original = Parse("[1,2]");
  size_t n = original.buffer()->GetLength();
  for (long allow = 0; allow < 4; ++allow) {
    void* copy = malloc(n);
    memcpy(copy, original.buffer()->GetBuffer(), n);
    int released = 0;
    bool ok;
    {
      value v;
      {
        alloc_failure::Scope fail(allow);
        v = value::from_buffer(copy, static_cast<unsigned>(n), [&](void* p) {
          ++released;
          free(p);
        });
      }
      ok = v.is_array();
      // When adoption fails the block has already been released on return; when it succeeds
      // nothing is released until v goes away. The check after the scope expects one release on
      // both paths.
      EXPECT_EQ(released, ok ? 0 : 1) << allow;
    }
    EXPECT_EQ(released, 1) << allow;
    // Three allocations must be enough to adopt a block. Smaller allowances may succeed or fail,
    // as long as the release count is right.
    if (allow == 3) {
      EXPECT_TRUE(ok);
    }
  }
}

// Differential check against python3's json module on generated documents.
TEST(JsonParser, AgreesWithPython) {
  testsupport::FixtureDir dir("documents");
  testsupport::RunOrFail(testsupport::PythonTool("platform/tools/json_documents.py") + " parser " +
                         dir.path());
  for (int i = 0; i < 300; ++i) {
    std::string text = testsupport::ReadFileOrEmpty(dir.file(std::to_string(i) + ".json"));
    std::string expect = testsupport::ReadFileOrEmpty(dir.file(std::to_string(i) + ".txt"));
    // A missing file reads as empty text, and Describe never returns an empty string, so an absent
    // expectation fails here instead of passing unnoticed.
    EXPECT_EQ(Describe(Parse(text)), expect) << text;
  }
}

}  // namespace
