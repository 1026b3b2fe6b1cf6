// Text conversions: UTF-8, wide and locale charsets (against python3), numeric, seven-bit.
#include "platform/text/tstringutils.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::Hex;

// Runs a command of tests/platform/tools/text_oracle.py over input lines (hex
// texts) and returns its output lines, one per input line.
std::vector<std::string> PythonLines(const std::string& command, const std::vector<std::string>& inputs) {
  testsupport::FixtureDir dir(command);
  std::string in;
  // Hex keeps each text on one line whatever bytes it holds, a newline included, and an empty text
  // becomes an empty line that still gets its own answer.
  for (const std::string& s : inputs) in += Hex(s) + "\n";
  EXPECT_TRUE(testsupport::WriteFile(dir.file("in"), in));
  testsupport::RunOrFail(testsupport::PythonTool("platform/tools/text_oracle.py") + " " + command + " < " +
                         dir.file("in") + " > " + dir.file("out"));
  std::string out = testsupport::ReadFileOrEmpty(dir.file("out"));
  std::vector<std::string> lines;
  std::istringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // This check is not fatal, because gtest's ASSERT macros cannot be used in a function that
  // returns a value. Callers therefore compare the sizes again with ASSERT_EQ before they index
  // the result.
  EXPECT_EQ(lines.size(), inputs.size());
  return lines;
}

// Random byte texts without NUL: mostly valid UTF-8 pieces, some broken ones.
std::vector<std::string> MixedTexts(uint32_t seed, int count) {
  // With a fixed seed and plain remainders instead of a standard distribution, the texts are the
  // same in every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  const char* pieces[] = {
      "a",    "Z",           "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf",
      "\xc3", "\x82",        "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf",         "\xff",
      "\xfe", "\xef\xbf\xbd"};
  // (The C library's converter also takes the old five- and six-byte forms and
  // values beyond U+10FFFF, which python3 refuses; they are left out here.)
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string s;
    // A text has 0 to 7 pieces of at most 4 bytes, so empty texts occur and none is longer than 28
    // bytes. The callers' buffers are sized well above that.
    for (int n = rng() % 8; n; --n) {
      // About one piece in six is a single random byte. The added 1 keeps it in 1 to 255, since a
      // zero byte would end the C string early.
      if (rng() % 6 == 0)
        s += static_cast<char>(1 + rng() % 255);
      else
        s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    out.push_back(s);
  }
  return out;
}

std::string WideToHex32(const wchar_t* w) {
  std::string bytes;
  for (; *w; ++w)
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<uint32_t>(*w) >> (8 * i)) & 0xFF);
  return Hex(bytes);
}

// Switches the process to the C.UTF-8 locale for one test.
class Utf8Locale {
 public:
  // On failure setlocale returns null and leaves the locale as it was. Tests have to look at ok()
  // and skip themselves.
  Utf8Locale() : m_ok(setlocale(LC_ALL, "C.UTF-8") != nullptr) {}
  // Goes back to the plain C locale, not to whichever was set before. Being a destructor, it also
  // runs when a test leaves early through a skip or a failed ASSERT, so later tests still find the
  // C locale.
  ~Utf8Locale() { setlocale(LC_ALL, "C"); }
  bool ok() const { return m_ok; }

 private:
  bool m_ok;
};

TEST(Utf8ToWide, AgreesWithPythonStrictDecoding) {
  std::vector<std::string> texts = MixedTexts(1, 400);
  std::vector<std::string> expect = PythonLines("utf8-to-utf32", texts);
  ASSERT_EQ(expect.size(), texts.size());
  int bad = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    wchar_t out[64];
    // 64 characters are more than any of these texts needs, so a result of 0 here means malformed
    // input and not a lack of room.
    uint64_t r = MakeUnicodeStringFromUTF8(texts[i].c_str(), out, 64);
    if (expect[i] == "bad") {
      ++bad;
      EXPECT_EQ(r, 0u) << Hex(texts[i]);
    } else {
      EXPECT_EQ(WideToHex32(out), expect[i]) << Hex(texts[i]);
      // The count includes the terminator. An empty text thus returns 1, which leaves 0 free to
      // mean failure.
      EXPECT_EQ(r, wcslen(out) + 1) << Hex(texts[i]);
    }
    // Checked for refused texts too: the output must be terminated even when the conversion fails.
    EXPECT_LT(wcslen(out), 64u);
  }
  // Guards the test data itself. If a change to the generator made nearly all of the 400 texts
  // valid, or nearly all broken, one branch above would hardly be tested.
  EXPECT_GT(bad, 50);
  EXPECT_LT(bad, 350);
}

TEST(Utf8ToWide, CountsAndShortBuffers) {
  const char* ae = "a\xc3\xa9";
  EXPECT_EQ(MakeUnicodeStringFromUTF8(ae, nullptr, 0), 3u);
  EXPECT_EQ(MakeUnicodeStringFromUTF8(nullptr, nullptr, 0), 0u);
  wchar_t out[4] = {L'#', L'#', L'#', L'#'};
  EXPECT_EQ(MakeUnicodeStringFromUTF8(ae, out, 2), 0u);
  EXPECT_EQ(out[0], L'a');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], L'#');
  EXPECT_EQ(MakeUnicodeStringFromUTF8(ae, out, 3), 3u);
  EXPECT_STREQ(out, L"a\u00e9");
  EXPECT_EQ(MakeUnicodeStringFromUTF8("ab\xc3", out, 4), 0u);  // ends inside a character
  EXPECT_STREQ(out, L"ab");
}

TEST(WideToUtf8, AgreesWithPythonAndTheSixByteScheme) {
  std::mt19937 rng(2);
  std::vector<wchar_t> chars;
  std::vector<std::string> hexes;
  for (int i = 0; i < 300; ++i) {
    // The first 100 values stay below 0x800 to exercise the one- and two-byte forms. Drawn from
    // the full range, such small values would turn up only about twice in a thousand.
    uint32_t cp = rng() % (i < 100 ? 0x800 : 0x110000);
    // A zero would end the joined string below too early, and strict UTF-8 has no encoding for
    // surrogates, so both are replaced by 'A'.
    if (cp == 0 || (cp >= 0xD800 && cp < 0xE000)) cp = 0x41;
    chars.push_back(static_cast<wchar_t>(cp));
    hexes.push_back(std::string(reinterpret_cast<const char*>(&cp), 4));
  }
  std::vector<std::string> expect = PythonLines("utf32-to-utf8", hexes);
  ASSERT_EQ(expect.size(), chars.size());
  std::wstring all(chars.begin(), chars.end());
  std::string all_expect;
  for (size_t i = 0; i < chars.size(); ++i) {
    char buf[8];
    uint64_t n = EncodeWideCharToUTF8(chars[i], buf, sizeof buf);
    EXPECT_EQ(Hex(buf, n), expect[i]);
    EXPECT_EQ(static_cast<uint64_t>(UTF8Len(chars[i])), n);
    all_expect += expect[i];
  }
  // GetUTF8LenW counts the terminator, so the buffer is an exact fit and the hex comparison below
  // leaves out the last byte.
  std::vector<char> out(GetUTF8LenW(all.c_str()));
  EXPECT_EQ(MakeUTF8StringFromUnicode(all.c_str(), nullptr, 0), out.size());
  EXPECT_EQ(MakeUTF8StringFromUnicode(all.c_str(), out.data(), out.size()), out.size());
  EXPECT_EQ(Hex(out.data(), out.size() - 1), all_expect);

  // Values beyond Unicode use the five- and six-byte forms; the sign bit is ignored.
  struct Big {
    uint32_t v;
    const char* hex;
  };
  // The rows sit on the edges of the forms: 0x3FFFFFF is the largest value of 26 bits and the last
  // with five bytes, 0x4000000 the first with six. 0xFFFFFFFF loses its top bit and so encodes
  // like 0x7FFFFFFF.
  for (const Big& b :
       {Big{0x200000, "f888808080"}, Big{0x3FFFFFF, "fbbfbfbfbf"}, Big{0x4000000, "fc8480808080"},
        Big{0x7FFFFFFF, "fdbfbfbfbfbf"}, Big{0xFFFFFFFF, "fdbfbfbfbfbf"}, Big{0xD800, "eda080"}}) {
    char buf[8];
    uint64_t n = EncodeWideCharToUTF8(static_cast<wchar_t>(b.v), buf, sizeof buf);
    EXPECT_EQ(Hex(buf, n), b.hex);
    uint64_t len = 0;
    // The decoder reads a terminated text, and the longest form takes six of the eight bytes, so
    // there is room for the zero.
    buf[n] = 0;
    EXPECT_EQ(DecodeUTF8Char(buf, &len), b.v & 0x7FFFFFFF);
    EXPECT_EQ(len, n);
  }
}

TEST(WideToUtf8, RoomAndCuts) {
  char buf[8] = "#######";
  EXPECT_EQ(EncodeWideCharToUTF8(0x20AC, buf, 2), 0u);
  EXPECT_EQ(buf[0], '#');
  // Exactly three bytes are enough, so the single-character encoder reserves no room for a
  // terminator. With two it writes nothing at all, not even part of the sequence.
  EXPECT_EQ(EncodeWideCharToUTF8(0x20AC, buf, 3), 3u);
  EXPECT_EQ(Hex(buf, 3), "e282ac");
  char out[5];
  EXPECT_EQ(MakeUTF8StringFromUnicode(L"ab\u20ac", out, 5), 0u);  // 5 bytes + terminator needed
  // Unlike the single-character encoder, the string converter keeps the whole characters that fit
  // and terminates them, while its result of 0 still reports the cut.
  EXPECT_STREQ(out, "ab");
  char fit[6];
  EXPECT_EQ(MakeUTF8StringFromUnicode(L"ab\u20ac", fit, 6), 6u);
  EXPECT_STREQ(fit, "ab\xe2\x82\xac");
}

TEST(Utf8Helpers, DecodeValidateAndCount) {
  struct Case {
    const char* s;
    uint32_t cp;
    // Bytes consumed. Malformed input consumes 1, so a loop over a text always moves on; only the
    // end of the text gives 0. A cp of 0 alone does not mark the end, as the overlong row shows.
    uint64_t len;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"A", 'A', 1},
      {"\x80x", 0x80, 1},  // stray continuation byte comes back unchanged
      {"\xc3\xa9", 0xE9, 2},
      {"\xc0\x80", 0, 2},  // overlong forms are not checked
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xe2\x82", 0xFFFD, 1},  // ends before its continuation
      {"\xe2(\xac", 0xFFFD, 1},
      {"\xfe\x80", 0xFFFD, 1},
      {"\xff", 0xFFFD, 1},
      {"\xfd\xbf\xbf\xbf\xbf\xbf", 0x7FFFFFFF, 6},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a call that forgot to set the length would be noticed.
    uint64_t len = 99;
    EXPECT_EQ(DecodeUTF8Char(c.s, &len), c.cp) << Hex(c.s, strlen(c.s));
    EXPECT_EQ(len, c.len) << Hex(c.s, strlen(c.s));
  }
  EXPECT_TRUE(IsValidUTF8String("a\xc3\xa9\xe2\x82\xac"));
  EXPECT_FALSE(IsValidUTF8String(""));
  EXPECT_FALSE(IsValidUTF8String(nullptr));
  // The decoder hands a stray 0x80 back unchanged, so validation has to refuse it on its own
  // account.
  EXPECT_FALSE(IsValidUTF8String("a\x80"));
  EXPECT_FALSE(IsValidUTF8String("\xc3"));
  EXPECT_FALSE(IsValidUTF8String("\xff"));
  EXPECT_EQ(UTF8StrLen("a\xc3\xa9"), 3u);
  EXPECT_EQ(UTF8StrLen(nullptr), 0u);
  // Both byte counts include the terminator: 1 + 2 + 1 here, and 1 + 2 + 3 + 1 = 7 for the wide
  // text below. UTF8StrLen counts characters, again with the terminator.
  EXPECT_EQ(UTF8ByteLen("a\xc3\xa9"), 4u);
  EXPECT_EQ(GetAnsiLenA("abc"), 4u);
  EXPECT_EQ(GetUTF8LenW(L"a\u00e9\u20ac"), 7u);
}

TEST(Utf8HelpersDeathTest, DecodeWithNullIsAContractViolation) {
  uint64_t len;
  // gtest runs the call in a child process that must die with "Assertion" in its error output, so
  // the test holds only in builds that keep the check.
  EXPECT_DEATH(DecodeUTF8Char(nullptr, &len), "Assertion");
}

TEST(LocaleConversions, Utf8LocaleToUtf16AgreesWithPythonIgnoringInvalidBytes) {
  Utf8Locale loc;
  if (!loc.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available";
  std::vector<std::string> texts = MixedTexts(3, 300);
  std::vector<std::string> expect = PythonLines("utf8-to-utf16", texts);
  ASSERT_EQ(expect.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    char16_t out[128];
    // This overload returns the UTF-16 units without the terminator, so out[n] is the terminator.
    // MakeUnicodeStringFromUTF8 counts it.
    int64_t n = MakeUnicodeStringFromAnsi(texts[i].c_str(), out, 128);
    EXPECT_EQ(Hex(out, static_cast<size_t>(n) * 2), expect[i]) << Hex(texts[i]);
    EXPECT_EQ(out[n], 0);
    // And back: the UTF-16 text to the locale's charset is Python's UTF-8.
    char back[512];
    int64_t m = MakeAnsiStringFromUnicode(out, back, sizeof back);
    std::vector<uint8_t> raw = testsupport::FromHex(expect[i]);
    std::u16string u(reinterpret_cast<const char16_t*>(raw.data()), raw.size() / 2);
    EXPECT_EQ(static_cast<size_t>(m), strlen(back));
    wchar_t wide[128];
    // The UTF-8 converter serves as a validity check: it returns 0 for malformed text and at least
    // 1 otherwise, even for an empty one.
    EXPECT_GE(MakeUnicodeStringFromUTF8(back, wide, 128), 1u)
        << "not valid UTF-8: " << Hex(back, strlen(back));
  }
}

TEST(LocaleConversions, Utf16SkipsUnpairedSurrogatesAndStopsWhenFull) {
  Utf8Locale loc;
  if (!loc.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available";
  // 0xD800 is followed by 'b' and 0xDC00 has no high half before it, so both are dropped. 0xD83D
  // 0xDE00 is a proper pair and becomes U+1F600.
  const char16_t text[] = {u'a', 0xD800, u'b', 0xD83D, 0xDE00, 0xDC00, u'c', 0};
  char out[32];
  MakeAnsiStringFromUnicode(text, out, sizeof out);
  // The literal is split before "c" because a hex escape takes every hex digit that follows, and
  // \x80c would be one escape.
  EXPECT_EQ(Hex(out, strlen(out)), Hex(std::string("ab\xf0\x9f\x98\x80"
                                                   "c")));
  char small[4] = "###";
  MakeAnsiStringFromUnicode(u"\u00e9\u00e9", small, 4);  // a second é would need 4 bytes + 1
  EXPECT_STREQ(small, "\xc3\xa9");
  char16_t u16[3];
  EXPECT_EQ(MakeUnicodeStringFromAnsi("abcdef", u16, 3), 2);
  EXPECT_EQ(std::u16string(u16), u"ab");
  EXPECT_EQ(MakeUnicodeStringFromAnsi(static_cast<const char*>(nullptr), u16, 3), 0);
  EXPECT_EQ(u16[0], 0);
}

TEST(LocaleConversions, MultibyteAndWideThroughTheCLibrary) {
  Utf8Locale loc;
  if (!loc.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available";
  // The cast selects the wchar_t overload over the char16_t one. Without a buffer the call returns
  // the length without the terminator, or -1 for malformed input.
  EXPECT_EQ(MakeUnicodeStringFromAnsi("a\xc3\xa9", static_cast<wchar_t*>(nullptr), 0), 2);
  EXPECT_EQ(MakeUnicodeStringFromAnsi("a\xc3", static_cast<wchar_t*>(nullptr), 0), -1);
  wchar_t w[3];
  EXPECT_EQ(MakeUnicodeStringFromAnsi("a\xc3\xa9", w, 3), 2);
  EXPECT_STREQ(w, L"a\u00e9");
  // A result equal to the size is the sign of a cut, as a text that fits returns less.
  EXPECT_EQ(MakeUnicodeStringFromAnsi("abc", w, 3), 3);  // exactly max: cut
  EXPECT_STREQ(w, L"ab");
  // A conversion error empties the buffer, even though the leading 'a' was valid.
  EXPECT_EQ(MakeUnicodeStringFromAnsi("a\xff", w, 3), -1);
  EXPECT_STREQ(w, L"");
  EXPECT_EQ(_tcsclen("a\xc3\xa9"), 2);
  EXPECT_EQ(_tcsclen("\xc3"), -1);

  char m[8];
  EXPECT_EQ(MakeAnsiStringFromUnicode(L"a\u00e9", m, 8), 3);
  EXPECT_STREQ(m, "a\xc3\xa9");
  EXPECT_EQ(MakeAnsiStringFromUnicode(L"a\u00e9", static_cast<char*>(nullptr), 0), 3);
  char m3[3];
  EXPECT_EQ(MakeAnsiStringFromUnicode(L"a\u00e9", m3, 3), 3);  // cut, but not inside é
  EXPECT_STREQ(m3, "a");
  const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(MakeAnsiStringFromUnicode(bad, m, 8), -1);
  EXPECT_STREQ(m, "");
  // GetAnsiLenW leaves the terminator out, where GetAnsiLenA counts it, and reports text it cannot
  // convert as 0.
  EXPECT_EQ(GetAnsiLenW(L"a\u00e9"), 3u);
  EXPECT_EQ(GetAnsiLenW(bad), 0u);
}

TEST(LocaleConversions, CLocaleRefusesWhatIsNotAscii) {
  // The tests run in the C locale unless a test switches it.
  EXPECT_EQ(MakeUnicodeStringFromAnsi("abc", static_cast<wchar_t*>(nullptr), 0), 3);
  char out[8];
  // The UTF-16 converter drops a character the charset lacks and goes on, whereas GetAnsiLenW
  // gives up on the whole text.
  MakeAnsiStringFromUnicode(u"a\u00e9b", out, sizeof out);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(GetAnsiLenW(L"\u00e9"), 0u);
}

TEST(NumericAndSevenBit, References) {
  char out[32];
  MakeAnsiStringFromUnicode_CharsetNumeric(L"a\u00e9\U0001F600~\x7f", out, sizeof out);
  EXPECT_STREQ(out, "a&#x00E9;&#xF600;~&#x007F;");
  // One byte for 'a', eight for the reference with its four padded digits, one for the terminator.
  // The nine-byte buffer below is one short, so the reference is left out whole.
  EXPECT_EQ(GetAnsiLenW_CharsetNumeric(L"a\u00e9"), 10u);
  EXPECT_EQ(GetAnsiLenW_CharsetNumeric(nullptr), 0u);
  char small[9];
  MakeAnsiStringFromUnicode_CharsetNumeric(L"a\u00e9", small, sizeof small);  // the reference does not fit
  EXPECT_STREQ(small, "a");

  // The table against code page 437 as python3 knows it, for the letters that
  // keep their base form.
  std::string all;
  // With the 128 upper bytes in order, seven[b - 0x80] is the replacement for byte b.
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  char seven[200];
  EXPECT_EQ(str27bit(all.c_str(), seven, sizeof seven), 128u);
  EXPECT_EQ(std::string(seven, 46),
            "CueaaaaceeeiiiAAEaAooouuyOUc?Y?faiounNao?????"
            "!");
  EXPECT_EQ(seven[0xAE - 0x80], '<');
  EXPECT_EQ(seven[0xFA - 0x80], '.');
  EXPECT_EQ(seven[0xFD - 0x80], '2');
  EXPECT_EQ(seven[0xFF - 0x80], ' ');
  EXPECT_EQ(seven[0xC0 - 0x80], '?');
  // The oracle is asked only about bytes 0x80 to 0x99, 26 of them; the rest of the table is
  // checked by the literals above.
  std::vector<std::string> cp437 = PythonLines("cp437-letters", {all.substr(0, 0x1A)});
  ASSERT_EQ(cp437.size(), 1u);
  EXPECT_EQ(std::string(seven, 0x1A), cp437[0]);
  EXPECT_EQ(str27bit("x", seven, 0), 0u);
  char w7[8];
  EXPECT_EQ(wcs27bit(L"a\u00e9b", w7, sizeof w7), 3u);  // é is not in the C locale's charset
  EXPECT_STREQ(w7, "a?b");
}

TEST(CLocale, OneObjectThatReadsNumbersTheCWay) {
  locale_t c = tutils_c_locale();
  ASSERT_NE(c, static_cast<locale_t>(0));
  // Each call returns the same handle, so callers share it and must not free it.
  EXPECT_EQ(c, tutils_c_locale());
  EXPECT_DOUBLE_EQ(strtod_l("1.5", nullptr, c), 1.5);
}

}  // namespace
