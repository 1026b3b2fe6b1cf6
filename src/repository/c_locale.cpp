#include "c_locale.h"

#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

namespace Repository {
namespace detail {

namespace {
locale_t CLocale() {
  // Made once; never freed (lives for the whole run).
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}
}  // namespace

unsigned long long StrToU64C(const char* text, char** end) {
  locale_t loc = CLocale();
  if (loc != static_cast<locale_t>(0)) return strtoull_l(text, end, 0, loc);
  return strtoull(text, end, 0);
}

float StrToFloatC(const char* text, char** end) {
  locale_t loc = CLocale();
  if (loc != static_cast<locale_t>(0)) return strtof_l(text, end, loc);
  return strtof(text, end);
}

std::string FixedSix(double v) {
  char buf[512];
  locale_t loc = CLocale();
  locale_t old = static_cast<locale_t>(0);
  if (loc != static_cast<locale_t>(0)) old = uselocale(loc);
  int n = std::snprintf(buf, sizeof buf, "%f", v);
  if (old != static_cast<locale_t>(0)) uselocale(old);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // Only huge magnitudes need more room.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  if (loc != static_cast<locale_t>(0)) old = uselocale(loc);
  std::snprintf(&big[0], big.size(), "%f", v);
  if (old != static_cast<locale_t>(0)) uselocale(old);
  big.resize(static_cast<size_t>(n));
  return big;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int AsciiStrCaseCmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int cx = static_cast<unsigned char>(AsciiLower(static_cast<char>(*x)));
    int cy = static_cast<unsigned char>(AsciiLower(static_cast<char>(*y)));
    if (cx != cy || cx == 0) return cx - cy;
  }
}

}  // namespace detail
}  // namespace Repository
