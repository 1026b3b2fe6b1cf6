// Bounded copies and prints, heap prints, literal numbers and allocating copies.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/text/tutils.h"

namespace {

// A buffer of `size` characters followed by guard characters; the guards and,
// for size 0, the first byte must never be touched.
template <typename C>
struct Guarded {
  // Fills everything with '#', eight elements beyond the size included. The initial text is copied
  // with its terminator and without a bounds check, so it has to be shorter than size or it spoils
  // the guards itself.
  explicit Guarded(size_t size, const C* initial = nullptr) : size(size), mem(size + 8, C('#')) {
    if (initial) {
      size_t i = 0;
      for (; initial[i]; ++i) mem[i] = initial[i];
      mem[i] = 0;
    }
  }
  C* data() { return mem.data(); }
  bool GuardsIntact() const {
    for (size_t i = size; i < mem.size(); ++i)
      if (mem[i] != C('#')) return false;
    return true;
  }
  // Reads up to the first zero. The filling contains none, so call this only once a terminator has
  // been written.
  std::basic_string<C> text() const { return std::basic_string<C>(mem.data()); }
  size_t size;
  std::vector<C> mem;
};

TEST(BoundedCopy, NarrowCopyAndAppendAtEdgeSizes) {
  struct Case {
    const char* what;
    // Destination, size, source. The *max functions take the source before the size, so their rows
    // wrap them in lambdas that swap the two.
    char* (*fn)(char*, uint64_t, const char*);
    const char* initial;
    // Counts the terminator: "hello" needs 6, and size 4 leaves "hel".
    size_t size;
    const char* src;
    const char* expect;
  };
  const Case cases[] = {
      {"cpy size 1", strcpy_m, "", 1, "hello", ""},
      {"cpy exact", strcpy_m, "", 6, "hello", "hello"},
      {"cpy short", strcpy_m, "", 4, "hello", "hel"},
      {"cpy roomy", strcpy_m, "", 40, "hello", "hello"},
      {"cat full 4 bytes", strcat_m, "abc", 4, "d", "abc"},
      {"cat cut", strcat_m, "ab", 4, "cd", "abc"},
      {"cat exact", strcat_m, "ab", 5, "cd", "abcd"},
      {"cat size 1 on empty", strcat_m, "", 1, "x", ""},
      {"cat roomy", strcat_m, "ab", 40, "cd", "abcd"},
      {"overlap-safe cpy", [](char* d, uint64_t s, const char* x) { return qir_strcpymax(d, x, s); }, "", 3,
       "hello", "he"},
      {"cpymax arg order", [](char* d, uint64_t s, const char* x) { return strcpymax(d, x, s); }, "", 3,
       "hello", "he"},
      {"catmax arg order", [](char* d, uint64_t s, const char* x) { return strcatmax(d, x, s); }, "a", 3,
       "hello", "ah"},
  };
  for (const Case& c : cases) {
    Guarded<char> buf(c.size, c.initial);
    EXPECT_EQ(c.fn(buf.data(), c.size, c.src), buf.data()) << c.what;
    EXPECT_EQ(buf.text(), c.expect) << c.what;
    EXPECT_TRUE(buf.GuardsIntact()) << c.what;
  }
}

TEST(BoundedCopy, SizeZeroWritesNothing) {
  Guarded<char> n(0);
  strcpy_m(n.data(), 0, "abc");
  strcat_m(n.data(), 0, "abc");
  strncpy_m(n.data(), 0, "abc", 2);
  strncat_m(n.data(), 0, "abc", 2);
  EXPECT_EQ(sprintf_m(n.data(), 0, "%s", "abc"), 0);
  // Size 0 is reported as 1, whereas a number that is merely cut still returns 0, as
  // UnsignedToText shows.
  EXPECT_EQ(_ultoa_s(7, n.data(), 0, 10), 1);
  EXPECT_TRUE(n.GuardsIntact());
  EXPECT_EQ(n.mem[0], '#');

  Guarded<wchar_t> w(0);
  wcscpy_m(w.data(), 0, L"abc");
  wcscat_m(w.data(), 0, L"abc");
  EXPECT_EQ(swprintf_m(w.data(), 0, L"%ls", L"abc"), 0);
  EXPECT_TRUE(w.GuardsIntact());
}

TEST(BoundedCopy, UnterminatedDestinationCountsAsFull) {
  // No terminator within the size: the append must not scan or write past it.
  Guarded<char> buf(4);
  memcpy(buf.data(), "abcd", 4);
  strcat_m(buf.data(), 4, "x");
  strncat_m(buf.data(), 4, "x", 1);
  EXPECT_TRUE(buf.GuardsIntact());
  // The length is given explicitly because these four characters have no terminator.
  EXPECT_EQ(std::string(buf.data(), 4), "abcd");
}

TEST(BoundedCopy, CountedCopyAndAppend) {
  Guarded<char> a(10);
  // The result is terminated even when the count ends the copy inside the source, which the C
  // library's strncpy does not do.
  strncpy_m(a.data(), 10, "hello", 3);
  EXPECT_EQ(a.text(), "hel");
  Guarded<char> b(3);
  strncpy_m(b.data(), 3, "hello", 10);
  EXPECT_EQ(b.text(), "he");
  EXPECT_TRUE(b.GuardsIntact());
  Guarded<char> c(10);
  strncpy_m(c.data(), 10, "hi", 8);
  EXPECT_EQ(c.text(), "hi");

  Guarded<char> d(6, "ab");
  // The count limits what is taken from the source, not the total length: two characters are added
  // to "ab". The next call has 6 - 4 - 1 = 1 free place and adds just 'x'.
  strncat_m(d.data(), 6, "cdefgh", 2);
  EXPECT_EQ(d.text(), "abcd");
  strncat_m(d.data(), 6, "xyz", 9);
  EXPECT_EQ(d.text(), "abcdx");
  EXPECT_TRUE(d.GuardsIntact());
  strncat_m(d.data(), 6, "q", 0);
  EXPECT_EQ(d.text(), "abcdx");

  Guarded<wchar_t> w(4);
  wcsncpy_m(w.data(), 4, L"hello", 9);
  EXPECT_EQ(w.text(), L"hel");
  wcsncat_m(w.data(), 4, L"x", 1);
  EXPECT_EQ(w.text(), L"hel");
  EXPECT_TRUE(w.GuardsIntact());
}

TEST(BoundedCopy, WideAndSixteenBitTwins) {
  Guarded<wchar_t> w(4, L"ab");
  wcscat_m(w.data(), 4, L"cd");
  EXPECT_EQ(w.text(), L"abc");
  // Sizes count elements, not bytes. Each of these characters is one wchar_t, so three fit before
  // the terminator and 'z' is cut.
  wcscpy_m(w.data(), 4, L"\u00e9\u20ac\U0001F600z");
  EXPECT_EQ(w.text(), L"\u00e9\u20ac\U0001F600");
  EXPECT_TRUE(w.GuardsIntact());

  Guarded<char16_t> u(3);
  wcscpy_m(u.data(), 3, u"abc");
  EXPECT_EQ(u.text(), u"ab");
  Guarded<char16_t> v(5, u"a");
  wcscat_m(v.data(), 5, u"bcdef");
  EXPECT_EQ(v.text(), u"abcd");
  EXPECT_TRUE(u.GuardsIntact());
  EXPECT_TRUE(v.GuardsIntact());
  // The C library's versions take wchar_t, so these calls go to overloads for 16-bit text.
  EXPECT_EQ(wcslen(u"abc"), 3u);
  EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
  EXPECT_EQ(wcscmp(u"ab", u"abc"), -1);
  EXPECT_EQ(wcscmp(u"\xffff", u"a"), 1);  // unsigned comparison
}

TEST(BoundedCopy, CopyInsideBufferStopsAtItsEnd) {
  char buf[8 + 4];
  memset(buf, '#', sizeof buf);
  strcpy_m(buf, 8, "abc");
  // The size is that of the whole buffer, not of the part after the position. Writing at index 3
  // leaves 8 - 3 - 1 = 4 characters, "defg".
  strcatspec_m(buf, 8, buf + 3, "defghijk");
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(buf[8], '#');
  // A position at or past the end, or before the start, leaves no room.
  strcatspec_m(buf, 8, buf + 8, "x");
  // Here the buffer begins at buf + 1, so the position lies one before its start, and buf[0] must
  // keep its 'a'.
  strcatspec_m(buf + 1, 7, buf, "x");
  EXPECT_EQ(buf[8], '#');
  EXPECT_EQ(buf[0], 'a');
}

TEST(BoundedCopy, OverlappingCopy) {
  char buf[16] = "0123456789";
  // The destination starts inside the source. A plain forward copy would read back characters it
  // had just written and overwrite the terminator before reaching it.
  qir_strcpymax(buf + 2, buf, 16 - 2);
  EXPECT_STREQ(buf, "010123456789");
}

TEST(BoundedPrint, CutTextsAreTerminatedAndReportSizeMinusOne) {
  Guarded<char> a(5);
  // snprintf would return the full length, 5. Here a cut returns size - 1, which is also what an
  // exact fit returns, so the result alone cannot tell the two apart.
  EXPECT_EQ(sprintf_m(a.data(), 5, "%s", "hello"), 4);
  EXPECT_EQ(a.text(), "hell");
  EXPECT_TRUE(a.GuardsIntact());
  Guarded<char> b(6);
  EXPECT_EQ(sprintf_m(b.data(), 6, "%s", "hello"), 5);
  EXPECT_EQ(b.text(), "hello");
  Guarded<char> c(1);
  EXPECT_EQ(sprintf_m(c.data(), 1, "%d", 42), 0);
  EXPECT_EQ(c.text(), "");

  // A formatter error (a wide character the C locale cannot write) counts as a cut.
  const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  Guarded<char> e(8);
  EXPECT_EQ(sprintf_m(e.data(), 8, "%ls", bad), 7);
  EXPECT_EQ(e.mem[7], 0);
  EXPECT_TRUE(e.GuardsIntact());

  // The C library's swprintf reports a lack of room as an error and not as the needed length, yet
  // the wide version must give the same result as the narrow one.
  Guarded<wchar_t> w(5);
  EXPECT_EQ(swprintf_m(w.data(), 5, L"%ls", L"hello"), 4);
  EXPECT_EQ(w.text(), L"hell");
  EXPECT_TRUE(w.GuardsIntact());
  Guarded<wchar_t> x(9);
  EXPECT_EQ(swprintf_m(x.data(), 9, L"%d-%ls", 7, L"ab"), 4);
  EXPECT_EQ(x.text(), L"7-ab");
}

TEST(BoundedPrint, UnsignedToText) {
  char buf[32];
  EXPECT_EQ(_ultoa_s(255, buf, sizeof buf, 16), 0);
  EXPECT_STREQ(buf, "ff");
  // Base 8 does not give octal digits: the number comes out in decimal, as with base 10.
  EXPECT_EQ(_ultoa_s(255, buf, sizeof buf, 8), 0);
  EXPECT_STREQ(buf, "255");
  EXPECT_EQ(_ultoa_s(UINT64_MAX, buf, sizeof buf, 10), 0);
  EXPECT_STREQ(buf, "18446744073709551615");
  // Three digits and the terminator fill the buffer. The leading digits are kept and the call
  // still returns 0.
  EXPECT_EQ(_ultoa_s(123456, buf, 4, 10), 0);
  EXPECT_STREQ(buf, "123");
  wchar_t w[8];
  EXPECT_EQ(_ultow_s(255, w, 8, 16), 0);
  EXPECT_STREQ(w, L"ff");
}

TEST(HeapPrint, GrowsPastTheFirstBlockAtEveryBoundary) {
  // Lengths around the 100-byte start and its doublings.
  for (size_t len : {0, 1, 98, 99, 100, 101, 198, 199, 200, 5000}) {
    std::string expect(len, 'x');
    // A pointer that cannot be used shows that the old value is neither read nor freed. On success
    // the caller owns the new block and releases it with free.
    char* out = reinterpret_cast<char*>(1);
    int r = qir_asprintf(&out, "%s", expect.c_str());
    ASSERT_EQ(r, static_cast<int>(len));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), expect);
    free(out);
  }
  char* out = nullptr;
  EXPECT_EQ(qir_asprintf(&out, "%d:%s", 12, "ab"), 5);
  EXPECT_STREQ(out, "12:ab");
  free(out);
}

TEST(HeapPrint, FormatErrorLeavesOutputUntouched) {
  // An invalid wide character cannot be converted under the C locale: the
  // formatter reports an error, not a cut.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  char* out = reinterpret_cast<char*>(0x1234);
  EXPECT_EQ(qir_asprintf(&out, "%ls", bad), -1);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1234));
}

TEST(LiteralNumber, FormsChosenByCount) {
  struct Case {
    // Forms are separated by '|': one, few, and all other counts, which include 0. With two forms
    // the second serves every count but 1, and a single form serves them all.
    const char* forms;
    int n;
    const char* expect;
  };
  const Case cases[] = {
      {nullptr, 7, "7"},
      {"%d file|%d files (few)|%d files", 1, "1 file"},
      {"%d file|%d files (few)|%d files", 3, "3 files (few)"},
      {"%d file|%d files (few)|%d files", 5, "5 files"},
      {"%d file|%d files (few)|%d files", 0, "0 files"},
      {"one|other", 1, "one"},
      {"one|other", 4, "other"},
      {"one|other", 9, "other"},
      {"only %d", 3, "only 3"},
      {"only %d", 1, "only 1"},
      {"|%d few|", 1, "1"},  // empty chosen form keeps the number
      {"|%d few|", 9, "9"},
      {"%5d%%|x|y", 1, "    1%"},
      {"%s|%s|%s", 9, "9"},   // a form that would read a text is not used
      {"%d %d|x|y", 1, "1"},  // two conversions, one argument
      {"%n|x|y", 1, "1"},
  };
  for (const Case& c : cases) {
    char out[64];
    // The chosen form acts as a printf format with the number as its only argument. A form that
    // would read anything else is therefore passed over and the plain number is written.
    MakeLiteralNumberA(c.forms, c.n, out, sizeof out);
    EXPECT_STREQ(out, c.expect) << (c.forms ? c.forms : "(null)") << " n=" << c.n;
  }
  char small[3];
  MakeLiteralNumberA("%d items||", 1234, small, sizeof small);
  EXPECT_STREQ(small, "12");
}

TEST(Copies, AllocatingCopiesAndJoins) {
  char* p = qir_strndup("hello", 3);
  EXPECT_STREQ(p, "hel");
  free(p);
  p = qir_strndup("hi", 10);
  EXPECT_STREQ(p, "hi");
  free(p);
  p = strndup("hello", 2);
  EXPECT_STREQ(p, "he");
  free(p);
  // A null source gives null back and not an empty copy, so there is nothing to free.
  EXPECT_EQ(strcopy(nullptr), nullptr);
  EXPECT_EQ(wcscopy(nullptr), nullptr);
  p = strjoin("ab", "cd");
  EXPECT_STREQ(p, "abcd");
  free(p);
  wchar_t* w = wcsjoin(L"\u00e9", L"x");
  EXPECT_STREQ(w, L"\u00e9x");
  free(w);
  char16_t* u = wcsdup(u"ab\u20ac");
  EXPECT_EQ(std::u16string(u), u"ab\u20ac");
  free(u);
  // The text is three bytes long with a zero in the middle, and the conversion stops at that zero.
  EXPECT_EQ(ConvertTStringToUTF8(std::string("a\0b", 3)), "a");
  EXPECT_EQ(ConvertUTF8ToTString(static_cast<const char*>(nullptr)), "");
}

}  // namespace
