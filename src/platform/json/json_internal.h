// Helpers shared by the JSON sources.
#pragma once

#include <cstdint>
#include <locale.h>

namespace tavrinjson {
namespace detail {

// The C locale, for number conversions independent of the process locale.
locale_t CLocale();

// Encodes one code point (up to 0x10FFFF; surrogates as three bytes) as UTF-8
// into out (4 bytes of room); the byte count.
inline unsigned EncodeUtf8(uint32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Conversions of zero-terminated texts into new[] buffers; null when the text
// cannot be converted (invalid UTF-8, a unit past U+10FFFF) or memory runs out.
char* WideToUtf8(const wchar_t* text);
wchar_t* Utf8ToWide(const char* text);

}  // namespace detail
}  // namespace tavrinjson
