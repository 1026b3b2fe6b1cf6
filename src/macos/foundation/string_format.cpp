// Foundation's string formatting: printf conversions and "%@" for objects.

#include "macos/string_format.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>

#include <exception>

namespace {

// The conversion's length modifier.
enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kLongDouble };

// Appends one conversion, formatted by the C library from its own
// directive text `spec` (one conversion, no positional argument) and the
// values of its '*' fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename T>
void Append(std::string* out, const std::string& spec, const int* stars, int star_count, T value) {
  // Results of up to 127 characters fit here with their terminator and are printed once; longer
  // ones are printed again straight into out.
  char small[128];
  auto print = [&](char* buffer, size_t size) {
    // The '*' values go before the value itself, in the order they stand in spec: for "%*.*f"
    // stars[0] is the width and stars[1] the precision.
    switch (star_count) {
      case 0: return snprintf(buffer, size, spec.c_str(), value);
      case 1: return snprintf(buffer, size, spec.c_str(), stars[0], value);
      default: return snprintf(buffer, size, spec.c_str(), stars[0], stars[1], value);
    }
  };
  // snprintf returns the length the whole text needs, without the terminator, even when the buffer
  // was too small.
  int n = print(small, sizeof small);
  if (n < 0) return;  // a wide character without a multibyte form: nothing
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  const size_t at = out->size();
  // snprintf also writes a terminator, so a text of 200 characters grows out by 201 and the last
  // resize takes the extra one off.
  out->resize(at + static_cast<size_t>(n) + 1);
  print(&(*out)[at], static_cast<size_t>(n) + 1);
  out->resize(at + static_cast<size_t>(n));
}
#pragma GCC diagnostic pop

// Appends the object's description, or "(null)" for a null pointer. The copied description is
// owned here and released after use; a missing one is reported as bad_alloc, which FormatUTF8
// turns into false.
void AppendDescription(std::string* out, const void* object) {
  if (!object) {
    out->append("(null)");
    return;
  }
  CFStringRef text = CFCopyDescription(object);
  if (!text) throw std::bad_alloc();
  out->append(macos::StringToUTF8(text));
  CFRelease(text);
}

// Copies plain text up to each '%', parses that directive by hand to learn its argument's type,
// and passes its text on to the C library through Append. For "a %5.2f b" it copies "a ", formats
// one double with "%5.2f" and goes on at " b". Arguments are taken strictly in order, so each
// directive must consume exactly what the caller passed for it. It may throw; FormatUTF8 is the
// guard.
void FormatUnguarded(const char* format, va_list args, std::string* out) {
  out->clear();
  const char* p = format;
  while (*p) {
    const char* percent = strchr(p, '%');
    if (!percent) {
      out->append(p);
      break;
    }
    out->append(p, static_cast<size_t>(percent - p));
    const char* q = percent + 1;
    while (*q && strchr("-+ #0'", *q)) ++q;
    // Two places are enough: one '*' for the width and one for the precision.
    int stars[2];
    int star_count = 0;
    bool positional = false;
    if (*q == '*') {
      // Read now, because the width comes before the precision and the value in the argument list.
      stars[star_count++] = va_arg(args, int);
      ++q;
    } else {
      while (*q >= '0' && *q <= '9') ++q;
    }
    // Digits followed by '$', as in "%1$d", are an argument number and not a width.
    if (*q == '$') positional = true;
    if (!positional && *q == '.') {
      ++q;
      if (*q == '*') {
        stars[star_count++] = va_arg(args, int);
        ++q;
      } else {
        while (*q >= '0' && *q <= '9') ++q;
      }
      if (*q == '$') positional = true;
    }
    Length length = Length::kNone;
    if (!positional) {
      switch (*q) {
        case 'h':
          // A doubled h is the narrower modifier, so the second letter is checked before q moves
          // on by one or two.
          length = q[1] == 'h' ? Length::kChar : Length::kShort;
          q += q[1] == 'h' ? 2 : 1;
          break;
        case 'l':
          length = q[1] == 'l' ? Length::kLongLong : Length::kLong;
          q += q[1] == 'l' ? 2 : 1;
          break;
        case 'q': length = Length::kLongLong, ++q; break;
        case 'j': length = Length::kIntMax, ++q; break;
        case 'z': length = Length::kSize, ++q; break;
        case 't': length = Length::kPtrDiff, ++q; break;
        case 'L': length = Length::kLongDouble, ++q; break;
        default: break;
      }
    }
    // A format that ends inside a directive, such as "50%", gives '\0' here too and is written out
    // unchanged by the default case.
    const char conversion = positional ? '\0' : *q;
    // The directive's own text from '%' through the conversion letter, with flags, width and
    // modifiers kept for snprintf.
    const std::string spec(percent, conversion ? static_cast<size_t>(q + 1 - percent) : 0);
    switch (conversion) {
      case '%': out->push_back('%'); break;
      // spec is not used for objects, so a width has no effect: "%10@" appends the description
      // unpadded.
      case '@': AppendDescription(out, va_arg(args, const void*)); break;
      case 'd':
      case 'i':
        // The type given to va_arg must match the modifier left in spec, since snprintf reads the
        // value by that modifier.
        switch (length) {
          case Length::kLong: Append(out, spec, stars, star_count, va_arg(args, long)); break;
          case Length::kLongLong: Append(out, spec, stars, star_count, va_arg(args, long long)); break;
          case Length::kIntMax: Append(out, spec, stars, star_count, va_arg(args, intmax_t)); break;
          case Length::kSize: Append(out, spec, stars, star_count, va_arg(args, ssize_t)); break;
          case Length::kPtrDiff: Append(out, spec, stars, star_count, va_arg(args, ptrdiff_t)); break;
          // The modifier is still in spec, so the C library narrows the value: 300 with "%hhd"
          // prints 44.
          default: Append(out, spec, stars, star_count, va_arg(args, int)); break;  // hh, h: promoted
        }
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        switch (length) {
          case Length::kLong: Append(out, spec, stars, star_count, va_arg(args, unsigned long)); break;
          case Length::kLongLong:
            Append(out, spec, stars, star_count, va_arg(args, unsigned long long));
            break;
          case Length::kIntMax: Append(out, spec, stars, star_count, va_arg(args, uintmax_t)); break;
          case Length::kSize: Append(out, spec, stars, star_count, va_arg(args, size_t)); break;
          case Length::kPtrDiff: Append(out, spec, stars, star_count, va_arg(args, ptrdiff_t)); break;
          default: Append(out, spec, stars, star_count, va_arg(args, unsigned int)); break;
        }
        break;
      case 'c':
        if (length == Length::kLong)
          Append(out, spec, stars, star_count, va_arg(args, wint_t));
        else
          Append(out, spec, stars, star_count, va_arg(args, int));
        break;
      case 's':
        if (length == Length::kLong)
          Append(out, spec, stars, star_count, va_arg(args, const wchar_t*));
        else
          Append(out, spec, stars, star_count, va_arg(args, const char*));
        break;
      case 'p': Append(out, spec, stars, star_count, va_arg(args, const void*)); break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A float argument arrives as a double, so only L needs another type.
        if (length == Length::kLongDouble)
          Append(out, spec, stars, star_count, va_arg(args, long double));
        else
          Append(out, spec, stars, star_count, va_arg(args, double));
        break;
      // The pointer is still consumed, so that the next directive reads its own argument.
      case 'n': (void)va_arg(args, void*); break;  // stores nothing
      default:
        // Unknown or positional: which argument comes next is not known, so
        // none is read and the rest stands as written.
        out->append(percent);
        return;
    }
    p = q + 1;
  }
}

}  // namespace

namespace macos {

// Works on a copy of args, so the caller's list is left where it was. A null format gives an empty
// text. On false, out may hold the part formatted before the failure.
bool FormatUTF8(const char* format, va_list args, std::string* out) {
  va_list copy;
  va_copy(copy, args);
  bool ok = true;
  try {
    FormatUnguarded(format ? format : "", copy, out);
  } catch (const std::exception&) {
    ok = false;
  }
  va_end(copy);
  return ok;
}

// Gives null for a null format and for any failure, so no standard exception reaches the caller.
// The string returned is a newly created one, whose reference passes to the caller.
NSString* StringWithFormatV(const NSString* format, va_list args) {
  if (!format) return nullptr;
  try {
    std::string text;
    if (!FormatUTF8(format->UTF8String().c_str(), args, &text)) return nullptr;
    return NSString::stringWithUTF8String(text.c_str());
  } catch (const std::exception&) {
    return nullptr;
  }
}

NSString* StringWithFormat(const NSString* format, ...) {
  va_list args;
  va_start(args, format);
  NSString* s = StringWithFormatV(format, args);
  va_end(args);
  return s;
}

}  // namespace macos
