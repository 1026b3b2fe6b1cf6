// Strings files: syntax, malformed input, the encodings a bundle may carry, UTF-8.
#include "macos/strings_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/testsupport.h"

namespace {

using macos::StringsTable;

// Feeds text and raw bytes to the strings-file parser and compares the resulting UTF-16 tables
// after turning them into UTF-8. Cases cover the accepted syntax, then malformed input with its
// expected message. A Python tool serves as the independent reference for the encodings and for
// UTF-8 validity, so those tests need Python to run.
std::string U8(const std::u16string& s) {
  std::string out;
  EXPECT_TRUE(macos::EncodeUTF8(s, &out));
  return out;
}

// Converts keys and values alike, so expected tables can be written as plain byte strings.
std::map<std::string, std::string> AsUTF8(const StringsTable& t) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : t) m[U8(k)] = U8(v);
  return m;
}

TEST(StringsFile, Syntax) {
  // Octal escapes end at the first non-octal character: \101 is 65, "A", and \60 is 48, "0",
  // followed by a literal x. Two \U escapes that form a surrogate pair become one character. A
  // lone string is its own value, a repeated key keeps the last value, and comment marks inside
  // quotes are ordinary text.
  struct Case {
    const char* text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"", {}},
      {"/* only a comment */ // and another\n", {}},
      {"\"IDUS_LANG\" = \"de\";", {{"IDUS_LANG", "de"}}},
      {"/* c */ \"a\"=\"1\" ; // x\n\"b\" = \"2\";\n", {{"a", "1"}, {"b", "2"}}},
      {"\"k\" = \"tab\\tnl\\nquote\\\" back\\\\ apos\\'\";", {{"k", "tab\tnl\nquote\" back\\ apos'"}}},
      {"\"k\" = \"\\U00fc\\u20AC\\UD83D\\UDE00\";", {{"k", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      {"\"k\" = \"\\101\\60x\";", {{"k", "A0x"}}},
      {"\"k\" = \"line one\nline two\";", {{"k", "line one\nline two"}}},
      {"key_1 = value.2-x;", {{"key_1", "value.2-x"}}},
      {"\"same\";", {{"same", "same"}}},
      {"'single' = 'quoted \"inner\"';", {{"single", "quoted \"inner\""}}},
      {"\"dup\" = \"first\"; \"dup\" = \"second\";", {{"dup", "second"}}},
      {"\"empty\" = \"\";", {{"empty", ""}}},
      {"\"a/*b*/\" = \"c//d\";", {{"a/*b*/", "c//d"}}},
  };
  for (const Case& c : cases) {
    StringsTable t;
    std::string error;
    ASSERT_TRUE(macos::ParseStringsFile(c.text, &t, &error)) << c.text << ": " << error;
    EXPECT_EQ(AsUTF8(t), c.expected) << c.text;
  }
}

TEST(StringsFile, MalformedInputIsRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* error_start;
  } cases[] = {
      {"\"a\" = \"b\"", "line 1: expected ';'"},
      {"\"a\" = \"b\";\n\"c\" = ", "line 2: unexpected end of file"},
      {"\"a\" = \"unterminated;", "line 1: unterminated quoted string"},
      {"\n\n/* open comment", "line 3: unterminated comment"},
      {"= \"x\";", "line 1: expected a string"},
      {"\"a\" \"b\";", "line 1: expected ';'"},
      {"\"a\" = \"\\U\";", "line 1: \\U without"},
      {"\"a\" = \"b\\", "line 1: unterminated"},
      {"\"a\" = \"\xC3\x28\";", "invalid UTF-8"},
      {"\xEF\xBB\xBF\"a\" = \"\xED\xA0\x80\";", "invalid UTF-8"},  // an encoded surrogate
      {"\xFF\xFE\x22", "truncated UTF-16"},
  };
  for (const Case& c : cases) {
    StringsTable t;
    // An entry left from before must be gone after a failed parse, so callers never see old data
    // mixed with an error.
    t[u"stale"] = u"entry";
    std::string error;
    EXPECT_FALSE(macos::ParseStringsFile(c.text, &t, &error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.text << " gave " << error;
    EXPECT_TRUE(t.empty());
  }
}

// The same table written by python3 in each encoding a bundle may carry.
TEST(StringsFile, EncodingsMadeByPython) {
  testsupport::FixtureDir dir("tables");
  testsupport::RunOrFail(testsupport::PythonTool("macos/tools/strings_files.py") + " make " + dir.path());
  const std::map<std::string, std::string> expected = {
      {"IDUS_LANG", "de"},
      {"IDUS_MIVRA_INFO_TITLE",
       "Download-\xC3\x9C"
       "bersicht \xF0\x9F\x98\x80"},
      {"esc", "a\"b"},
  };
  for (const char* name :
       {"utf8", "utf8bom", "utf16", "utf16le", "utf16be", "utf16le_nobom", "utf16be_nobom"}) {
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFile(dir.file(name), &bytes));
    StringsTable t;
    std::string error;
    // The parser gets only the bytes, never the name of the encoding, and must reach the same
    // table each time.
    ASSERT_TRUE(macos::ParseStringsFile(bytes, &t, &error)) << name << ": " << error;
    EXPECT_EQ(AsUTF8(t), expected) << name;
  }
}

TEST(StringsFile, Utf8ConversionsAgreeWithPython) {
  // Python decides which byte sequences are valid UTF-8.
  const char* samples[] = {
      "\xC3\xBC",         "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xF0\x9F\x98\x80", "\xE2\x82", "\x80",         "ok",           "\xF8\x88\x80\x80\x80"};
  for (const char* s : samples) {
    std::string hex = testsupport::Hex(s);
    int rc = testsupport::Run(testsupport::PythonTool("macos/tools/strings_files.py") + " utf8-valid " + hex +
                              " 2>/dev/null");
    std::u16string u;
    // Exit status 0 from the tool means valid, and the decoder must give the same verdict.
    EXPECT_EQ(macos::DecodeUTF8(s, &u), rc == 0) << hex;
  }
  std::string out;
  // Either half of a surrogate pair alone has no UTF-8 form.
  EXPECT_FALSE(macos::EncodeUTF8(std::u16string(1, u'\xD800'), &out));
  EXPECT_FALSE(macos::EncodeUTF8(std::u16string(1, u'\xDC00'), &out));
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
  EXPECT_TRUE(macos::EncodeUTF8(u"\xD83D\xDE00", &out));
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

}  // namespace
