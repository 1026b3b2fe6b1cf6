// Character-set conversions and UTF-8 helpers.
#include "platform/text/tstringutils.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/qir_error.h"
#include "platform/text/tutils.h"
#include "platform/contract_check.h"
#include "text/text_len.h"

namespace {

using qir::detail::Len;

// Converts text between the locale's charset, wide characters, UTF-16 and UTF-8, and reduces it to
// 7-bit text or numeric references. The locale conversions go through the C library or through
// iconv2, which gets its converter from OpenConverter; encoding to UTF-8 and decoding single
// characters are done by hand. iconv2 returns the end of its output and leaves the terminator to
// its caller. Return conventions differ: the string conversions from and to UTF-8 count the
// terminator and fail with 0, while those named Ansi leave it out and, for wchar_t, fail with -1.
iconv_t OpenConverter(const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1) && (from[0] == 0 || to[0] == 0)) {
    // An empty name stands for the locale's charset. Where iconv_open does not take it, the second
    // try passes the codeset's own name; a pair of two named charsets is not tried again.
    const char* codeset = nl_langinfo(CODESET);
    cd = iconv_open(to[0] ? to : codeset, from[0] ? from : codeset);
  }
  return cd;
}

}  // namespace

// Converts as much as fits and returns the end of the bytes written. skip is the number of input
// bytes passed over at an invalid sequence; it should be the width of an input unit, so that
// reading stays aligned.
char* iconv2(const char* from, const char* to, const char* in, size_t in_bytes, char* out, size_t out_bytes,
             size_t skip) {
  iconv_t cd = OpenConverter(from ? from : "", to ? to : "");
  QIR_ASSERT(cd != reinterpret_cast<iconv_t>(-1));
  char* inp = const_cast<char*>(in);
  size_t in_left = in_bytes;
  char* outp = out;
  size_t out_left = out_bytes;
  // A skip of 0 would try the same invalid bytes again without end.
  if (skip == 0) skip = 1;
  while (in_left > 0) {
    // iconv moves the pointers and counts itself, so the next round goes on where this one stopped
    // and earlier output is kept.
    size_t r = iconv(cd, &inp, &in_left, &outp, &out_left);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ) {
      if (in_left <= skip) break;
      inp += skip;
      in_left -= skip;
      continue;
    }
    // The output is full, or the input ends within a character: what was converted so far is the
    // result.
    if (errno == E2BIG || errno == EINVAL) break;
    QIR_ASSERT(!"unexpected converter error");
  }
  QIR_ASSERT(iconv_close(cd) == 0);
  return outp;
}

// Returns the characters without the terminator, or -1 for invalid text; without a buffer it only
// measures. A null src gives the empty text if there is a buffer, and -1 otherwise.
int64_t MakeUnicodeStringFromAnsi(const char* src, wchar_t* out, uint64_t max) {
  if (src == nullptr) {
    if (out && max) out[0] = 0;
    return out && max ? 0 : -1;
  }
  if (out == nullptr || max == 0) {
    size_t n = mbstowcs(nullptr, src, 0);
    return n == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(n);
  }
  size_t n = mbstowcs(out, src, max);
  if (n == static_cast<size_t>(-1)) {
    out[0] = 0;
    return -1;
  }
  // mbstowcs writes no terminator when the text fills the buffer, so the last character gives way
  // to it. Returning max reports the cut: with max 4, "abcd" leaves "abc" and returns 4, while
  // "abc" returns 3.
  if (n == max) {
    out[max - 1] = 0;
    return static_cast<int64_t>(max);
  }
  return static_cast<int64_t>(n);
}

int64_t MakeAnsiStringFromUnicode(const wchar_t* src, char* out, uint64_t max) {
  if (src == nullptr) {
    if (out && max) out[0] = 0;
    return out && max ? 0 : -1;
  }
  if (out == nullptr || max == 0) {
    size_t n = wcstombs(nullptr, src, 0);
    return n == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(n);
  }
  // Character by character, so that a cut never splits a multibyte character.
  mbstate_t st;
  memset(&st, 0, sizeof st);
  uint64_t used = 0;
  bool cut = false;
  for (const wchar_t* p = src; *p; ++p) {
    char piece[MB_LEN_MAX];
    size_t k = wcrtomb(piece, *p, &st);
    if (k == static_cast<size_t>(-1)) {
      out[0] = 0;
      return -1;
    }
    // One byte is kept for the terminator. With max 4 in a UTF-8 locale, "ab" and a two-byte
    // character stop at 2 + 2 > 3, which leaves "ab" and returns 4.
    if (used + k > max - 1) {
      cut = true;
      // Check that the rest is convertible: invalid text is refused as a whole.
      for (const wchar_t* q = p + 1; *q; ++q)
        if (wcrtomb(piece, *q, &st) == static_cast<size_t>(-1)) {
          out[0] = 0;
          return -1;
        }
      break;
    }
    memcpy(out + used, piece, k);
    used += k;
  }
  out[used] = 0;
  return cut ? static_cast<int64_t>(max) : static_cast<int64_t>(used);
}

int64_t MakeUnicodeStringFromAnsi(const char* src, char16_t* out, uint64_t count) {
  if (out == nullptr || count == 0) return 0;
  if (src == nullptr) {
    out[0] = 0;
    return 0;
  }
  // The room is count - 1 units, so out[units] below stays inside the buffer. Invalid bytes are
  // passed over one at a time.
  char* end = iconv2("", "UTF-16LE", src, strlen(src), reinterpret_cast<char*>(out),
                     static_cast<size_t>(count - 1) * sizeof(char16_t), 1);
  size_t units = static_cast<size_t>(end - reinterpret_cast<char*>(out)) / sizeof(char16_t);
  out[units] = 0;
  return static_cast<int64_t>(units);
}

int64_t MakeAnsiStringFromUnicode(const char16_t* src, char* out, uint64_t size) {
  if (out == nullptr || size == 0) return 0;
  if (src == nullptr) {
    out[0] = 0;
    return 0;
  }
  // A skip of 2 passes over one whole UTF-16 unit; 1 would leave the input on an odd byte.
  char* end = iconv2("UTF-16LE", "", reinterpret_cast<const char*>(src), wcslen(src) * sizeof(char16_t), out,
                     static_cast<size_t>(size - 1), 2);
  *end = 0;
  return end - out;
}

// Returns the characters written plus the terminator, or 0 for invalid input or too small a
// buffer; out then still holds the part converted so far, terminated. Without a buffer it returns
// the count needed.
uint64_t MakeUnicodeStringFromUTF8(const char* src, wchar_t* out, uint64_t count) {
  if (src == nullptr) return 0;
  if (out == nullptr || count == 0) {
    uint64_t n = 1;
    // A byte that is not a continuation byte (10xxxxxx) counts as the start of a character;
    // whether the sequences are valid is not checked here.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p; ++p)
      if ((*p & 0xC0) != 0x80) ++n;
    return n;
  }
  iconv_t cd = iconv_open("UCS-4LE", "UTF8");
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("WCHAR_T", "UTF8");
  QIR_ASSERT(cd != reinterpret_cast<iconv_t>(-1));
  char* inp = const_cast<char*>(src);
  size_t in_left = strlen(src);
  char* outp = reinterpret_cast<char*>(out);
  size_t out_left = static_cast<size_t>(count - 1) * sizeof(wchar_t);
  size_t r = iconv(cd, &inp, &in_left, &outp, &out_left);
  bool ok = r != static_cast<size_t>(-1) && in_left == 0;
  // errno has to be looked at before iconv_close, which may change it.
  if (!ok) QIR_ASSERT(errno == EILSEQ || errno == EINVAL || errno == E2BIG);
  QIR_ASSERT(iconv_close(cd) == 0);
  size_t written = static_cast<size_t>(outp - reinterpret_cast<char*>(out)) / sizeof(wchar_t);
  out[written] = 0;
  return ok ? written + 1 : 0;
}

// Covers 31-bit values in up to 6 bytes, more than the 4 that Unicode needs. The top bit is
// dropped just as in EncodeWideCharToUTF8, so the length and the encoding agree.
int UTF8Len(wchar_t c) {
  uint32_t v = static_cast<uint32_t>(c) & 0x7FFFFFFFu;
  if (v < 0x80) return 1;
  if (v < 0x800) return 2;
  if (v < 0x10000) return 3;
  if (v < 0x200000) return 4;
  if (v < 0x4000000) return 5;
  return 6;
}

// Adds no terminator; if the character does not fit into room, returns 0 with nothing written.
uint64_t EncodeWideCharToUTF8(wchar_t c, char* out, uint64_t room) {
  uint32_t v = static_cast<uint32_t>(c) & 0x7FFFFFFFu;
  int n = UTF8Len(c);
  if (out == nullptr || static_cast<uint64_t>(n) > room) return 0;
  static const unsigned char kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  if (n == 1) {
    out[0] = static_cast<char>(v);
    return 1;
  }
  // Fills from the back, six bits at a time. For 0x20AC n is 3: the bytes 0xAC and 0x82 are
  // stored, and the 2 that remains joins the lead mark 0xE0 to give 0xE2.
  for (int i = n - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  out[0] = static_cast<char>(kLead[n] | v);
  return static_cast<uint64_t>(n);
}

uint64_t GetUTF8LenW(const wchar_t* text) {
  uint64_t n = 1;
  if (text == nullptr) return n;
  for (; *text; ++text) n += static_cast<uint64_t>(UTF8Len(*text));
  return n;
}

// Returns the bytes including the terminator. 0 means that size was too small; out then holds the
// whole characters that did fit.
uint64_t MakeUTF8StringFromUnicode(const wchar_t* src, char* out, uint64_t size) {
  if (src == nullptr) {  // the empty text
    if (out && size) out[0] = 0;
    return 1;
  }
  if (out == nullptr || size == 0) return GetUTF8LenW(src);
  uint64_t used = 0;
  for (const wchar_t* p = src; *p; ++p) {
    // used stays at or below size - 1, so the room passed here cannot wrap and out[used] can take
    // the terminator.
    uint64_t k = EncodeWideCharToUTF8(*p, out + used, size - 1 - used);
    if (k == 0) {
      out[used] = 0;
      return 0;
    }
    used += k;
  }
  out[used] = 0;
  return used + 1;
}

// Decodes one character and sets *length to the bytes to advance. That is 0 at the terminator, so
// a loop has to test for it. A broken sequence gives 0xFFFD with length 1, which lets the caller
// go on at the very next byte.
uint32_t DecodeUTF8Char(const char* s, uint64_t* length) {
  QIR_CONTRACT(s != nullptr && length != nullptr);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  unsigned char b = p[0];
  if (b == 0) {
    *length = 0;
    return 0;
  }
  // A stray continuation byte comes back as its own value, not as 0xFFFD.
  if (b < 0xC0) {  // ASCII or a stray continuation byte
    *length = 1;
    return b;
  }
  int n;
  uint32_t v;
  if (b < 0xE0) {
    n = 2;
    v = b & 0x1F;
  } else if (b < 0xF0) {
    n = 3;
    v = b & 0x0F;
  } else if (b < 0xF8) {
    n = 4;
    v = b & 0x07;
  } else if (b < 0xFC) {
    n = 5;
    v = b & 0x03;
  } else if (b < 0xFE) {
    n = 6;
    v = b & 0x01;
  } else {
    *length = 1;
    return 0xFFFD;
  }
  for (int i = 1; i < n; ++i) {
    // The terminator is no continuation byte, so the scan stops at it.
    if ((p[i] & 0xC0) != 0x80) {
      *length = 1;
      return 0xFFFD;
    }
    // For E2 82 AC, v starts as 2, becomes 0x82 and then 0x20AC.
    v = (v << 6) | (p[i] & 0x3F);
  }
  *length = static_cast<uint64_t>(n);
  return v;
}

// Checks only that each lead byte has its number of continuation bytes, so the overlong pair C0 80
// passes. Null and empty text give false.
bool IsValidUTF8String(const char* text) {
  if (text == nullptr || text[0] == 0) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned char b = *p;
    int follow;
    if (b < 0x80)
      follow = 0;
    else if (b < 0xC0 || b >= 0xFE)
      return false;  // stray continuation byte, or no lead byte at all
    else if (b < 0xE0)
      follow = 1;
    else if (b < 0xF0)
      follow = 2;
    else if (b < 0xF8)
      follow = 3;
    else if (b < 0xFC)
      follow = 4;
    else
      follow = 5;
    ++p;
    // A terminator inside a sequence fails the test below, so the scan does not run past the text.
    for (int i = 0; i < follow; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

// Characters plus one for the terminator, but 0 for null.
uint64_t UTF8StrLen(const char* text) {
  if (text == nullptr) return 0;
  uint64_t n = 1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if ((*p & 0xC0) != 0x80) ++n;
  return n;
}

uint64_t UTF8ByteLen(const char* text) { return text ? strlen(text) + 1 : 0; }

uint64_t GetAnsiLenA(const char* text) { return text ? strlen(text) + 1 : 0; }

// Leaves the terminator out, which GetAnsiLenA counts; 0 stands for null, empty and unconvertible
// text alike.
uint64_t GetAnsiLenW(const wchar_t* text) {
  if (text == nullptr) return 0;
  size_t n = wcstombs(nullptr, text, 0);
  return n == static_cast<size_t>(-1) ? 0 : n;
}

int64_t _tcsclen(const char* text) {
  if (text == nullptr) return -1;
  size_t n = mbstowcs(nullptr, text, 0);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(n);
}

void MakeAnsiStringFromUnicode_CharsetNumeric(const wchar_t* src, char* out, uint64_t size) {
  if (out == nullptr || size == 0) return;
  uint64_t used = 0;
  if (src) {
    for (const wchar_t* p = src; *p; ++p) {
      char piece[16];
      size_t k;
      // The unsigned cast turns negative values into large ones, so they become references too, as
      // does 127 itself.
      if (static_cast<uint32_t>(*p) < 127) {
        piece[0] = static_cast<char>(*p);
        k = 1;
      } else {
        // The mask leaves at most four hex digits, so each reference takes the 8 bytes that
        // GetAnsiLenW_CharsetNumeric counts: 0xE9 becomes "&#x00E9;".
        k = static_cast<size_t>(snprintf(piece, sizeof piece, "&#x%04X;",
                                         static_cast<unsigned>(static_cast<uint32_t>(*p) & 0xFFFF)));
      }
      // Stops before a piece that does not fit, so no reference is cut in half.
      if (used + k > size - 1) break;
      memcpy(out + used, piece, k);
      used += k;
    }
  }
  out[used] = 0;
}

// Gives the buffer size, terminator included, that the conversion above needs to write src uncut.
uint64_t GetAnsiLenW_CharsetNumeric(const wchar_t* src) {
  if (src == nullptr) return 0;
  uint64_t n = 1;
  for (; *src; ++src) n += static_cast<uint32_t>(*src) < 127 ? 1 : 8;
  return n;
}

// Bytes 0x80 to 0xFF: 0x80..0xAD in order, then '<', '>', and '?' except for
// 0xFA '.', 0xFD '2' and 0xFF ' '.
extern const char g_hiasciitab[128] = {
    'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',  // 0x80
    'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', '?', 'Y', '?', 'f',  // 0x90
    'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '?', '?', '?', '?', '!', '<', '>',  // 0xA0
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',  // 0xB0
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',  // 0xC0
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',  // 0xD0
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',  // 0xE0
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '.', '?', '?', '2', '?', ' ',  // 0xF0
};

namespace {
// Replaces bytes one for one, and no table entry is 0, so the length stays the same; wcs27bit
// relies on that when it returns used.
void Apply7Bit(char* s) {
  for (; *s; ++s) {
    unsigned char b = static_cast<unsigned char>(*s);
    if (b >= 0x80) *s = g_hiasciitab[b - 0x80];
  }
}
}  // namespace

uint64_t str27bit(const char* src, char* dst, uint64_t size) {
  if (dst == nullptr || size == 0) return 0;
  strcpy_m(dst, size, src ? src : "");
  Apply7Bit(dst);
  return strlen(dst);
}

uint64_t wcs27bit(const wchar_t* src, char* dst, uint64_t size) {
  if (dst == nullptr || size == 0) return 0;
  uint64_t used = 0;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  for (const wchar_t* p = src; p && *p; ++p) {
    char piece[MB_LEN_MAX];
    size_t k = wcrtomb(piece, *p, &st);
    if (k == static_cast<size_t>(-1)) {  // not in the locale's charset
      // After a failed wcrtomb the conversion state is unspecified, so it starts afresh.
      memset(&st, 0, sizeof st);
      piece[0] = '?';
      k = 1;
    }
    if (used + k > size - 1) break;
    memcpy(dst + used, piece, k);
    used += k;
  }
  dst[used] = 0;
  Apply7Bit(dst);
  return used;
}

// Callers share this one handle, so none of them may free it.
locale_t tutils_c_locale() {
  // A function-local static is initialised once, thread-safely.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}
