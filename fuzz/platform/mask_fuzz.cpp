// Differential check of the wildcard mask matcher against a straightforward
// dynamic-programming matcher and, for shorter inputs, against the C library's
// POSIX regular expressions. Input: mask, a 0 byte, name (both may hold any
// bytes); the first byte's low bit picks the case-insensitive form.
#include <ctype.h>
#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/text/maskutils.h"

namespace {

bool Eq(char a, char b, bool icase) {
  if (a == b) return true;
  if (!icase || static_cast<signed char>(a) < 0 || static_cast<signed char>(b) < 0) return false;
  return tolower(a) == tolower(b);
}

bool Reference(const std::string& name, const std::string& mask, bool icase) {
  if (name.empty() || mask.empty()) return false;
  const size_t n = name.size(), m = mask.size();
  // ok[j]: mask[0..i) matches name[0..j).
  std::vector<char> ok(n + 1, 0), next(n + 1, 0);
  ok[0] = 1;
  for (size_t i = 0; i < m; ++i) {
    char mc = mask[i];
    std::fill(next.begin(), next.end(), 0);
    if (mc == '*') {
      char any = 0;
      for (size_t j = 0; j <= n; ++j) {
        any |= ok[j];
        next[j] = any;
      }
    } else {
      for (size_t j = 0; j < n; ++j)
        if (ok[j] && (mc == '?' || Eq(name[j], mc, icase))) next[j + 1] = 1;
    }
    ok.swap(next);
  }
  return ok[n];
}

// The mask as an anchored extended regular expression: '*' is ".*", '?' is
// ".", every other byte a one-character bracket expression (or an escape for
// the two bytes a bracket cannot start with).
std::string ToRegex(const std::string& mask) {
  std::string re = "^";
  for (char c : mask) {
    if (c == '*')
      re += ".*";
    else if (c == '?')
      re += '.';
    else if (c == '^')
      re += "\\^";
    else {
      re += '[';
      re += c;
      re += ']';
    }
  }
  return re + "$";
}

// 1 match, 0 no match, -1 when the expression could not be used.
int RegexMatch(const std::string& name, const std::string& mask, bool icase) {
  regex_t re;
  if (regcomp(&re, ToRegex(mask).c_str(), REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0)) != 0) return -1;
  int r = regexec(&re, name.c_str(), 0, nullptr, 0);
  regfree(&re);
  return r == 0 ? 1 : r == REG_NOMATCH ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  bool icase = data[0] & 1;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t zero = rest.find('\0');
  std::string mask = rest.substr(0, zero);
  std::string name = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
  name = name.substr(0, name.find('\0'));
  bool got = icase ? TestFileMaskICaseA(name.c_str(), static_cast<uint64_t>(-1), mask.c_str())
                   : TestFileMaskA(name.c_str(), mask.c_str());
  if (got != Reference(name, mask, icase)) abort();
  if (mask.size() <= 64 && name.size() <= 256 && !name.empty()) {
    int rx = RegexMatch(name, mask, icase);
    if (rx >= 0 && (rx == 1) != got) abort();
  }
  // The length bound must behave as a cut copy of the name.
  if (!name.empty()) {
    size_t cut = static_cast<size_t>(data[0]) % (name.size() + 1);
    bool bounded = TestFileMaskA(name.c_str(), cut, mask.c_str());
    if (bounded != Reference(name.substr(0, cut), mask, false)) abort();
  }
  return 0;
}
