// The ".strings" table reader: the text's encoding (UTF-8 or UTF-16 by its
// byte-order mark or its look), the parser of its entries and the UTF-8
// conversions.
#include "macos/strings_file.h"

#include <stdint.h>

#include <exception>

namespace macos {

// Turns the bytes of a string table into a map of UTF-16 keys and values, and converts strictly
// between UTF-8 and UTF-16. ParseStringsFile wraps ParseUnguarded to turn exceptions into a
// failure result; that function has Decode settle the encoding and produce one UTF-16 text, which
// Parser then walks once with a single cursor. Entries gather in a local map that replaces the
// caller's only after the whole text has parsed, so a failure leaves the caller's table empty. The
// UTF-8 converters likewise write their output only on success.
bool DecodeUTF8(const char* text, size_t n, std::u16string* out) {
  // Every byte gives at most one code unit (a four-byte form gives two), so
  // the result is written in place into a buffer of the input's length.
  std::u16string r(n, u'\0');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  char16_t* w = &r[0];
  size_t i = 0, k = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t len;
    uint32_t min;
    if (c < 0x80) {
      w[k++] = static_cast<char16_t>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // min is the smallest code point that needs this length. It exposes overlong forms: C0 80
      // decodes to 0, which is below 0x80, and is refused.
      len = 2, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, c &= 0x07;
    } else {
      return false;
    }
    // i is below n here, so the subtraction cannot wrap, and a sequence cut off by the end of
    // input is refused before its bytes are read.
    if (n - i < len) return false;
    for (size_t m = 1; m < len; ++m) {
      if ((p[i + m] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + m] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      // A surrogate pair carries the 20 bits left after subtracting 0x10000: U+1F600 leaves
      // 0xF600, giving 0xD83D and 0xDE00.
      c -= 0x10000;
      w[k++] = static_cast<char16_t>(0xD800 + (c >> 10));
      w[k++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      w[k++] = static_cast<char16_t>(c);
    }
    i += len;
  }
  r.resize(k);
  *out = std::move(r);
  return true;
}

bool DecodeUTF8(const std::string& in, std::u16string* out) { return DecodeUTF8(in.data(), in.size(), out); }

bool EncodeUTF8(const std::u16string& in, std::string* out) {
  std::string r;
  r.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed directly by a low one. The pair is consumed together, so
      // a low surrogate met by the next branch is always unpaired.
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      r.push_back(static_cast<char>(0xE0 | (c >> 12)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      r.push_back(static_cast<char>(0xF0 | (c >> 18)));
      r.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  *out = std::move(r);
  return true;
}

namespace {

// start skips the byte-order mark, if there is one. The loop needs two bytes per unit, so an odd
// last byte would be dropped silently; the callers make sure the size is even.
std::u16string DecodeUTF16(const std::string& bytes, size_t start, bool big_endian) {
  std::u16string r;
  r.reserve((bytes.size() - start) / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    r.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return r;
}

// A file without a mark is UTF-16 when, in one byte order,
// it consists of text characters with zero high bytes in most places.
bool GuessUTF16(const std::string& bytes, bool* big_endian) {
  if (bytes.size() < 2 || bytes.size() % 2) return false;
  size_t zero_even = 0, zero_odd = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) (i % 2 ? zero_odd : zero_even)++;
  size_t units = bytes.size() / 2;
  // Zeros at even offsets are high bytes in big-endian order. For 00 61 00 62 there are 2 units,
  // zero_even is 2 and zero_odd is 0, so both tests hold. The second test demands a clear
  // imbalance, so data with zeros spread over both positions is not taken for UTF-16.
  if (zero_even * 2 > units && zero_odd * 4 < zero_even) return *big_endian = true, true;
  if (zero_odd * 2 > units && zero_even * 4 < zero_odd) return *big_endian = false, true;
  return false;
}

bool Decode(const std::string& bytes, std::u16string* text, std::string* error) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
    if (bytes.size() % 2) return *error = "truncated UTF-16 text", false;
    *text = DecodeUTF16(bytes, 2, true);
    return true;
  }
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
    if (bytes.size() % 2) return *error = "truncated UTF-16 text", false;
    *text = DecodeUTF16(bytes, 2, false);
    return true;
  }
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
    if (!DecodeUTF8(bytes.substr(3), text)) return *error = "invalid UTF-8 text", false;
    return true;
  }
  // Text files hold no NUL bytes; with them, the file is UTF-16 without a mark.
  bool big_endian;
  // When the guess fails, the bytes still go to the UTF-8 decoder below, which accepts NUL as an
  // ordinary character.
  if (bytes.find('\0') != std::string::npos && GuessUTF16(bytes, &big_endian)) {
    *text = DecodeUTF16(bytes, 0, big_endian);
    return true;
  }
  if (DecodeUTF8(bytes, text)) return true;
  *error = "invalid UTF-8 text";
  return false;
}

// The slash is allowed, so a//b is one unquoted text. Comments are recognized only between tokens,
// where SkipSpace runs before ReadString.
bool IsUnquotedChar(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursion-free parser for one text. m_i only moves forward, and the first failure leaves it
// where Fail derives the line number, so an instance serves a single Parse call.
class Parser {
 public:
  explicit Parser(const std::u16string& text) : m_s(text) {}

  // Entries go into table as they are read, so on failure it holds those before the error; the
  // caller passes a scratch map for this reason. Empty text, or text with only comments, succeeds
  // with no entries.
  bool Parse(StringsTable* table, std::string* error) {
    for (;;) {
      if (!SkipSpace()) return Fail(error);
      if (m_i >= m_s.size()) return true;
      std::u16string key, value;
      if (!ReadString(&key)) return Fail(error);
      if (!SkipSpace()) return Fail(error);
      if (m_i < m_s.size() && m_s[m_i] == '=') {
        ++m_i;
        if (!SkipSpace()) return Fail(error);
        if (!ReadString(&value)) return Fail(error);
        if (!SkipSpace()) return Fail(error);
      } else {
        value = key;
      }
      if (m_i >= m_s.size() || m_s[m_i] != ';') {
        if (m_message.empty()) m_message = "expected ';'";
        return Fail(error);
      }
      // The semicolon is required even after the last entry. Assigning through the index operator
      // lets a later duplicate key replace the earlier value.
      ++m_i;
      (*table)[std::move(key)] = std::move(value);
    }
  }

 private:
  // Counts the newlines before the cursor. An unterminated comment is reported at its opening
  // line, since the cursor stays there, but an unterminated quoted string at the end of the text,
  // where reading stopped.
  bool Fail(std::string* error) {
    size_t line = 1;
    for (size_t k = 0; k < m_i && k < m_s.size(); ++k)
      if (m_s[k] == '\n') ++line;
    if (error)
      *error = "line " + std::to_string(line) + ": " + (m_message.empty() ? "syntax error" : m_message);
    return false;
  }

  // Skips white space and comments; false on an unterminated comment.
  bool SkipSpace() {
    while (m_i < m_s.size()) {
      char16_t c = m_s[m_i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0xFEFF ||
          c == 0x2028 || c == 0x2029) {
        ++m_i;
      } else if (c == '/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '/') {
        while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
      } else if (c == '/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '*') {
        size_t end = m_s.find(u"*/", m_i + 2);
        if (end == std::u16string::npos) {
          m_message = "unterminated comment";
          return false;
        }
        m_i = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool ReadString(std::u16string* out) {
    if (m_i >= m_s.size()) {
      m_message = "unexpected end of file";
      return false;
    }
    char16_t q = m_s[m_i];
    if (q == '"' || q == '\'') return ReadQuoted(q, out);
    size_t start = m_i;
    while (m_i < m_s.size() && IsUnquotedChar(m_s[m_i])) ++m_i;
    // Nothing was consumed, so the current character cannot start a string. An empty text is
    // possible only in quotes.
    if (m_i == start) {
      m_message = "expected a string";
      return false;
    }
    out->assign(m_s, start, m_i - start);
    return true;
  }

  // The cursor is on the opening quote. Only the same kind of quote ends the text, so the other
  // kind and raw line breaks are kept as content.
  bool ReadQuoted(char16_t quote, std::u16string* out) {
    ++m_i;
    out->clear();
    while (m_i < m_s.size()) {
      char16_t c = m_s[m_i++];
      if (c == quote) return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (m_i >= m_s.size()) break;
      char16_t e = m_s[m_i++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'a': out->push_back('\a'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'v': out->push_back('\v'); break;
        case 'U':
        case 'u': {
          unsigned v = 0;
          int digits = 0;
          // Takes one to four digits and stops at the first other character, so \U41 followed by a
          // closing quote gives 'A'. Each escape adds one code unit, and surrogates are not
          // checked for pairing.
          while (digits < 4 && m_i < m_s.size() && HexValue(m_s[m_i]) >= 0) {
            v = v * 16 + static_cast<unsigned>(HexValue(m_s[m_i++]));
            ++digits;
          }
          if (digits == 0) {
            m_message = "\\U without hexadecimal digits";
            return false;
          }
          out->push_back(static_cast<char16_t>(v));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            // The first digit is already in v, so at most two more follow: \101 gives 65, 'A'. The
            // largest value, \777, is 511 and fits a code unit.
            for (int digits = 1; digits < 3 && m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '7';
                 ++digits)
              v = v * 8 + (m_s[m_i++] - '0');
            out->push_back(static_cast<char16_t>(v));
          } else {
            out->push_back(e);  // \" \' \\ and any other character stand for themselves
          }
      }
    }
    m_message = "unterminated quoted string";
    return false;
  }

  // Held by reference, so the text must outlive the parser.
  const std::u16string& m_s;
  size_t m_i = 0;
  std::string m_message;
};

bool ParseUnguarded(const std::string& bytes, StringsTable* table, std::string* error);

}  // namespace

bool ParseStringsFile(const std::string& bytes, StringsTable* table, std::string* error) {
  try {
    return ParseUnguarded(bytes, table, error);
  } catch (const std::exception&) {
    // The exception may come from any stage, so the table is cleared here to keep the rule that a
    // failed call leaves it empty.
    table->clear();
    if (error) *error = kStringsOutOfMemory;
    return false;
  }
}

namespace {

bool ParseUnguarded(const std::string& bytes, StringsTable* table, std::string* error) {
  std::string dummy;
  // Decode writes its message without a null check, so a caller that wants none gets a local
  // string instead.
  if (!error) error = &dummy;
  table->clear();
  std::u16string text;
  if (!Decode(bytes, &text, error)) return false;
  StringsTable parsed;
  if (!Parser(text).Parse(&parsed, error)) return false;
  *table = std::move(parsed);
  return true;
}

}  // namespace

}  // namespace macos
