// Markup escapes, markup attributes and URL-style escapes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/text/tstringutils.h"
#include "platform/text/tutils.h"
#include "text/text_len.h"

namespace {

const char hexch[] = "0123456789abcdef";

using qir::detail::Len;

// Appends whole pieces to a bounded output; once a piece does not fit,
// nothing more is written.
template <typename C>
struct Sink {
  C* out;
  uint64_t size;  // characters, terminator included
  // Stays at size - 1 or less when there is a buffer, so Finish has a place for the terminator.
  uint64_t used = 0;
  // Once set it stays set, and the conversion loops test it to stop reading their source.
  bool full = false;
  Sink(C* o, uint64_t s) : out(o), size(s) {}
  bool Put(const C* piece, size_t n) {
    // The size test comes before size - 1, which would wrap at zero. With size 8 and used 5, a
    // piece of 2 fits and a piece of 3 is refused whole, so an escape is not cut in the middle.
    if (full || out == nullptr || size == 0 || used + n > size - 1) {
      full = true;
      return false;
    }
    memcpy(out + used, piece, n * sizeof(C));
    used += n;
    return true;
  }
  bool Put(C c) { return Put(&c, 1); }
  // Widens an ASCII piece to the output's character type. The piece must have at most 32
  // characters; the longest one built in this file is a surrogate pair of "%u" escapes, 12
  // characters.
  bool PutAscii(const char* s) {
    C buf[32];
    size_t n = strlen(s);
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<C>(static_cast<unsigned char>(s[i]));
    return Put(buf, n);
  }
  // Returns the characters written without the terminator. It does not tell the caller whether the
  // output was cut; only full holds that.
  uint64_t Finish() {
    if (out && size) out[used] = 0;
    return used;
  }
};

// Value of the characters of text as unsigned code units.
template <typename C>
uint32_t Unit(C c) {
  // A plain char can be negative: without the unsigned step 0xE9 would widen to 0xFFFFFFE9 and
  // fail the range tests.
  return sizeof(C) == 1 ? static_cast<unsigned char>(c) : static_cast<uint32_t>(c);
}

// Reads a markup reference at s ("&...;"): the character and its length, or
// 0 when s starts none.
template <typename C>
size_t ReadReference(const C* s, uint32_t* value) {
  // Names match in lower case only and with their semicolon. A comparison stops at the text's
  // terminator, because that differs from every name character.
  static const struct {
    const char* name;
    uint32_t value;
  } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&apos;", '\''}};
  for (const auto& e : kEntities) {
    size_t n = strlen(e.name), i = 0;
    while (i < n && Unit(s[i]) == static_cast<unsigned char>(e.name[i])) ++i;
    if (i == n) {
      *value = e.value;
      return n;
    }
  }
  // The order of the tests matters: s[1] is read only behind a '&' and s[2] only behind a '#', so
  // neither read passes the terminator.
  if (Unit(s[0]) != '&' || Unit(s[1]) != '#') return 0;
  size_t i = 2;
  bool hex = Unit(s[2]) == 'x' || Unit(s[2]) == 'X';
  if (hex) ++i;
  size_t digits_start = i;
  uint32_t v = 0;
  for (;; ++i) {
    uint32_t c = Unit(s[i]);
    int d = hex ? qir_hex_digit_value(c) : (c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1);
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  // Without a digit or the closing semicolon this is no reference, and the caller copies the '&'
  // as an ordinary character. "&#x41;" stops at i = 5 and returns 6 with the value 0x41.
  if (i == digits_start || Unit(s[i]) != ';') return 0;
  *value = v;
  return i + 1;
}

// Replaces markup references by their characters. With keep_low_byte the value is reduced to its
// low eight bits, so "&#x141;" comes out as 0x41.
template <typename In, typename Out>
uint64_t FromTag(const In* src, Out* out, uint64_t count, bool keep_low_byte) {
  Sink<Out> sink(out, count);
  if (src) {
    for (size_t i = 0; src[i] && !sink.full;) {
      uint32_t v;
      size_t n = Unit(src[i]) == '&' ? ReadReference(src + i, &v) : 0;
      if (n == 0) {
        v = Unit(src[i]);
        n = 1;
      }
      if (keep_low_byte) v &= 0xFF;
      sink.Put(static_cast<Out>(v));
      i += n;
    }
  }
  return sink.Finish();
}

// Drops everything from a '<' through the next '>', so "a<b>c" gives "ac". References are left as
// they are.
template <typename C>
void RemoveTags(const C* src, C* out, uint64_t size) {
  Sink<C> sink(out, size);
  if (src) {
    for (size_t i = 0; src[i] && !sink.full;) {
      if (src[i] == C('<')) {
        while (src[i] && src[i] != C('>')) ++i;
        // An unclosed tag swallows the rest of the text; the test keeps i on the terminator
        // instead of behind it.
        if (src[i]) ++i;
        continue;
      }
      sink.Put(src[i++]);
    }
  }
  sink.Finish();
}

// Finds name="value" and copies the raw value, with references still undecoded. A value that does
// not fit is copied in part and reported as false, so false does not imply an empty out.
template <typename C>
bool TagAttribText(const C* text, const C* name, C* out, uint64_t size) {
  if (out && size) out[0] = 0;
  if (text == nullptr || name == nullptr || name[0] == 0) return false;
  size_t nl = Len(name);
  for (size_t i = 0; text[i]; ++i) {
    // The name must start the text or follow a tab, a space or a quote. A search for "id"
    // therefore skips the end of "grid".
    if (i > 0 && text[i - 1] != C('\t') && text[i - 1] != C(' ') && text[i - 1] != C('"')) continue;
    size_t k = 0;
    while (k < nl && text[i + k] == name[k]) ++k;  // stops at text's terminator
    if (k < nl) continue;
    if (text[i + nl] != C('=') || text[i + nl + 1] != C('"')) continue;
    const C* v = text + i + nl + 2;
    size_t vl = 0;
    while (v[vl] && v[vl] != C('"')) ++vl;
    // A value without its closing quote ends the whole search; later attributes are not tried.
    if (v[vl] != C('"')) return false;
    if (out == nullptr || size == 0) return false;
    // For size 4 and the value "abcd", n is 3: out gets "abc" and the result is false.
    size_t n = vl < size - 1 ? vl : static_cast<size_t>(size - 1);
    memcpy(out, v, n * sizeof(C));
    out[n] = 0;
    return n == vl;
  }
  return false;
}

template <typename C>
bool TagAttribValue(const C* text, const C* name, uint32_t* value) {
  // Failure leaves 0xFFFFFFFF in value, but the text "0xFFFFFFFF" gives the same number, so only
  // the return value tells them apart.
  if (value) *value = 0xFFFFFFFFu;
  C buf[256];
  // Values longer than 255 characters arrive cut, which makes TagAttribText return false, so no
  // number is read from a partial text.
  if (!TagAttribText(text, name, buf, 256) || value == nullptr) return false;
  char narrow[256];
  size_t i = 0;
  for (; buf[i]; ++i) {
    uint32_t u = Unit(buf[i]);
    if (u > 127) return false;
    narrow[i] = static_cast<char>(u);
  }
  narrow[i] = 0;
  if (narrow[0] == 0) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8. A negative number
  // wraps when narrowed, so "-1" becomes 0xFFFFFFFF.
  long long v = strtoll(narrow, &end, 0);
  // Requires at least one digit and nothing behind the number, so "12px" is refused.
  if (end == narrow || *end != 0) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

template <typename Out>
uint64_t EncodeEscaped(const wchar_t* src, Out* out, uint64_t size) {
  Sink<Out> sink(out, size);
  if (src) {
    for (const wchar_t* p = src; *p && !sink.full; ++p) {
      uint32_t c = static_cast<uint32_t>(*p);
      char piece[16];
      // The percent sign itself is escaped, otherwise a decoder would take a literal one for the
      // start of an escape.
      if (c >= 32 && c <= 127 && c != '%') {
        sink.Put(static_cast<Out>(c));
        continue;
      }
      // Two lower-case digits are enough here: a line feed becomes "%0a" and 0xE9 becomes "%e9".
      if (c <= 255) {
        piece[0] = '%';
        piece[1] = hexch[c >> 4];
        piece[2] = hexch[c & 15];
        piece[3] = 0;
        sink.PutAscii(piece);
        continue;
      }
      // Four digits hold 16 bits: larger characters go as a surrogate pair.
      uint32_t units[2];
      int n = 1;
      // Values above the Unicode range have no surrogate pair and are replaced by U+FFFD.
      if (c > 0x10FFFF) {
        units[0] = 0xFFFD;
      } else if (c > 0xFFFF) {
        // For 0x1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits
        // 0x200 give 0xDE00.
        units[0] = 0xD800 + ((c - 0x10000) >> 10);
        units[1] = 0xDC00 + ((c - 0x10000) & 0x3FF);
        n = 2;
      } else {
        units[0] = c;
      }
      std::string s;
      for (int k = 0; k < n; ++k) {
        s += "%u";
        for (int shift = 12; shift >= 0; shift -= 4) s += hexch[(units[k] >> shift) & 15];
      }
      // Both halves go out as one piece, so a full buffer cannot keep a high surrogate without its
      // low one.
      sink.PutAscii(s.c_str());
    }
  }
  return sink.Finish();
}

// Reads an escape at s (within len characters): its value and length, or 0.
template <typename C>
size_t ReadEscape(const C* s, uint64_t len, bool allow_u, uint32_t* value) {
  // The shortest escape has three characters, so this check covers the reads of s[1] and s[2]
  // below.
  if (len < 3 || Unit(s[0]) != '%') return 0;
  if (allow_u && Unit(s[1]) == 'u') {
    if (len < 6) return 0;
    uint32_t v = 0;
    for (int i = 2; i < 6; ++i) {
      int d = qir_hex_digit_value(Unit(s[i]));
      // A malformed escape counts as none, and its '%' is then copied as an ordinary character.
      if (d < 0) return 0;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    *value = v;
    return 6;
  }
  int hi = qir_hex_digit_value(Unit(s[1])), lo = hi >= 0 ? qir_hex_digit_value(Unit(s[2])) : -1;
  if (hi < 0 || lo < 0) return 0;
  *value = static_cast<uint32_t>(hi * 16 + lo);
  return 3;
}

// The length of src bounded by len and its terminator.
template <typename C>
uint64_t BoundedLen(const C* src, uint64_t len) {
  uint64_t n = 0;
  while (n < len && src[n]) ++n;
  return n;
}

// Decodes the next character at src[i]: an escape (a surrogate pair of "%u"
// escapes becomes one character) or the unit itself. Returns its length.
template <typename C>
size_t NextDecoded(const C* src, uint64_t i, uint64_t n, bool allow_u, uint32_t* value, int* escapes) {
  size_t k = ReadEscape(src + i, n - i, allow_u, value);
  if (k == 0) {
    *value = Unit(src[i]);
    return 1;
  }
  // Counts escapes, not characters: a surrogate pair adds two.
  ++*escapes;
  if (k == 6 && *value >= 0xD800 && *value < 0xDC00) {
    uint32_t low;
    size_t k2 = ReadEscape(src + i + k, n - i - k, allow_u, &low);
    // Joins only a high half directly followed by a low half: 0xD83D and 0xDE00 give 0x1F600. An
    // unpaired half is returned as its own value.
    if (k2 == 6 && low >= 0xDC00 && low < 0xE000) {
      *value = 0x10000 + ((*value - 0xD800) << 10) + (low - 0xDC00);
      ++*escapes;
      return k + k2;
    }
  }
  return k;
}

template <typename C>
uint64_t DecodeEscapedToWide(const C* src, uint64_t len, wchar_t* out, uint64_t count) {
  Sink<wchar_t> sink(out, count);
  if (src) {
    // Reading ends at len or at the terminator, whichever comes first, so src needs no terminator
    // within len.
    uint64_t n = BoundedLen(src, len);
    int escapes = 0;
    for (uint64_t i = 0; i < n && !sink.full;) {
      uint32_t v;
      i += NextDecoded(src, i, n, true, &v, &escapes);
      sink.Put(static_cast<wchar_t>(v));
    }
  }
  return sink.Finish();
}

// Decodes two-digit escapes to single bytes; "%u" escapes are not recognised and pass through
// unchanged. An escaped zero is stored like any byte, so the returned length can exceed what
// strlen finds.
uint64_t DecodeToBytes(const char* src, uint64_t len, char* out, uint64_t size, bool form) {
  Sink<char> sink(out, size);
  if (src) {
    uint64_t n = BoundedLen(src, len);
    for (uint64_t i = 0; i < n && !sink.full;) {
      uint32_t v;
      size_t k = ReadEscape(src + i, n - i, false, &v);
      if (k == 0) {
        v = Unit(src[i]);
        // Only a literal plus turns into a space. An escaped one, "%2B", takes the other path and
        // stays a plus.
        if (form && v == '+') v = ' ';
        k = 1;
      }
      sink.Put(static_cast<char>(v));
      i += k;
    }
  }
  return sink.Finish();
}

}  // namespace

uint64_t MakeTagStringFromUnicode(const wchar_t* src, char* out, uint64_t size) {
  Sink<char> sink(out, size);
  if (src) {
    for (const wchar_t* p = src; *p && !sink.full; ++p) {
      uint32_t c = static_cast<uint32_t>(*p);
      char piece[24];
      switch (c) {
        // Each continue goes on with the for loop, skipping the code behind the switch.
        case '"': sink.PutAscii("&quot;"); continue;
        case '&': sink.PutAscii("&amp;"); continue;
        case '<': sink.PutAscii("&lt;"); continue;
        case '>': sink.PutAscii("&gt;"); continue;
        default: break;
      }
      // Line breaks, apostrophes and everything from 128 up become hexadecimal references, such as
      // "&#xE9;", so the output is pure ASCII.
      if (c == '\n' || c == '\r' || c == '\'' || c >= 128) {
        snprintf(piece, sizeof piece, "&#x%X;", c);
        sink.PutAscii(piece);
      } else {
        sink.Put(static_cast<char>(c));
      }
    }
  }
  return sink.Finish();
}

uint64_t MakeTagStringFromAnsi(const char* src, char* out, uint64_t size) {
  if (out == nullptr || size == 0) return 0;
  if (src == nullptr) {
    out[0] = 0;
    return 0;
  }
  // Called twice: first without a buffer to learn the length, then to fill a string of that length
  // plus one for the terminator.
  int64_t n = MakeUnicodeStringFromAnsi(src, static_cast<wchar_t*>(nullptr), 0);
  if (n < 0) {  // not valid in the locale's charset
    out[0] = 0;
    return 0;
  }
  std::wstring wide(static_cast<size_t>(n) + 1, L'\0');
  MakeUnicodeStringFromAnsi(src, &wide[0], wide.size());
  return MakeTagStringFromUnicode(wide.c_str(), out, size);
}

uint64_t MakeUnicodeStringFromTag(const char* src, wchar_t* out, uint64_t count) {
  return FromTag(src, out, count, false);
}

uint64_t MakeAnsiStringFromTag(const char* src, char* out, uint64_t size) {
  return FromTag(src, out, size, true);
}

void RemoveTagA(const char* src, char* out, uint64_t size) { RemoveTags(src, out, size); }
void RemoveTagW(const wchar_t* src, wchar_t* out, uint64_t size) { RemoveTags(src, out, size); }

bool GetTagAttribTextA(const char* text, const char* name, char* out, uint64_t size) {
  return TagAttribText(text, name, out, size);
}
bool GetTagAttribTextW(const wchar_t* text, const wchar_t* name, wchar_t* out, uint64_t size) {
  return TagAttribText(text, name, out, size);
}
bool GetTagAttribValueA(const char* text, const char* name, uint32_t* value) {
  return TagAttribValue(text, name, value);
}
bool GetTagAttribValueW(const wchar_t* text, const wchar_t* name, uint32_t* value) {
  return TagAttribValue(text, name, value);
}

uint64_t EncodeEscapedStringA(const wchar_t* src, char* out, uint64_t size) {
  return EncodeEscaped(src, out, size);
}
uint64_t EncodeEscapedStringW(const wchar_t* src, wchar_t* out, uint64_t size) {
  return EncodeEscaped(src, out, size);
}

uint64_t DecodeEscapedStringA(const char* src, uint64_t len, wchar_t* out, uint64_t count) {
  return DecodeEscapedToWide(src, len, out, count);
}
uint64_t DecodeEscapedStringW(const wchar_t* src, uint64_t len, wchar_t* out, uint64_t count) {
  return DecodeEscapedToWide(src, len, out, count);
}
uint64_t DecodeEscapedStringA2A(const char* src, uint64_t len, char* out, uint64_t size) {
  return DecodeToBytes(src, len, out, size, false);
}
uint64_t DecodeEscapedStringA2AForm(const char* src, uint64_t len, char* out, uint64_t size) {
  return DecodeToBytes(src, len, out, size, true);
}

// Ordinary bytes are copied untouched, so UTF-8 already in src survives, while an escape's value
// is taken as a character and encoded. Count receives the number of escapes consumed.
uint64_t DecodeEscapedStringA2UTF8(const char* src, uint64_t len, char* out, uint64_t size, int* count) {
  Sink<char> sink(out, size);
  int escapes = 0;
  if (src) {
    uint64_t n = BoundedLen(src, len);
    for (uint64_t i = 0; i < n && !sink.full;) {
      uint32_t v;
      // Comparing with this value afterwards tells whether NextDecoded met an escape, since its
      // length alone is not examined here.
      int before = escapes;
      size_t k = NextDecoded(src, i, n, true, &v, &escapes);
      if (escapes == before) {  // an ordinary byte
        // An escape for zero skips both branches: it writes nothing but stays in the count.
        if (!sink.Put(static_cast<char>(v))) break;
      } else if (v != 0) {
        char enc[8];
        uint64_t e = EncodeWideCharToUTF8(static_cast<wchar_t>(v), enc, sizeof enc);
        if (!sink.Put(enc, e)) {
          // Takes back the escapes of a character that did not fit, both of them for a surrogate
          // pair.
          escapes = before;
          break;
        }
      }
      i += k;
    }
  }
  if (count) *count = escapes;
  return sink.Finish();
}
