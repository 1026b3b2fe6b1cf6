// Text utilities: search, ASCII case, markup, URL escapes, tokens, macros, accents.
#include <gtest/gtest.h>
#include <locale.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/tutils.h"
#include "testsupport/testsupport.h"

namespace {

TEST(Search, BoundedAndReverseSearches) {
  const char* hay = "abcdefabc";
  // The whole match has to lie within the first n characters: "cd" occupies indexes 2 and 3, so n
  // = 3 misses it and n = 4 finds it.
  EXPECT_EQ(strnstr_m(hay, "cd", 3), nullptr);
  EXPECT_EQ(strnstr_m(hay, "cd", 4), hay + 2);
  EXPECT_EQ(strnstr_m(hay, "", 0), hay);
  EXPECT_EQ(strnstr_m(hay, "abc", 100), hay);  // n beyond the text stops at its end
  EXPECT_EQ(strnstr_m("ab", "abc", 100), nullptr);
  const wchar_t* w = L"abcdef";
  EXPECT_EQ(wcsnstr_m(w, L"ef", 5), nullptr);
  EXPECT_EQ(wcsnstr_m(w, L"ef", 6), w + 4);

  EXPECT_EQ(strrstr(hay, "abc"), hay + 6);
  // An empty needle is not found by the reverse search, although the forward ones return the start
  // of the text for it.
  EXPECT_EQ(strrstr(hay, ""), nullptr);
  EXPECT_EQ(strrstr(nullptr, "a"), nullptr);
  EXPECT_EQ(strrstr("ab", "abc"), nullptr);
  const wchar_t* xy = L"xyxy";
  EXPECT_EQ(wcsrstr(xy, L"xy"), xy + 2);

  EXPECT_EQ(strnrchr(hay, 9, 'a'), hay + 6);
  // Only indexes 0 to 5 are searched, so the 'a' at index 6 is out of reach and the one at 0 is
  // the last.
  EXPECT_EQ(strnrchr(hay, 6, 'a'), hay);
  EXPECT_EQ(strnrchr(hay, 100, 0), hay + 9);  // the terminator is part of the search
  // The nine characters end just before the terminator at index 9. A larger n reaches it, but goes
  // no further.
  EXPECT_EQ(strnrchr(hay, 9, 0), nullptr);
  EXPECT_EQ(wcsnrchr(w, 3, L'c'), w + 2);

  const char* text = "Hello World";
  EXPECT_EQ(ascii_strcasestr(text, "WORLD"), text + 6);
  EXPECT_EQ(strcasestr_ascii(text, ""), text);
  EXPECT_EQ(ascii_strcasestr(text, "worlds"), nullptr);
  EXPECT_EQ(stricasestr_ascii(text, "world", 10), nullptr);  // would end past the 10th character
  EXPECT_EQ(stricasestr_ascii(text, "world", 11), text + 6);
  const wchar_t* wt = L"Caf\u00c9 au LAIT";
  EXPECT_EQ(wcscasestr_ascii(wt, L"lait"), wt + 8);
  EXPECT_EQ(wcscasestr_ascii(wt, L"caf\u00e9"), nullptr);  // é is not ASCII

  // This array has a zero inside and no terminator, so the memory searches must go by the size
  // alone. With size 7 the final 'c' falls away and "abc" is no longer found.
  const char buf[] = {'x', 0, 'A', 'b', 'C', 'a', 'b', 'c'};
  EXPECT_EQ(memstr(buf, sizeof buf, "abc"), buf + 5);
  EXPECT_EQ(memstri(buf, sizeof buf, "abc"), buf + 2);
  EXPECT_EQ(memstr(buf, 7, "abc"), nullptr);
  EXPECT_EQ(memmem(buf, sizeof buf, "\0A", 2), buf + 1);
  EXPECT_EQ(memrchr(buf, 'b', sizeof buf), buf + 6);
}

TEST(Search, CaseInsensitiveWideSearchFoldsTheFirstCharacterByLocale) {
  // The accented letters need a locale whose case mapping knows them.
  setlocale(LC_ALL, "C.UTF-8");
  const wchar_t* t = L"x\u00c9t\u00e9 ETE";
  EXPECT_EQ(wcsistr(t, L"\u00e9T", 0, 0), t + 1);  // É matched through the C library, T by ASCII
  EXPECT_EQ(wcsistr(t, L"ete", 0, 0), t + 5);
  EXPECT_EQ(wcsistr(t, L"ete", 7, 0), nullptr);
  // A last argument of 3 compares only the first three characters of the needle, so the 'x' is
  // ignored; 0 compares all of it.
  EXPECT_EQ(wcsistr(t, L"etex", 0, 3), t + 5);
  EXPECT_EQ(wcsistr(t, L"", 0, 0), nullptr);
  // Other tests expect the C locale. The checks above do not leave the function when they fail, so
  // this line is still reached.
  setlocale(LC_ALL, "C");
}

TEST(AsciiCase, ComparisonsAndFolding) {
  EXPECT_LT(ascii_strcasecmp("ABC", "abd"), 0);
  EXPECT_EQ(ascii_strcasecmp("ABC", "abc"), 0);
  EXPECT_LT(ascii_strcasecmp("\xc3", "a"), 0);  // signed bytes
  EXPECT_GT(_stricmp_ascii("\xc3", "a"), 0);    // unsigned bytes
  EXPECT_GT(ascii_strcasecmp("abc", "AB"), 0);
  EXPECT_LT(ascii_strcasecmp("ab", "ABC"), 0);
  EXPECT_EQ(ascii_strncasecmp("abcX", "ABCy", 3), 0);
  EXPECT_NE(ascii_strncasecmp("abcX", "ABCy", 4), 0);
  EXPECT_EQ(ascii_strncasecmp("x", "y", 0), 0);
  EXPECT_EQ(ascii_strncasecmp("ab", "AB", 10), 0);
  // Bytes above 0x7F must be equal as they stand; only the 'x' is folded.
  EXPECT_EQ(_strnicmp_ascii("\xe9x", "\xe9X", 2), 0);
  EXPECT_EQ(ascii_wcscasecmp(L"Stra\u00dfe", L"STRA\u00dfE"), 0);
  EXPECT_NE(ascii_wcscasecmp(L"\u00e9", L"\u00c9"), 0);
  // Wide values at the ends of the range still compare by their sign.
  const wchar_t high[] = {static_cast<wchar_t>(0x7FFFFFFF), 0}, low[] = {static_cast<wchar_t>(-5), 0};
  // Subtracting the two values would overflow 32 bits and give the wrong sign, so the result has
  // to come from a comparison.
  EXPECT_GT(ascii_wcscasecmp(high, low), 0);
  EXPECT_LT(_wcsicmp_ascii(low, high), 0);
  EXPECT_EQ(ascii_wcsncasecmp(L"abX", L"ABy", 2), 0);
  EXPECT_EQ(ascii_wcscasecmp(u"Abc", u"aBC"), 0);
  EXPECT_LT(ascii_wcsncasecmp(u"a", u"b", 5), 0);
  EXPECT_EQ(_wcsicmp_ascii(L"Q", L"q"), 0);
  EXPECT_EQ(_wcsnicmp_ascii(L"Qa", L"qb", 1), 0);

  EXPECT_EQ(ascii_tolower('Q'), 'q');
  EXPECT_EQ(ascii_toupper('q'), 'Q');
  EXPECT_EQ(ascii_tolower('\xc9'), '\xc9');
  EXPECT_EQ(ascii_wcstoupper(L'\u00e9'), L'\u00e9');
  EXPECT_EQ(ascii_wcstolower(L'Z'), L'z');
  // The calls below work in place on one buffer, each starting from the previous result, so their
  // order matters. The last byte stays 0xC9 throughout, as only ASCII letters are folded.
  char s[] = "MiXeD \xc9";
  EXPECT_STREQ(_strlwr(s), "mixed \xc9");
  EXPECT_STREQ(_strupr(s), "MIXED \xc9");
  EXPECT_STREQ(strnlwr_ascii(s, 2), "miXED \xc9");
  EXPECT_STREQ(strnupr_ascii(s, 1), "MiXED \xc9");
  wchar_t w[] = L"AbC";
  EXPECT_STREQ(_wcslwr(w), L"abc");
  EXPECT_STREQ(wcsnupr_ascii(w, 2), L"ABc");
  EXPECT_STREQ(wcsnlwr_ascii(w, 1), L"aBc");
}

TEST(AsciiCase, KeywordsAreUpperCased) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A keyword is text between two '%' with no space or semicolon in it. In "%x;y%z%" the semicolon
  // rules out the first candidate, and the second '%' then opens "z". A '%' with no partner
  // changes nothing.
  const Case cases[] = {
      {"%path%\\x", "%PATH%\\x"}, {"a %b% c %d", "a %B% c %d"}, {"%a b% %c%", "%a b% %C%"},
      {"%x;y%z%", "%x;y%Z%"},     {"100% done", "100% done"},   {"%%", "%%"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_STREQ(struprkeywords(&s[0]), c.out) << c.in;
    std::wstring w(s.begin(), s.end());
    std::wstring in(c.in, c.in + strlen(c.in));
    EXPECT_EQ(std::wstring(wcsuprkeywords(&in[0])), std::wstring(c.out, c.out + strlen(c.out)));
  }
}

TEST(Markup, EscapesAndReferences) {
  char out[128];
  // Text that already looks like a reference is escaped again, so "&amp;" becomes "&amp;amp;".
  // Characters without a named form get an uppercase hexadecimal reference without padding.
  MakeTagStringFromUnicode(L"<a href=\"x\">T&amp;'\u00e9\n</a>", out, sizeof out);
  EXPECT_STREQ(out, "&lt;a href=&quot;x&quot;&gt;T&amp;amp;&#x27;&#xE9;&#xA;&lt;/a&gt;");
  char small[6];
  EXPECT_EQ(MakeTagStringFromUnicode(L"ab<c", small, sizeof small), 2u);  // "&lt;" does not fit whole
  EXPECT_STREQ(small, "ab");
  MakeTagStringFromAnsi("a<b", out, sizeof out);
  EXPECT_STREQ(out, "a&lt;b");

  wchar_t w[64];
  // Named, hexadecimal and decimal references are decoded. One without digits or without the
  // closing semicolon stays as plain text.
  MakeUnicodeStringFromTag("&lt;&quot;&amp;&gt;&apos;&#x20AC;&#233;&#x;&amp &#65", w, 64);
  EXPECT_STREQ(w, L"<\"&>'\u20ac\u00e9&#x;&amp &#65");
  char n[64];
  MakeAnsiStringFromTag("&#x141;&lt;", n, sizeof n);
  EXPECT_EQ(std::string(n), std::string("\x41<"));
  wchar_t w3[3];
  EXPECT_EQ(MakeUnicodeStringFromTag("&amp;bcd", w3, 3), 2u);
  EXPECT_STREQ(w3, L"&b");

  // A tag that is never closed swallows the rest of the text, so "d" is lost.
  RemoveTagA("a<b>c<d", out, sizeof out);
  EXPECT_STREQ(out, "ac");
  // The size limits the output and the skipped tags do not count against it: "hello" and its
  // terminator fill all six bytes.
  RemoveTagA("<p>hello</p> world", out, 6);
  EXPECT_STREQ(out, "hello");
  wchar_t rw[16];
  RemoveTagW(L"x<y>z", rw, 16);
  EXPECT_STREQ(rw, L"xz");
}

TEST(Markup, Attributes) {
  // The last attribute deliberately lacks its closing quote, to test a value that runs into the
  // end of the text.
  const char* tag = "<item name=\"alpha\" xname=\"no\" size=\"0x10\" mode=\"017\" bad=\"12z\" open=\"x";
  char out[32];
  EXPECT_TRUE(GetTagAttribTextA(tag, "name", out, sizeof out));
  EXPECT_STREQ(out, "alpha");
  // False does not mean that nothing was written: a cut value leaves its terminated beginning,
  // while an unclosed one leaves an empty text.
  EXPECT_FALSE(GetTagAttribTextA(tag, "name", out, 4));  // cut
  EXPECT_STREQ(out, "alp");
  EXPECT_FALSE(GetTagAttribTextA(tag, "open", out, sizeof out));  // no closing quote
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(GetTagAttribTextA(tag, "missing", out, sizeof out));
  // A name at the very start of the text counts as an attribute; elsewhere in these cases a blank
  // or tab stands before it.
  EXPECT_TRUE(GetTagAttribTextA("name=\"first\"", "name", out, sizeof out));
  EXPECT_FALSE(GetTagAttribTextA("name", "name", out, sizeof out));  // ends before '="'
  uint32_t v = 0;
  // The prefix picks the base: "0x10" is 16, and "017" is octal, 1 * 8 + 7 = 15.
  EXPECT_TRUE(GetTagAttribValueA(tag, "size", &v));
  EXPECT_EQ(v, 16u);
  EXPECT_TRUE(GetTagAttribValueA(tag, "mode", &v));
  EXPECT_EQ(v, 15u);
  EXPECT_FALSE(GetTagAttribValueA(tag, "bad", &v));
  // A failure overwrites the value with all bits set, so the earlier 15 is gone. Callers need to
  // go by the return value.
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_FALSE(GetTagAttribValueA(tag, "name", &v));
  wchar_t wout[8];
  EXPECT_TRUE(GetTagAttribTextW(L"a b=\"\u00e9\"", L"b", wout, 8));
  EXPECT_STREQ(wout, L"\u00e9");
  EXPECT_TRUE(GetTagAttribValueW(L"\tn=\"42\"", L"n", &v));
  EXPECT_EQ(v, 42u);
}

// Runs a command of tests/platform/tools/text_oracle.py once over
// hex-encoded lines.
std::vector<std::string> PythonLines(const std::string& command, const std::vector<std::string>& inputs) {
  testsupport::FixtureDir dir(command);
  std::string in;
  for (const std::string& s : inputs) in += testsupport::Hex(s) + "\n";
  EXPECT_TRUE(testsupport::WriteFile(dir.file("in"), in));
  testsupport::RunOrFail(testsupport::PythonTool("platform/tools/text_oracle.py") + " " + command + " < " +
                         dir.file("in") + " > " + dir.file("out"));
  std::string out = testsupport::ReadFileOrEmpty(dir.file("out"));
  std::vector<std::string> lines;
  std::istringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // The number of lines is not checked here, so a caller has to compare it with its inputs before
  // indexing.
  return lines;
}

TEST(UrlEscapes, TwoDigitDecodingAgreesWithPython) {
  std::mt19937 rng(5);
  // '%' is listed three times so that escapes are frequent. 'Z', 'g' and 'u' are not hex digits
  // and make many of them invalid.
  const std::string alphabet = "%%%+aZ09fFgu/";
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    for (int n = rng() % 12; n; --n) s += alphabet[rng() % alphabet.size()];
    texts.push_back(s);
  }
  std::vector<std::string> expect = PythonLines("url-unquote", texts);
  ASSERT_EQ(expect.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    char out[64], form[64];
    // A length of -1, the largest unsigned value, means up to the terminator. The lengths returned
    // are used for the hex, so a zero decoded from "%00" would not end the comparison early.
    uint64_t n = DecodeEscapedStringA2A(texts[i].c_str(), static_cast<uint64_t>(-1), out, sizeof out);
    uint64_t f = DecodeEscapedStringA2AForm(texts[i].c_str(), static_cast<uint64_t>(-1), form, sizeof form);
    // The oracle answers with both decodings on one line, the plain one first and the form one
    // after a blank.
    EXPECT_EQ(testsupport::Hex(out, n) + " " + testsupport::Hex(form, f), expect[i]) << texts[i];
  }
}

TEST(UrlEscapes, EncodeAndDecodeRoundTrip) {
  const wchar_t src[] = L"a b%\u00e9\u20ac\U0001F600~\x7f\x01";
  char out[128];
  uint64_t n = EncodeEscapedStringA(src, out, sizeof out);
  // Values below 0x100 take two digits and larger ones "%u" with four. U+1F600 is split into
  // surrogates: 0xF600 remains after subtracting 0x10000, giving 0xD800 + 0x3D and 0xDC00 + 0x200.
  // The decoder joins them again.
  EXPECT_STREQ(out, "a b%25%e9%u20ac%ud83d%ude00~\x7f%01");
  EXPECT_EQ(n, strlen(out));
  wchar_t back[64];
  DecodeEscapedStringA(out, static_cast<uint64_t>(-1), back, 64);
  EXPECT_STREQ(back, src);
  wchar_t wout[128];
  EncodeEscapedStringW(src, wout, 128);
  wchar_t wback[64];
  DecodeEscapedStringW(wout, static_cast<uint64_t>(-1), wback, 64);
  EXPECT_STREQ(wback, src);
  char cut[5];
  EXPECT_EQ(EncodeEscapedStringA(L"ab\u00e9", cut, sizeof cut), 2u);  // "%e9" needs 3 more
  EXPECT_STREQ(cut, "ab");

  // Incomplete or invalid escapes stay; len bounds the input.
  DecodeEscapedStringA("%4%zz%u12%41%", static_cast<uint64_t>(-1), back, 64);
  EXPECT_STREQ(back, L"%4%zz%u12A%");
  // Five characters of input end inside the second escape, so "%4" is copied as it stands.
  DecodeEscapedStringA("%41%42", 5, back, 64);
  EXPECT_STREQ(back, L"A%4");
  DecodeEscapedStringA("abcdef", static_cast<uint64_t>(-1), back, 4);
  EXPECT_STREQ(back, L"abc");

  char utf8[32];
  int count = -1;
  // "%C3" stands for the character U+00C3 and not for a raw byte, so it becomes two bytes of
  // UTF-8. "%00" is left out of the text.
  uint64_t u = DecodeEscapedStringA2UTF8("x%C3%u00e9%00%ud83d%ude00y", static_cast<uint64_t>(-1), utf8,
                                         sizeof utf8, &count);
  EXPECT_EQ(std::string(utf8, u), "x\xc3\x83\xc3\xa9\xf0\x9f\x98\x80y");
  // Counts the escapes read, not the characters written: the dropped "%00" and both surrogate
  // halves are included.
  EXPECT_EQ(count, 5);
  u = DecodeEscapedStringA2UTF8("a%u20ac", static_cast<uint64_t>(-1), utf8, 4, &count);
  EXPECT_EQ(std::string(utf8, u), "a");  // the euro sign needs 3 bytes
  EXPECT_EQ(count, 0);
}

TEST(Tokens, TokenizerAndReplacing) {
  char text[] = ",,1.2.840,,113549,";
  char* cursor = nullptr;
  std::vector<std::string> tokens;
  // The first call gets the text and later ones null, with the position kept in the caller's
  // cursor. Runs of separators yield no empty tokens.
  for (char* t = strtok_m(text, ",.", &cursor); t; t = strtok_m(nullptr, ",.", &cursor)) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"1", "2", "840", "113549"}));
  EXPECT_EQ(strtok_m(nullptr, ",", &cursor), nullptr);
  EXPECT_EQ(strtok_m(text, nullptr, &cursor), nullptr);
  EXPECT_EQ(strtok_m(text, ",", nullptr), nullptr);
  char last[] = "a b";
  char* c2 = nullptr;
  strtok_m(last, " ", &c2);
  EXPECT_STREQ(strtok_m(nullptr, " ", &c2), "b");
  EXPECT_EQ(*c2, 0);  // the cursor rests on the terminator
  wchar_t wtext[] = L"x;y";
  wchar_t* wc = nullptr;
  EXPECT_STREQ(wcstok_m(wtext, L";", &wc), L"x");
  EXPECT_STREQ(wcstok_m(nullptr, L";", &wc), L"y");

  char path[] = "a\\b\\c";
  strreplacechr(path, '\\', '/');
  EXPECT_STREQ(path, "a/b/c");
  wchar_t wpath[] = L"a\\b";
  wcsreplacechr(wpath, L'\\', L'/');
  EXPECT_STREQ(wpath, L"a/b");

  char r[16] = "aXbXc";
  EXPECT_EQ(strreplacestr(r, sizeof r, "X", "XX"), 2);  // no re-scan of inserted text
  EXPECT_STREQ(r, "aXXbXXc");
  char tight[8] = "aXbXc";
  // The first replacement gives seven characters and the terminator, exactly eight bytes; the
  // second would need ten. A result of 0 therefore does not mean that the text is unchanged.
  EXPECT_EQ(strreplacestr(tight, sizeof tight, "X", "YYY"), 0);
  EXPECT_STREQ(tight, "aYYYbXc");  // the first fit and stays
  EXPECT_EQ(strreplacestr(r, sizeof r, "", "x"), 0);
  wchar_t wr[16] = L"abab";
  EXPECT_EQ(wcsreplacestr(wr, 16, L"ab", L"c"), 2);
  EXPECT_STREQ(wr, L"cc");
}

TEST(Tokens, ParseSubstringsAndNumbers) {
  char text[] = "  one;\"two; three\",four five";
  char *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
  // With null separators the text splits at blanks, commas and semicolons. Quotes protect the
  // separators inside them and are removed. The number 5 has to match the pointers passed; only
  // four parts are found.
  EXPECT_EQ(ParseSubstrings(text, nullptr, 5, &a, &b, &c, &d, &e), 4);
  EXPECT_STREQ(a, "one");
  EXPECT_STREQ(b, "two; three");
  EXPECT_STREQ(c, "four");
  EXPECT_STREQ(d, "five");
  char two[] = "x|y|z";
  // Parsing stops after the requested two parts, and the second ends at its own separator: "y",
  // not "y|z".
  EXPECT_EQ(ParseSubstrings(two, "|", 2, &a, &b), 2);
  EXPECT_STREQ(a, "x");
  EXPECT_STREQ(b, "y");
  char open[] = "\"unclosed";
  EXPECT_EQ(ParseSubstrings(open, nullptr, 1, &a), 1);
  EXPECT_STREQ(a, "unclosed");

  struct Num {
    const char* text;
    int base, rc, value;
  };
  // Base 0 takes the base from the prefix. Trailing characters, an empty text and the base 99 are
  // refused with 1. 4294967297 is 2^32 + 1, and 1 is what remains in an int.
  const Num nums[] = {{"42", 10, 0, 42}, {"ff", 16, 0, 255}, {"0x1f", 0, 0, 31},       {"12a", 10, 1, 0},
                      {"", 10, 1, 0},    {"-7", 10, 0, -7},  {"4294967297", 10, 0, 1}, {"z", 99, 1, 0}};
  for (const Num& n : nums) {
    int v = 0;
    EXPECT_EQ(_tcsintparse_base(n.text, &v, n.base), n.rc) << n.text;
    if (n.rc == 0) {
      EXPECT_EQ(v, n.value) << n.text;
    }
  }
}

TEST(Macros, ExpandInPlaceAndFromTemplates) {
  char t[32] = "A-B-A";
  // Inserted values are not expanded again: "A=AA" does not feed on itself, and the A in "%A%"
  // stays. Entries with an empty name or no '=' are skipped without making the call fail.
  EXPECT_TRUE(ExpandMacroA(t, sizeof t, "A=AA|B=%A%|=skipped|noequals"));
  EXPECT_STREQ(t, "AA-%A%-AA");
  char cut[8] = "xAx";
  EXPECT_FALSE(ExpandMacroA(cut, sizeof cut, "A=123456789"));
  // The value is shortened, not the text behind it: 'x', five digits, the closing 'x' and the
  // terminator make eight.
  EXPECT_STREQ(cut, "x12345x");
  char same[8] = "abc";
  EXPECT_TRUE(ExpandMacroA(same, sizeof same, ""));
  EXPECT_FALSE(ExpandMacroA(same, sizeof same, nullptr));
  EXPECT_STREQ(same, "abc");
  wchar_t w[16] = L"hi NAME";
  EXPECT_TRUE(ExpandMacroW(w, 16, L"NAME=\u00e9l\u00e8ve"));
  EXPECT_STREQ(w, L"hi \u00e9l\u00e8ve");

  const char* defs = "${user}=ann|${home}=/home/ann|${bare}";
  char out[64];
  uint64_t size = sizeof out;
  // A macro defined without '=' and one not defined at all both expand to nothing.
  EXPECT_TRUE(ExpandMacroExA(out, "${user} in ${home}, ${x}${bare}.", defs, &size));
  EXPECT_STREQ(out, "ann in /home/ann, .");
  size = sizeof out;
  EXPECT_TRUE(ExpandMacroExA(out, "keep ${open", defs, &size));
  EXPECT_STREQ(out, "keep ${open");
  // The size is both input and output. On failure it receives the room needed, nine characters
  // plus the terminator, and the retry below passes that same variable.
  size = 5;
  EXPECT_FALSE(ExpandMacroExA(out, "${home}", defs, &size));
  EXPECT_EQ(size, 10u);
  char exact[10];
  EXPECT_TRUE(ExpandMacroExA(exact, "${home}", defs, &size));
  EXPECT_STREQ(exact, "/home/ann");
  wchar_t wout[16];
  // Counted in characters and not in bytes.
  size = 16;
  EXPECT_TRUE(ExpandMacroExW(wout, L"<${a}>", L"${a}=\u00e9", &size));
  EXPECT_STREQ(wout, L"<\u00e9>");
}

TEST(Accents, RemoveAndMapCase) {
  wchar_t t[] = L"\u00c0\u00e9\u0107\u00d0 Stra\u00dfe \u0131\u0130 \u01d5";
  // The functions under test change the text in place, so the original is kept to restore it. Each
  // character is replaced by exactly one other, so the array never becomes too small.
  std::wstring orig = t;
  RemoveStringAccents(t);
  EXPECT_STREQ(t, L"Aec\x44 Stra\u00dfe iI U");
  wcscpy(t, orig.c_str());
  // Runs under the C locale, so the accented letters are lowered without help from a UTF-8 locale.
  ToLowerCase(t);
  EXPECT_STREQ(t, L"\u00e0\u00e9\u0107\u0111 stra\u00dfe \u0131\u0131 \u01d6");  // Ð pairs with đ
  wcscpy(t, orig.c_str());
  setlocale(LC_ALL, "C.UTF-8");
  ToUpperCase(t);
  setlocale(LC_ALL, "C");
  EXPECT_STREQ(t, L"\u00c0\u00c9\u0106\u00d0 STRA\u00dfE \u0130\u0130 \u01d5");
}

}  // namespace
