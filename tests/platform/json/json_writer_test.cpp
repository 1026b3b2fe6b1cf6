// The JSON writer: layout, undefined values, reloading in python3, running out of memory.
#include "platform/json/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/alloc_failure.h"
#include "platform/json/json.h"
#include "testsupport/testsupport.h"

namespace {

using tavrinjson::value;

// Writes a value the way the package selector does: a pretty writer, no name,
// "[]" when the value cannot be written.
std::string Write(const value& v, bool pretty = true) {
  tavrinjson::writer<char> w;
  w.pretty = pretty;
  if (!tavrinjson::JsonValue2Writer(v, w, static_cast<const char*>(nullptr))) return "[]";
  return w.str().result;
}

value Parse(const std::string& text) {
  return value::from_string<char>(text.data(), static_cast<unsigned>(text.size()));
}

TEST(JsonWriter, Layout) {
  struct Case {
    std::string doc;
    std::string text;
  } cases[] = {
      {"{\"a\":1,\"b\":[1,2],\"c\":{\"d\":null}}",
       "{\n \"a\":1,\n \"b\":[1,2],\n \"c\":{\n  \"d\":null\n }\n}"},
      {"[]", "[]"},
      {"[{}]", "[{\n }]"},
      {"{}", "{\n}"},
      {"[\"en_US\",\"de_DE\"]", "[\"en_US\",\"de_DE\"]"},
      {"[true,false,null,-5]", "[true,false,null,-5]"},
      {"[0.1,2.5,100.0,1e21,9007199254740993]", "[0.10000000000000001,2.5,100,1e+21,9007199254740993]"},
      {"[-inf]", "[null]"},  // no JSON form for infinities
      {"null", "null"},
      {"\"a\\\"b\\\\c\\td\\u0001e/\"", "\"a\\\"b\\\\c\\td\\u0001e/\""},
      {"\"\xc3\xa9\x7f\"", "\"\xc3\xa9\x7f\""},
      {"\"a\\u0000b\"", "\"a\\u0000b\""},
      {"\"\\b\\f\\n\\r\\u001f\"", "\"\\b\\f\\n\\r\\u001f\""},
      {"{\"k\\\"ey\":\"v\"}", "{\n \"k\\\"ey\":\"v\"\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(Parse(c.doc)), c.text) << c.doc;
  EXPECT_EQ(Write(Parse("{\"a\":[1,{\"b\":2}]}"), false), "{\"a\":[1,{\"b\":2}]}");
}

TEST(JsonWriter, UndefinedValues) {
  EXPECT_EQ(Write(value()), "[]");
  EXPECT_EQ(Write(Parse("[1,")), "[]");
  // An undefined element is skipped without a comma (an array built by hand).
  tavrinjson::writer<char> w;
  w.write(nullptr, tavrinjson::writer<char>::ArrayBeginT());
  w.push(tavrinjson::writer<char>::kArray);
  EXPECT_TRUE(tavrinjson::JsonValue2Writer(value(1), w, static_cast<const char*>(nullptr)));
  EXPECT_FALSE(tavrinjson::JsonValue2Writer(value(), w, static_cast<const char*>(nullptr)));
  EXPECT_TRUE(tavrinjson::JsonValue2Writer(value("x"), w, static_cast<const char*>(nullptr)));
  EXPECT_EQ(w.str().result, "[1,\"x\"]");  // the one open container is closed by str
}

// Whatever the parser reads, the writer's text reads back in python3 to the
// value python3 read from the original text.
TEST(JsonWriter, OutputReloadsInPython) {
  testsupport::FixtureDir dir("documents");
  const std::string tool = testsupport::PythonTool("platform/tools/json_documents.py");
  testsupport::RunOrFail(tool + " writer " + dir.path());
  for (int i = 0; i < 100; ++i) {
    std::string base = dir.file(std::to_string(i));
    value v = Parse(testsupport::ReadFileOrEmpty(base + ".json"));
    ASSERT_FALSE(v.is_undefined()) << i;
    testsupport::WriteFile(base + ".out", Write(v, i % 3 != 0));
  }
  std::string out;
  EXPECT_EQ(testsupport::Run(tool + " writer-check " + dir.path(), &out), 0) << out;
}

// When memory runs out the writer reports failure and throws nothing; a text
// it reports as written is the whole text. Wide documents convert their texts
// while writing, so they are run too.
TEST(JsonWriter, RunningOutOfMemoryIsAFailureResult) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  std::string doc = "{\"name\":\"" + std::string(300, 'n') +
                    "\",\"list\":[1,2.5,\"a\\u0000b\",null,true,{}],";
  for (int i = 0; i < 40; ++i)
    doc += "\"member" + std::to_string(i) + "\":{\"deeper\":[\"" + std::string(i, 'x') + "\"]},";
  doc += "\"last\":\"\\u00e9\\ud83d\\ude00\"}";
  std::wstring wdoc(doc.begin(), doc.end());
  for (int wide = 0; wide < 2; ++wide) {
    value v = wide ? value::from_string<wchar_t>(wdoc.c_str()) : Parse(doc);
    ASSERT_TRUE(v.is_object());
    const std::string expect = Write(v);
    ASSERT_GT(expect.size(), doc.size());
    bool finished = false;
    for (long allow = 0; allow < 20000 && !finished; ++allow) {
      tavrinjson::writer<char> w;
      std::string out;
      bool ok = false, threw = false;
      long failures;
      {
        alloc_failure::Scope fail(allow);
        try {
          ok = tavrinjson::JsonValue2Writer(v, w, static_cast<const char*>(nullptr));
          if (allow % 2 == 0) {
            w.str();
            out.swap(w.result);
          }
        } catch (...) {
          threw = true;
        }
        failures = fail.failed();
      }
      ASSERT_FALSE(threw) << allow;
      // Half the runs finish the text once memory is back: a walk that
      // reported success must have written everything.
      if (allow % 2 != 0 && ok && !w.failed) out = w.str().result;
      if (ok && !w.failed) {
        EXPECT_EQ(out, expect) << "wide " << wide << ", allocations allowed " << allow;
      }
      if (failures == 0) {
        EXPECT_TRUE(ok && !w.failed);
        finished = true;
      }
    }
    EXPECT_TRUE(finished);
  }
}

}  // namespace
