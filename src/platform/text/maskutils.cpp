// Wildcard name masks.
#include "platform/text/maskutils.h"

#include <ctype.h>
#include <string.h>
#include <wctype.h>

#include <string>

namespace {

inline bool CharEq(char a, char b, bool icase) {
  if (a == b) return true;
  if (!icase) return false;
  // Bytes of 0x80 and above are negative as signed chars: compared exactly.
  if (static_cast<signed char>(a) < 0 || static_cast<signed char>(b) < 0) return false;
  // Both values are non-negative by now, as tolower requires.
  return tolower(a) == tolower(b);
}

inline bool CharEq(wchar_t a, wchar_t b, bool icase) {
  if (a == b) return true;
  if (!icase) return false;
  return towlower(static_cast<wint_t>(a)) == towlower(static_cast<wint_t>(b));
}

}  // namespace

// '*' stands for any run, even an empty one, and '?' for exactly one character. An empty name or
// mask does not match, not even against "*".
template <typename C, bool ICase>
bool TestFileMaskGenericT(const C* name, uint64_t length, const C* mask) {
  if (name == nullptr || mask == nullptr || name[0] == 0 || mask[0] == 0 || length == 0) return false;
  uint64_t n = 0;  // position in name
  // The length is tested first, so a name without a terminator is not read past it.
  auto name_ended = [&](uint64_t i) { return i >= length || name[i] == 0; };
  const C* m = mask;

  // Up to the first '*': position by position.
  while (*m != C('*')) {
    // The name ended before any '*': it matches only if the mask ends here too.
    if (name_ended(n)) return *m == 0;
    if (*m == 0) return false;
    if (*m != C('?') && !CharEq(name[n], *m, ICase)) return false;
    ++m;
    ++n;
  }

  // Set before any difference can use it: the loop above stopped at a '*', which the first pass
  // below consumes.
  const C* star = nullptr;  // behind the last '*'
  uint64_t restart = 0;     // name position the last '*' resumes from
  while (!name_ended(n)) {
    if (*m == C('*')) {
      ++m;
      // A trailing '*' accepts whatever is left of the name.
      if (*m == 0) return true;
      star = m;
      restart = n;
      continue;
    }
    if (*m != 0 && (*m == C('?') || CharEq(name[n], *m, ICase))) {
      ++m;
      ++n;
      continue;
    }
    // A difference: the last '*' absorbs one more character.
    m = star;
    // Going back to the last '*' alone is enough, because earlier parts already matched as early
    // as possible. With "aXbYb" and "a*b", the first 'b' leaves "Yb" over, so restart moves on
    // until the final 'b' matches.
    n = ++restart;
  }
  while (*m == C('*')) ++m;
  return *m == 0;
}

// The template's body is in this file, so these four instances are what other files can link to.
template bool TestFileMaskGenericT<char, true>(const char*, uint64_t, const char*);
template bool TestFileMaskGenericT<char, false>(const char*, uint64_t, const char*);
template bool TestFileMaskGenericT<wchar_t, true>(const wchar_t*, uint64_t, const wchar_t*);
template bool TestFileMaskGenericT<wchar_t, false>(const wchar_t*, uint64_t, const wchar_t*);

bool TestFileMaskICaseA(const char* name, uint64_t length, const char* mask) {
  return TestFileMaskGenericT<char, true>(name, length, mask);
}

bool TestFileMaskICaseW(const wchar_t* name, uint64_t length, const wchar_t* mask) {
  return TestFileMaskGenericT<wchar_t, true>(name, length, mask);
}

bool TestFileMaskA(const char* name, uint64_t length, const char* mask) {
  return TestFileMaskGenericT<char, false>(name, length, mask);
}

bool TestFileMaskA(const char* name, const char* mask) {
  // The largest length leaves the terminator as the only end of the name.
  return TestFileMaskGenericT<char, false>(name, static_cast<uint64_t>(-1), mask);
}

// True when at least one mask in the list matches, with case respected. A zero separator makes the
// whole list one mask, and empty entries match nothing.
bool TestFileMultiMaskA(const char* name, const char* masks, char separator) {
  if (name == nullptr || masks == nullptr) return false;
  // Names and single masks are compared by their first 1024 characters only.
  std::string cut_name(name, strnlen(name, 1024));
  const char* p = masks;
  for (;;) {
    const char* end = separator ? strchr(p, separator) : nullptr;
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    std::string one(p, len < 1024 ? len : 1024);
    if (TestFileMaskA(cut_name.c_str(), one.c_str())) return true;
    if (end == nullptr) return false;
    p = end + 1;
  }
}
