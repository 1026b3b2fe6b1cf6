// Number conversions in the C locale, whatever the process locale is.
#include "c_locale.h"

#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "platform/text/tstringutils.h"

namespace Repository {
namespace detail {

// Each conversion asks tutils_c_locale() for a locale handle. The two parsers pass it to the _l
// functions; FixedSix installs it on the calling thread with uselocale, because snprintf takes no
// locale, and then puts the old one back. With a null handle they fall back to the plain calls,
// which follow the current locale.
unsigned long long StrToU64C(const char* text, char** end) {
  locale_t loc = tutils_c_locale();
  if (loc != static_cast<locale_t>(0)) return strtoull_l(text, end, 0, loc);
  return strtoull(text, end, 0);
}

float StrToFloatC(const char* text, char** end) {
  locale_t loc = tutils_c_locale();
  if (loc != static_cast<locale_t>(0)) return strtof_l(text, end, loc);
  return strtof(text, end);
}

std::string FixedSix(double v) {
  char buf[512];
  locale_t loc = tutils_c_locale();
  locale_t old = static_cast<locale_t>(0);
  if (loc != static_cast<locale_t>(0)) old = uselocale(loc);
  int n = std::snprintf(buf, sizeof buf, "%f", v);
  if (old != static_cast<locale_t>(0)) uselocale(old);
  if (n < 0) return std::string();
  // n leaves out the terminating NUL, so a result of 511 characters fits the buffer and one of 512
  // does not.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // Only huge magnitudes need more room.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  if (loc != static_cast<locale_t>(0)) old = uselocale(loc);
  std::snprintf(&big[0], big.size(), "%f", v);
  if (old != static_cast<locale_t>(0)) uselocale(old);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace detail
}  // namespace Repository
