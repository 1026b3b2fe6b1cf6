// Searches and ASCII case folding.
#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <wctype.h>

#include "platform/text/tutils.h"
#include "text/text_len.h"

namespace {

using qir::detail::Len;

using qir::detail::LenBounded;

// Finds, compares and case-folds text and raw buffers, with one template per job and thin public
// functions that pick the character type, the length limit and, for compares, the signedness. The
// templates fold through FoldLower and FoldUpper, which change only the ASCII letters; wcsistr and
// the keyword functions also ask the C library, whose answer follows the locale. Nothing is
// allocated: searches return a pointer into the caller's text or null, and case changes are done
// in place. No state is shared between calls.
template <typename C>
C FoldLower(C c) {
  // 'a' - 'A' is 32, so 'Q' (81) becomes 'q' (113); characters outside A to Z, accented letters
  // included, come back unchanged whatever the locale.
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c + ('a' - 'A')) : c;
}

template <typename C>
C FoldUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - ('a' - 'A')) : c;
}

// Searches the first n characters of hay, or up to its terminator if that comes first; the whole
// match must lie inside that window. An empty needle matches at the start, whereas RStr returns
// null for it.
template <typename C>
C* NStr(const C* hay, const C* needle, uint64_t n) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  size_t nl = Len(needle);
  if (nl == 0) return const_cast<C*>(hay);
  size_t hl = LenBounded(hay, n);
  // Written as i + nl <= hl because hl - nl would wrap around when the needle is longer than the
  // text.
  for (size_t i = 0; i + nl <= hl; ++i)
    if (memcmp(hay + i, needle, nl * sizeof(C)) == 0) return const_cast<C*>(hay + i);
  return nullptr;
}

template <typename C>
C* RStr(const C* hay, const C* needle) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  size_t nl = Len(needle), hl = Len(hay);
  if (nl == 0 || nl > hl) return nullptr;
  // Runs from the last possible start down to 0: with hl 5 and nl 2, i starts at 4 and the first
  // position tested is 3. The decrement in the condition lets an unsigned index reach 0 without
  // wrapping inside the body.
  for (size_t i = hl - nl + 1; i-- > 0;)
    if (memcmp(hay + i, needle, nl * sizeof(C)) == 0) return const_cast<C*>(hay + i);
  return nullptr;
}

template <typename C>
C* NRChr(const C* s, uint64_t n, C ch) {
  if (s == nullptr) return nullptr;
  const C* found = nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    // The match is recorded before the terminator ends the loop, so a search for 0 finds the
    // terminator itself if it lies within n.
    if (s[i] == ch) found = s + i;
    if (s[i] == 0) break;
  }
  return const_cast<C*>(found);
}

// ASCII-case-insensitive search; the match lies within the first hl
// characters of hay.
template <typename C>
C* CaseStr(const C* hay, size_t hl, const C* needle, size_t nl) {
  if (nl == 0) return const_cast<C*>(hay);
  for (size_t i = 0; i + nl <= hl; ++i) {
    size_t k = 0;
    while (k < nl && FoldLower(hay[i + k]) == FoldLower(needle[k])) ++k;
    if (k == nl) return const_cast<C*>(hay + i);
  }
  return nullptr;
}

// Compares with ASCII folding; V is the type the characters are taken as
// (signed or unsigned 8-bit for narrow text). Wide characters span the whole
// int range, so their difference is taken wider and kept to its sign at the
// ends of the range.
template <typename C, typename V>
int CaseCmp(const C* a, const C* b, uint64_t n) {
  // Ends at the first difference or at a shared terminator, so n may be larger than both texts; n
  // of 0 gives 0.
  for (uint64_t i = 0; i < n; ++i) {
    C ca = FoldLower(a[i]), cb = FoldLower(b[i]);
    if (ca != cb || ca == 0) {
      // V decides how bytes of 0x80 and above sort: 0xE9 against 'a' gives -23 - 97 = -120 as
      // signed char, but 233 - 97 = 136 as unsigned char. Letters count in lower case, so '_' (95)
      // sorts before 'A' (taken as 97).
      int64_t d = static_cast<int64_t>(static_cast<V>(ca)) - static_cast<int64_t>(static_cast<V>(cb));
      return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
    }
  }
  return 0;
}

// Stops at the terminator or after n characters, whichever comes first, and returns text itself,
// null included.
template <typename C>
C* LowerN(C* text, uint64_t n) {
  if (text == nullptr) return text;
  for (uint64_t i = 0; i < n && text[i]; ++i) text[i] = FoldLower(text[i]);
  return text;
}

template <typename C>
C* UpperN(C* text, uint64_t n) {
  if (text == nullptr) return text;
  for (uint64_t i = 0; i < n && text[i]; ++i) text[i] = FoldUpper(text[i]);
  return text;
}

// Ends the scan for a keyword's closing '%'; the other characters show that the opening '%' was a
// plain percent sign. The 0 must stay in the set, as it keeps the scan inside the text.
bool IsKeywordEnd(wchar_t c) { return c == 0 || c == '%' || c == ' ' || c == '\t' || c == ';' || c == ','; }

// Puts NAME in upper case wherever %NAME% stands. In "100% sure %path%" the '%' at index 3 is
// followed by a space and passed over, so the one at 10 opens a keyword and the result is "100%
// sure %PATH%".
template <typename C, typename Upper>
C* UpperKeywords(C* text, Upper upper) {
  if (text == nullptr) return text;
  for (size_t i = 0; text[i];) {
    if (text[i] != C('%')) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (!IsKeywordEnd(static_cast<wchar_t>(text[j]))) ++j;
    if (text[j] == C('%')) {
      for (size_t k = i + 1; k < j; ++k) text[k] = upper(text[k]);
      // Steps past the closing '%', so that it is not taken as the opening one of another keyword.
      i = j + 1;
    } else {
      // text[j] may be the terminator; i then rests on it and the outer loop ends.
      i = j;
    }
  }
  return text;
}

// The largest uint64_t, used as "no limit": the loops then end at the terminator or, in CaseCmp,
// at a difference.
constexpr uint64_t kAll = static_cast<uint64_t>(-1);

}  // namespace

char* strnstr_m(const char* hay, const char* needle, uint64_t n) { return NStr(hay, needle, n); }
wchar_t* wcsnstr_m(const wchar_t* hay, const wchar_t* needle, uint64_t n) { return NStr(hay, needle, n); }
char* strrstr(const char* hay, const char* needle) { return RStr(hay, needle); }
wchar_t* wcsrstr(const wchar_t* hay, const wchar_t* needle) { return RStr(hay, needle); }
char* strnrchr(const char* s, uint64_t n, int ch) { return NRChr(s, n, static_cast<char>(ch)); }
wchar_t* wcsnrchr(const wchar_t* s, uint64_t n, wchar_t ch) { return NRChr(s, n, ch); }

// A length of 0 means that the text runs to its terminator; another value caps it. An empty needle
// gives null here, whereas wcscasestr_ascii returns hay.
wchar_t* wcsistr(const wchar_t* hay, const wchar_t* needle, uint64_t hay_len, uint64_t needle_len) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  size_t nl = needle_len ? LenBounded(needle, needle_len) : Len(needle);
  if (nl == 0) return nullptr;
  size_t hl = hay_len ? LenBounded(hay, hay_len) : Len(hay);
  const wint_t first = static_cast<wint_t>(needle[0]);
  for (size_t i = 0; i + nl <= hl; ++i) {
    const wint_t h = static_cast<wint_t>(hay[i]);
    // The first character matches if the locale's upper-case or lower-case forms agree; the later
    // ones are matched by FoldLower alone.
    if (towupper(h) != towupper(first) && towlower(h) != towlower(first)) continue;
    size_t k = 1;
    while (k < nl && FoldLower(hay[i + k]) == FoldLower(needle[k])) ++k;
    if (k == nl) return const_cast<wchar_t*>(hay + i);
  }
  return nullptr;
}

char* ascii_strcasestr(const char* hay, const char* needle) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  return CaseStr(hay, strlen(hay), needle, strlen(needle));
}
char* strcasestr_ascii(const char* hay, const char* needle) { return ascii_strcasestr(hay, needle); }
wchar_t* wcscasestr_ascii(const wchar_t* hay, const wchar_t* needle) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  return CaseStr(hay, Len(hay), needle, Len(needle));
}
// n limits hay only; needle is read to its terminator.
char* stricasestr_ascii(const char* hay, const char* needle, uint64_t n) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  return CaseStr(hay, LenBounded(hay, n), needle, strlen(needle));
}

// Searches raw bytes, so zero bytes in buf do not end the search; only text is zero-terminated. An
// empty text matches at buf.
void* memstr(const void* buf, uint64_t len, const char* text) {
  if (buf == nullptr || text == nullptr) return nullptr;
  size_t tl = strlen(text);
  if (tl == 0) return const_cast<void*>(buf);
  return memmem(buf, len, text, tl);
}

// Like memstr, but with ASCII letters folded; the match must end within len.
void* memstri(const void* buf, uint64_t len, const char* text) {
  if (buf == nullptr || text == nullptr) return nullptr;
  const char* b = static_cast<const char*>(buf);
  size_t tl = strlen(text);
  if (tl == 0) return const_cast<void*>(buf);
  for (uint64_t i = 0; i + tl <= len; ++i) {
    size_t k = 0;
    while (k < tl && FoldLower(b[i + k]) == FoldLower(text[k])) ++k;
    if (k == tl) return const_cast<char*>(b + i);
  }
  return nullptr;
}

// Takes bytes as signed, so those of 0x80 and above sort before ASCII; _stricmp_ascii takes them
// as unsigned and sorts them after it. Code that relies on a sorted order must keep to one of the
// two.
int ascii_strcasecmp(const char* a, const char* b) { return CaseCmp<char, signed char>(a, b, kAll); }
int ascii_strncasecmp(const char* a, const char* b, uint64_t n) {
  return CaseCmp<char, signed char>(a, b, n);
}
int ascii_wcscasecmp(const wchar_t* a, const wchar_t* b) { return CaseCmp<wchar_t, wchar_t>(a, b, kAll); }
int ascii_wcsncasecmp(const wchar_t* a, const wchar_t* b, uint64_t n) {
  return CaseCmp<wchar_t, wchar_t>(a, b, n);
}
int ascii_wcscasecmp(const char16_t* a, const char16_t* b) { return CaseCmp<char16_t, char16_t>(a, b, kAll); }
int ascii_wcsncasecmp(const char16_t* a, const char16_t* b, uint64_t n) {
  return CaseCmp<char16_t, char16_t>(a, b, n);
}
int _stricmp_ascii(const char* a, const char* b) { return CaseCmp<char, unsigned char>(a, b, kAll); }
int _strnicmp_ascii(const char* a, const char* b, uint64_t n) {
  return CaseCmp<char, unsigned char>(a, b, n);
}
int _wcsicmp_ascii(const wchar_t* a, const wchar_t* b) { return CaseCmp<wchar_t, wchar_t>(a, b, kAll); }
int _wcsnicmp_ascii(const wchar_t* a, const wchar_t* b, uint64_t n) {
  return CaseCmp<wchar_t, wchar_t>(a, b, n);
}

char ascii_tolower(char c) { return FoldLower(c); }
char ascii_toupper(char c) { return FoldUpper(c); }
wchar_t ascii_wcstolower(wchar_t c) { return FoldLower(c); }
wchar_t ascii_wcstoupper(wchar_t c) { return FoldUpper(c); }
char* _strlwr(char* text) { return LowerN(text, kAll); }
wchar_t* _wcslwr(wchar_t* text) { return LowerN(text, kAll); }
char* _strupr(char* text) { return UpperN(text, kAll); }
char* strnlwr_ascii(char* text, uint64_t n) { return LowerN(text, n); }
char* strnupr_ascii(char* text, uint64_t n) { return UpperN(text, n); }
wchar_t* wcsnlwr_ascii(wchar_t* text, uint64_t n) { return LowerN(text, n); }
wchar_t* wcsnupr_ascii(wchar_t* text, uint64_t n) { return UpperN(text, n); }

char* struprkeywords(char* text) {
  return UpperKeywords(text, [](char c) {
    // Bytes of 0x80 and above are left alone: toupper takes unsigned values.
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
  });
}
// towupper follows the locale, so letters outside ASCII may change too.
wchar_t* wcsuprkeywords(wchar_t* text) {
  return UpperKeywords(text,
                       [](wchar_t c) { return static_cast<wchar_t>(towupper(static_cast<wint_t>(c))); });
}
