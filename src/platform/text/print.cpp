// Bounded printing, number printing, heap printing and allocating copies.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/text/tutils.h"
#include "text/text_len.h"

// Returns the number of characters kept in buf, not the length the full text would need as
// vsnprintf does.
int vsprintf_m(char* buf, uint64_t size, const char* format, va_list args) {
  if (size == 0 || buf == nullptr) return 0;
  if (format == nullptr) {
    buf[0] = 0;
    return 0;
  }
  int r = vsnprintf(buf, size, format, args);
  // With size 8 and a text of 10 characters, r is 10 and the result is 7.
  if (r < 0 || static_cast<uint64_t>(r) >= size) {
    buf[size - 1] = 0;
    return static_cast<int>(size - 1 > INT_MAX ? INT_MAX : size - 1);
  }
  return r;
}

int sprintf_m(char* buf, uint64_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = vsprintf_m(buf, size, format, args);
  va_end(args);
  return r;
}

int vswprintf_m(wchar_t* buf, uint64_t size, const wchar_t* format, va_list args) {
  if (size == 0 || buf == nullptr) return 0;
  if (format == nullptr) {
    buf[0] = 0;
    return 0;
  }
  int r = vswprintf(buf, size, format, args);
  // vswprintf reports a text that does not fit by a negative value, not by the needed length, so
  // truncation arrives through the first test.
  if (r < 0 || static_cast<uint64_t>(r) >= size) {
    buf[size - 1] = 0;
    return static_cast<int>(size - 1 > INT_MAX ? INT_MAX : size - 1);
  }
  return r;
}

int swprintf_m(wchar_t* buf, uint64_t size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int r = vswprintf_m(buf, size, format, args);
  va_end(args);
  return r;
}

// Returns 0 on success and 1 without a buffer. Radix 16 prints lower-case hexadecimal and every
// other radix prints decimal; a number cut to size still returns 0.
int _ultoa_s(uint64_t value, char* buf, uint64_t size, int radix) {
  if (size == 0 || buf == nullptr) return 1;
  sprintf_m(buf, size, radix == 16 ? "%lx" : "%lu", static_cast<unsigned long>(value));
  return 0;
}

int _ultow_s(uint64_t value, wchar_t* buf, uint64_t size, int radix) {
  if (size == 0 || buf == nullptr) return 1;
  swprintf_m(buf, size, radix == 16 ? L"%lx" : L"%lu", static_cast<unsigned long>(value));
  return 0;
}

// On success the caller owns *out and releases it with free; on failure *out is not touched. The
// buffer starts at 100 bytes and doubles until the text fits.
int qir_vasprintf(char** out, const char* format, va_list args) {
  if (out == nullptr || format == nullptr) return -1;
  size_t size = 100;
  char* buf = nullptr;
  for (;;) {
    // Kept apart from buf, because a failed realloc leaves the old block allocated and it must
    // still be freed.
    char* grown = static_cast<char*>(realloc(buf, size));
    if (grown == nullptr) {
      free(buf);
      return -1;
    }
    buf = grown;
    va_list copy;
    // Each attempt uses up its argument list, so the original is kept for the next round.
    va_copy(copy, args);
    int r = vsnprintf(buf, size, format, copy);
    va_end(copy);
    if (r < 0) {
      free(buf);
      return -1;
    }
    // A text of exactly size - 1 characters counts as not fitting.
    if (static_cast<size_t>(r) < size - 1) {
      *out = buf;
      return r;
    }
    // The length is returned as an int, so growing beyond this point is pointless.
    if (size > static_cast<size_t>(INT_MAX)) {
      free(buf);
      return -1;
    }
    size *= 2;
  }
}

int qir_asprintf(char** out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = qir_vasprintf(out, format, args);
  va_end(args);
  return r;
}

namespace {

// True when format holds exactly one integer conversion ("%d", "%i", with
// flags, width and precision but no '*') and otherwise only "%%": the only
// shape that may safely be given the one int argument.
bool IsSingleIntFormat(const char* format) {
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0'", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // Refuses length modifiers such as "%ld", whose argument would not be an int. A lone '%' at
    // the end also leaves here, before the loop could step over the terminator.
    if (*p != 'd' && *p != 'i') return false;
    ++conversions;
  }
  // A text with no conversion passes as well; printf ignores the surplus argument.
  return conversions <= 1;
}

}  // namespace

// Picks one of up to three forms split by '|': the first for 1, the second for 2 to 4, the third
// for all else, including 0 and negatives. With "%d day|%d days", 7 falls back to the second form;
// without a bar the whole text serves every number.
void MakeLiteralNumberA(const char* forms, int n, char* out, uint64_t size) {
  if (out == nullptr || size == 0) return;
  // Written first so that the plain number remains when the chosen form is missing, empty or
  // refused.
  sprintf_m(out, size, "%d", n);
  if (forms == nullptr) return;
  const char* bar1 = strchr(forms, '|');
  const char* bar2 = bar1 ? strchr(bar1 + 1, '|') : nullptr;
  const char* begin = forms;
  const char* end = nullptr;  // null: up to the terminator
  if (n == 1) {
    end = bar1;
  } else if (n >= 2 && n <= 4) {
    if (bar1) {
      begin = bar1 + 1;
      end = bar2;
    }
  } else {
    if (bar2)
      begin = bar2 + 1;
    else if (bar1)
      begin = bar1 + 1;
  }
  char part[256];
  if (end != nullptr) {
    size_t len = static_cast<size_t>(end - begin);
    // The form is cut to 255 characters before it is checked, so the check sees exactly what will
    // be printed.
    if (len > 255) len = 255;
    memcpy(part, begin, len);
    part[len] = 0;
  } else {
    strcpy_m(part, sizeof part, begin);
  }
  if (part[0] == 0 || !IsSingleIntFormat(part)) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  sprintf_m(out, size, part, n);
#pragma GCC diagnostic pop
}

char* qir_strndup(const char* src, uint64_t n) {
  if (src == nullptr) return nullptr;
  // src needs no terminator if it has at least n characters. The block is sized by the text found,
  // not by n.
  size_t len = strnlen(src, n);
  char* p = static_cast<char*>(malloc(len + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, src, len);
  p[len] = 0;
  return p;
}

namespace {

using qir::detail::Len;

// Puts both texts into one new block that the caller must free. A null text counts as empty, so
// two nulls give an empty string, not null.
template <typename C>
C* Join(const C* a, const C* b) {
  size_t la = a ? Len(a) : 0;
  size_t lb = b ? Len(b) : 0;
  C* p = static_cast<C*>(malloc((la + lb + 1) * sizeof(C)));
  if (p == nullptr) return nullptr;
  // Skipped for an empty part, because memcpy must not get a null pointer even for zero bytes.
  if (la) memcpy(p, a, la * sizeof(C));
  if (lb) memcpy(p + la, b, lb * sizeof(C));
  p[la + lb] = 0;
  return p;
}

}  // namespace

// The null check keeps null as null, where Join alone would return an empty string. The type is
// named because it cannot be deduced from nullptr.
char* strcopy(const char* src) { return src ? Join<char>(src, nullptr) : nullptr; }
wchar_t* wcscopy(const wchar_t* src) { return src ? Join<wchar_t>(src, nullptr) : nullptr; }
char* strjoin(const char* a, const char* b) { return Join(a, b); }
wchar_t* wcsjoin(const wchar_t* a, const wchar_t* b) { return Join(a, b); }
char16_t* wcsdup(const char16_t* src) { return src ? Join<char16_t>(src, nullptr) : nullptr; }

std::string ConvertTStringToUTF8(const char* text) { return text ? std::string(text) : std::string(); }
// Going through c_str cuts the text at its first embedded zero. The bytes are copied without any
// change of encoding.
std::string ConvertTStringToUTF8(const std::string& text) { return std::string(text.c_str()); }
std::string ConvertUTF8ToTString(const char* text) { return text ? std::string(text) : std::string(); }
std::string ConvertUTF8ToTString(const std::string& text) { return std::string(text.c_str()); }
