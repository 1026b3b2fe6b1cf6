// Parser from JSON text to the node buffer described in platform/json.h.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <new>
#include <algorithm>
#include <string>

#include "json_internal.h"
#include "platform/json/json.h"
#include "platform/text/tutils.h"

namespace tavrinjson {

namespace {

// Turns JSON text, narrow or wide, into one flat buffer of nodes that refer to each other by
// 32-bit offsets. value::from_string writes a header, lets a parser walk the text by recursive
// descent, then stores the root's offset in the header. Children are appended before their
// container, and their offsets wait on the shared stack m_children until the container node is
// written. kNoNode is the failure result of the parse steps, and a failure at any depth abandons
// the whole buffer. value::from_buffer wraps a finished buffer again, reading the same header
// fields low byte first.
void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Units that a number conversion of the C library may consume: digits,
// letters (exponents, hexadecimal forms, inf, nan(...)), signs, the point.
template <typename Char>
inline bool IsNumberUnit(Char c) {
  // A negative char or wchar_t becomes a huge unsigned value here, so the test below rejects it
  // together with the other non-ASCII units.
  uint32_t u = static_cast<uint32_t>(c);
  if (u >= 128) return false;
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '.' || u == '+' ||
         u == '-' || u == '_' || u == '(' || u == ')';
}

// Units that end a run of plain string units: the quote, the backslash, NUL.
struct StopTable {
  // Indexed by the byte as unsigned char, so bytes from 0x80 up are plain string units and never
  // give a negative index.
  bool stop[256];
  StopTable() {
    for (int i = 0; i < 256; ++i) stop[i] = false;
    stop[0] = stop[static_cast<unsigned char>('"')] = stop[static_cast<unsigned char>('\\')] = true;
  }
};
const StopTable kStops;
inline bool IsStringStop(char c) { return kStops.stop[static_cast<unsigned char>(c)]; }
inline bool IsStringStop(wchar_t c) { return c == '"' || c == '\\' || c == 0; }

// Overloads for both text kinds let parse_number be a single template. Base 10 is fixed, so a
// leading zero does not switch to octal.
long long ToInteger(const char* s, char** end) { return strtoll(s, end, 10); }
long long ToInteger(const wchar_t* s, wchar_t** end) { return wcstoll(s, end, 10); }
// The C locale keeps '.' as the decimal point even when the process locale uses a comma.
double ToDouble(const char* s, char** end) { return strtod_l(s, end, detail::CLocale()); }
double ToDouble(const wchar_t* s, wchar_t** end) { return wcstod_l(s, end, detail::CLocale()); }

// Reads text without a bound of its own: the caller has checked that n units are there, or the
// text is terminated and the comparison stops at the first difference.
template <typename Char>
bool MatchAscii(const Char* text, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint32_t>(text[i]) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

template <typename Char>
size_t TextLength(const Char* text);
template <>
size_t TextLength<char>(const char* text) {
  return strlen(text);
}
template <>
size_t TextLength<wchar_t>(const wchar_t* text) {
  return wcslen(text);
}

// Keeps the buffer shorter than kNoNode, so an offset fits 32 bits and can't be mistaken for the
// failure value.
inline bool AppendLimited(CBuffer* out, const void* p, size_t n) {
  if (out->GetLength() + n >= kNoNode) return false;
  return out->AddToBuffer(p, n) != static_cast<size_t>(-1);
}

// Orders key texts of a narrow document as strcmp does.
inline bool KeyLess(const char* doc, uint32_t a, uint32_t b) {
  // The first bytes settle most comparisons without a call to strcmp. When both are 0 the keys are
  // both empty, hence equal, and the result must be false for a strict ordering.
  unsigned char x = static_cast<unsigned char>(doc[a]), y = static_cast<unsigned char>(doc[b]);
  if (x != y) return x < y;
  return x != 0 && strcmp(doc + a + 1, doc + b + 1) < 0;
}

// The pointers must be aligned for wchar_t, which AlignForText arranges when the key is written.
inline bool KeyLess(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b) < 0; }

// A stable sort of an object's (key, value) pairs by key; small objects (the
// usual case) by insertion, without a temporary buffer.
template <typename Less>
void SortPairs(std::vector<std::pair<uint32_t, uint32_t>>& pairs, Less less) {
  if (pairs.size() > 64) {
    std::stable_sort(pairs.begin(), pairs.end(), less);
    return;
  }
  for (size_t i = 1; i < pairs.size(); ++i) {
    std::pair<uint32_t, uint32_t> v = pairs[i];
    size_t j = i;
    // Only strictly greater pairs move up, so equal keys keep their order: b, a1, a2 becomes a1,
    // a2, b.
    while (j > 0 && less(v, pairs[j - 1])) {
      pairs[j] = pairs[j - 1];
      --j;
    }
    pairs[j] = v;
  }
}

}  // namespace

bool is_json_space(uint32_t unit) { return unit == 0x09 || unit == 0x0A || unit == 0x0D || unit == 0x20; }
bool is_json_digit(uint32_t unit) { return unit >= '0' && unit <= '9'; }

// Reads one to four hexadecimal digits and stops at the first other unit, so "41" before a quote
// gives 0x41 and a result of 2. With no digit the result is 0 and *cp is left alone.
template <typename Char>
unsigned readCodepoint(const Char* text, unsigned remaining, uint32_t* cp) {
  unsigned n = 0;
  uint32_t v = 0;
  while (n < 4 && n < remaining) {
    int h = qir_hex_digit_value(static_cast<uint32_t>(text[n]));
    if (h < 0) break;
    v = (v << 4) | static_cast<uint32_t>(h);
    ++n;
  }
  if (n != 0 && cp != nullptr) *cp = v;
  return n;
}

template <typename Char>
std::pair<unsigned, unsigned> codepointToChar(const Char* text, unsigned remaining, CBuffer* out) {
  uint32_t cp = 0;
  unsigned n = readCodepoint(text, remaining, &cp);
  if (n == 0) return {0, 0};
  unsigned consumed = n;
  if (cp >= 0xD800 && cp <= 0xDBFF && remaining - n >= 6 && text[n] == '\\' && text[n + 1] == 'u') {
    uint32_t low = 0;
    unsigned m = readCodepoint(text + n + 2, remaining - n - 2, &low);
    if (m == 4 && low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      consumed = n + 2 + m;
    }
  }
  // A narrow document stores UTF-8, so one escape may add up to four units to the string's length;
  // a wide one stores the code point as a single unit.
  if (sizeof(Char) == 1) {
    unsigned char u[4];
    unsigned len = detail::EncodeUtf8(cp, u);
    if (!AppendLimited(out, u, len)) return {0, 0};
    return {consumed, len};
  }
  wchar_t w = static_cast<wchar_t>(cp);
  if (!AppendLimited(out, &w, sizeof w)) return {0, 0};
  return {consumed, 1};
}

template <typename Char>
parser<Char>::parser(const Char* text, unsigned int length, CBuffer* out)
    : m_pos(text), m_remaining(length), m_out(out), m_depth(0) {}

// Parses one value. On success the position stands right behind it, and what follows is left
// unread.
template <typename Char>
uint32_t parser<Char>::parse() {
  return parse_value();
}

template <typename Char>
uint32_t parser<Char>::parse_value() {
  if (m_pos == nullptr || m_out == nullptr) return kNoNode;
  // The child stack, the pair list and the copy of a long number can throw when memory runs out.
  // Nested values call parse_value_impl directly, so this one handler at the outermost call serves
  // the whole recursion.
  try {
    return parse_value_impl();
  } catch (...) {  // scratch space could not grow
    return kNoNode;
  }
}

// The result tells whether a unit is left, so *m_pos may be read only after true.
template <typename Char>
bool parser<Char>::SkipSpace() {
  while (m_remaining != 0 && is_json_space(static_cast<uint32_t>(*m_pos))) {
    ++m_pos;
    --m_remaining;
  }
  return m_remaining != 0;
}

template <typename Char>
uint32_t parser<Char>::Offset() const {
  return static_cast<uint32_t>(m_out->GetLength());
}

template <typename Char>
bool parser<Char>::Append(const void* p, size_t n) {
  return AppendLimited(m_out, p, n);
}

template <typename Char>
bool parser<Char>::AlignForText() {
  if (sizeof(Char) == 1) return true;
  // Wide texts start on a 4-byte boundary: a string node then begins at an
  // offset of 3 modulo 4. The padding lies between nodes and is never read.
  static const unsigned char zeros[4] = {0, 0, 0, 0};
  // Example: at length 8 the padding is (7 - 0) % 4 = 3, the node starts at 11 and its text, 5
  // bytes on, at 16. At length 11 no padding is needed.
  size_t pad = (3 + 4 - m_out->GetLength() % 4) % 4;
  return pad == 0 || Append(zeros, pad);
}

template <typename Char>
const unsigned char* parser<Char>::get_at(uint32_t offset) const {
  if (m_out == nullptr || m_out->GetLength() == 0) return nullptr;
  return reinterpret_cast<const unsigned char*>(m_out->GetBuffer()) + offset;
}

// Skips white space but leaves the unit found in place. An expected value of 0 accepts whatever
// comes next.
template <typename Char>
Char parser<Char>::lookahead_char(Char expected) {
  if (!SkipSpace()) return 0;
  Char c = *m_pos;
  return (expected == 0 || c == expected) ? c : 0;
}

// Consumes the unit only when it matches; an expected value of 0 takes any unit but NUL. White
// space before it is consumed even on a mismatch. 0 stands for the end of the text, a mismatch or
// a NUL unit alike.
template <typename Char>
Char parser<Char>::get_char(Char expected) {
  if (!SkipSpace()) return 0;
  Char c = *m_pos;
  if ((expected == 0 && c != 0) || (expected != 0 && c == expected)) {
    ++m_pos;
    --m_remaining;
    return c;
  }
  return 0;
}

// Unlike get_char it keeps white space, and a NUL unit is consumed although the result is 0 as at
// the end.
template <typename Char>
Char parser<Char>::get_literal_char() {
  if (m_remaining == 0) return 0;
  Char c = *m_pos;
  ++m_pos;
  --m_remaining;
  return c;
}

// Writes the type byte and up to 8 bytes of payload in the machine's own byte order, for booleans,
// null and numbers alike. The text position moves by advance only after the node is stored.
template <typename Char>
uint32_t parser<Char>::add_number(node_type_enum type, const void* data, size_t size, unsigned advance) {
  uint32_t at = Offset();
  unsigned char node[9];
  node[0] = type;
  if (size != 0) memcpy(node + 1, data, size);
  if (!Append(node, 1 + size)) return kNoNode;
  m_pos += advance;
  m_remaining -= advance;
  return at;
}

// The first unit alone decides the kind of value, so each parse function starts on that unit still
// unread.
template <typename Char>
uint32_t parser<Char>::parse_value_impl() {
  if (!SkipSpace()) return kNoNode;
  uint32_t c = static_cast<uint32_t>(*m_pos);
  switch (c) {
    case '"': return parse_string();
    case '[': return parse_array();
    case '{': return parse_object();
    case 't':
    case 'f': return parse_bool();
    case 'n': return parse_null();
    default:
      if (c == '-' || is_json_digit(c)) return parse_number();
      return kNoNode;
  }
}

template <typename Char>
uint32_t parser<Char>::parse_bool() {
  // The unit behind the word is not looked at here; inside a container, "truex" fails because x is
  // neither a separator nor a closing bracket.
  if (m_remaining >= 4 && MatchAscii(m_pos, "true", 4)) {
    uint8_t v = 1;
    return add_number(NODE_BOOL, &v, 1, 4);
  }
  if (m_remaining >= 5 && MatchAscii(m_pos, "false", 5)) {
    uint8_t v = 0;
    return add_number(NODE_BOOL, &v, 1, 5);
  }
  return kNoNode;
}

template <typename Char>
uint32_t parser<Char>::parse_null() {
  if (m_remaining >= 4 && MatchAscii(m_pos, "null", 4)) return add_number(NODE_NULL, nullptr, 0, 4);
  return kNoNode;
}

template <typename Char>
uint32_t parser<Char>::parse_number() {
  // The conversions read a bounded copy of the units they may consume, so
  // nothing past the given length is ever examined.
  unsigned n = 0;
  while (n < m_remaining && IsNumberUnit(m_pos[n])) ++n;

  // Plain integers of up to 18 digits need no conversion: both readings
  // would consume the same units, which makes them integers.
  unsigned sign = (n > 0 && m_pos[0] == '-') ? 1 : 0;
  // 18 digits reach at most 999999999999999999, well below the 64-bit limit of about 9.22e18, so
  // the sum can't overflow. A lone "-" has no digits and goes on to the conversions, which consume
  // nothing.
  if (n > sign && n - sign <= 18) {
    long long v = 0;
    unsigned i = sign;
    for (; i < n; ++i) {
      uint32_t d = static_cast<uint32_t>(m_pos[i]) - '0';
      // Units below '0', such as '.', wrap to large values, so one comparison excludes everything
      // that isn't a digit.
      if (d > 9) break;
      v = v * 10 + static_cast<long long>(d);
    }
    if (i == n) {
      if (sign) v = -v;
      return add_number(NODE_INT64, &v, 8, n);
    }
  }

  Char small[128];
  std::basic_string<Char> large;
  Char* buf = small;
  // The extra unit is the terminator that the conversions need; longer numbers go to a string,
  // which brings its own.
  if (n + 1 > sizeof small / sizeof small[0]) {
    large.assign(m_pos, n);
    buf = &large[0];
  } else {
    memcpy(small, m_pos, n * sizeof(Char));
    small[n] = 0;
  }

  Char* end = nullptr;
  errno = 0;
  long long iv = ToInteger(buf, &end);
  unsigned int_len = static_cast<unsigned>(end - buf);
  // The conversion gives this value both for the true maximum and for an overflow, so the text
  // itself decides. "9223372036854775808" isn't exact: its integer length becomes 0 and the double
  // reading is taken instead.
  if (iv == LLONG_MAX) {
    static const char kMax[] = "9223372036854775807";
    bool exact = n >= 19 && MatchAscii(buf, kMax, 19) &&
                 !(n > 19 && is_json_digit(static_cast<uint32_t>(buf[19])));
    if (!exact) int_len = 0;
  } else if (iv == LLONG_MIN) {
    static const char kMin[] = "-9223372036854775808";
    bool exact = n >= 20 && MatchAscii(buf, kMin, 20) &&
                 !(n > 20 && is_json_digit(static_cast<uint32_t>(buf[20])));
    if (!exact) int_len = 0;
  }

  // A successful conversion does not reset errno, so it is cleared first to make the test below
  // speak of this call.
  errno = 0;
  double dv = ToDouble(buf, &end);
  unsigned dbl_len = static_cast<unsigned>(end - buf);
  // The reading that consumes more units wins, and a tie goes to the integer: "1.5" gives lengths
  // 1 and 3, hence a double; "9223372036854775807" gives 19 and 19, hence an exact integer.
  if (errno == 0 && dbl_len > int_len) return add_number(NODE_DOUBLE, &dv, 8, dbl_len);
  if (int_len == 0) return kNoNode;
  return add_number(NODE_INT64, &iv, 8, int_len);
}

// Appends the decoded text and its terminator behind a node head that the caller has already
// written. The result is the length in units, without the terminator; kNoNode when the text is
// malformed or the buffer is full.
template <typename Char>
uint32_t parser<Char>::read_string() {
  if (!SkipSpace() || *m_pos != '"') return kNoNode;
  ++m_pos;
  --m_remaining;
  uint32_t length = 0;
  for (;;) {
    // A run of plain units is appended in one piece up to the next quote, backslash or NUL; then
    // that unit is handled and the loop goes on.
    const Char* run = m_pos;
    const Char* end = m_pos + m_remaining;
    const Char* p = m_pos;
    while (p != end && !IsStringStop(*p)) ++p;
    m_pos = p;
    m_remaining = static_cast<uint32_t>(end - p);
    if (m_pos != run) {
      size_t units = static_cast<size_t>(m_pos - run);
      if (!Append(run, units * sizeof(Char))) return kNoNode;
      length += static_cast<uint32_t>(units);
    }
    if (m_remaining == 0) return kNoNode;
    Char c = *m_pos;
    if (c == 0) return kNoNode;
    ++m_pos;
    --m_remaining;
    if (c == '"') {
      Char zero = 0;
      if (!Append(&zero, sizeof zero)) return kNoNode;
      return length;
    }
    // An escape.
    if (m_remaining == 0) return kNoNode;
    Char e = *m_pos;
    ++m_pos;
    --m_remaining;
    Char unit;
    switch (static_cast<uint32_t>(e)) {
      case '"':
      case '/':
      case '\\': unit = e; break;
      case 'b': unit = 0x08; break;
      case 'f': unit = 0x0C; break;
      case 'n': unit = 0x0A; break;
      case 'r': unit = 0x0D; break;
      case 't': unit = 0x09; break;
      case 'u': {
        // codepointToChar appends the character itself, so this case continues the loop past the
        // shared append below.
        std::pair<unsigned, unsigned> r = codepointToChar(m_pos, m_remaining, m_out);
        if (r.first == 0) return kNoNode;
        m_pos += r.first;
        m_remaining -= r.first;
        length += r.second;
        continue;
      }
      default: return kNoNode;
    }
    if (!Append(&unit, sizeof unit)) return kNoNode;
    ++length;
  }
}

template <typename Char>
uint32_t parser<Char>::parse_string() {
  // The padding must come before the offset is taken, or the node would be said to start inside
  // it.
  if (!AlignForText()) return kNoNode;
  uint32_t at = Offset();
  // A string without escapes is written in one piece.
  if (SkipSpace() && *m_pos == '"') {
    const Char* begin = m_pos + 1;
    const Char* end = m_pos + m_remaining;
    const Char* p = begin;
    while (p != end && !IsStringStop(*p)) ++p;
    // A run that ended at a backslash, a NUL or the end of the text has written nothing yet, so
    // the slower path below can start again from the quote.
    if (p != end && *p == '"') {
      size_t units = static_cast<size_t>(p - begin);
      // Type byte, 4-byte length, text and terminator: a narrow "abc" takes 5 + 4 = 9 bytes, a
      // wide "ab" 5 + 12 = 17.
      size_t size = 5 + (units + 1) * sizeof(Char);
      if (m_out->GetLength() + size >= kNoNode) return kNoNode;
      unsigned char* o = reinterpret_cast<unsigned char*>(m_out->LockBufferForAdd(size));
      if (o == nullptr) return kNoNode;
      o[0] = NODE_STRING;
      PutU32(o + 1, static_cast<uint32_t>(units));
      memcpy(o + 5, begin, units * sizeof(Char));
      memset(o + 5 + units * sizeof(Char), 0, sizeof(Char));
      m_out->ReleaseBuffer(size);
      // Uses the old m_pos, so it has to come before the position moves.
      m_remaining -= static_cast<uint32_t>(p + 1 - m_pos);
      m_pos = p + 1;
      return at;
    }
  }
  // The length is unknown until the escapes are decoded, so the head goes in with 0 and is filled
  // in afterwards.
  unsigned char head[5] = {NODE_STRING, 0, 0, 0, 0};
  if (!Append(head, 5)) return kNoNode;
  uint32_t length = read_string();
  if (length == kNoNode) return kNoNode;
  // The buffer's address is fetched anew, since the appends in read_string may have moved the
  // block; the offset stays valid.
  PutU32(reinterpret_cast<unsigned char*>(m_out->GetBuffer()) + at + 1, length);
  return at;
}

namespace {
// Depth guard for one container level.
struct DepthGuard {
  unsigned* depth;
  bool ok;
  // Counts the level even when it is one too many, because the destructor takes it back in either
  // case; every return from a container therefore leaves the depth balanced. The limit bounds the
  // recursion and with it the stack used.
  explicit DepthGuard(unsigned* d) : depth(d), ok(++*d <= kMaxNestingDepth) {}
  ~DepthGuard() { --*depth; }
};
}  // namespace

template <typename Char>
uint32_t parser<Char>::parse_array() {
  DepthGuard guard(&m_depth);
  if (!guard.ok) return kNoNode;
  if (get_char('[') == 0) return kNoNode;
  // Marks where this array's children start on the shared stack. In [1,[2,3]] the inner array
  // starts at 1, pushes two offsets and cuts the stack back to 1, so the outer one finds its own
  // two side by side.
  size_t base = m_children.size();
  if (!SkipSpace()) return kNoNode;
  if (*m_pos == ']') {
    ++m_pos;
    --m_remaining;
  } else {
    for (;;) {
      uint32_t v = parse_value_impl();
      if (v == kNoNode) return kNoNode;
      m_children.push_back(v);
      Char c = get_char(0);  // the separator or the closing bracket
      // A value must follow the comma, so "[1,]" fails when the next round meets the bracket.
      if (c == ',') continue;
      if (c == ']') break;
      return kNoNode;
    }
  }
  size_t count = m_children.size() - base;
  // Type byte, 4-byte count and one 4-byte offset for each child: [1,2] gives a node of 13 bytes,
  // lying behind its two number nodes.
  size_t size = 5 + 4 * count;
  if (m_out->GetLength() + size >= kNoNode) return kNoNode;
  uint32_t at = Offset();
  unsigned char* p = reinterpret_cast<unsigned char*>(m_out->LockBufferForAdd(size));
  if (p == nullptr) return kNoNode;
  p[0] = NODE_ARRAY;
  PutU32(p + 1, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) PutU32(p + 5 + 4 * i, m_children[base + i]);
  m_out->ReleaseBuffer(size);
  // Drops this level's offsets, leaving those of the enclosing containers on top.
  m_children.resize(base);
  return at;
}

template <typename Char>
uint32_t parser<Char>::parse_object() {
  DepthGuard guard(&m_depth);
  if (!guard.ok) return kNoNode;
  if (get_char('{') == 0) return kNoNode;
  size_t base = m_children.size();
  if (!SkipSpace()) return kNoNode;
  if (*m_pos == '}') {
    ++m_pos;
    --m_remaining;
  } else {
    for (;;) {
      // Keys are ordinary string nodes, so anything but a quote fails here, including a closing
      // brace after a comma.
      uint32_t key = parse_string();
      if (key == kNoNode) return kNoNode;
      if (get_char(':') == 0) return kNoNode;
      uint32_t v = parse_value_impl();
      if (v == kNoNode) return kNoNode;
      // Skips the type byte and length, so the stored offset points at the key's text and
      // comparisons can read it directly.
      m_children.push_back(key + 5);
      m_children.push_back(v);
      Char c = get_char(0);  // the separator or the closing bracket
      if (c == ',') continue;
      if (c == '}') break;
      return kNoNode;
    }
  }
  size_t count = (m_children.size() - base) / 2;
  // Each member is stored twice as an 8-byte pair of key and value offsets, first in document
  // order, then sorted by key: two members take 5 + 32 = 37 bytes.
  size_t size = 5 + 16 * count;
  if (m_out->GetLength() + size >= kNoNode) return kNoNode;
  uint32_t at = Offset();
  unsigned char* p = reinterpret_cast<unsigned char*>(m_out->LockBufferForAdd(size));
  if (p == nullptr) return kNoNode;
  p[0] = NODE_OBJECT;
  PutU32(p + 1, static_cast<uint32_t>(count));
  for (size_t i = 0; i < 2 * count; ++i) PutU32(p + 5 + 4 * i, m_children[base + i]);
  // The sorted half: a stable sort, so the first of equal keys in document
  // order comes first.
  const char* doc = m_out->GetBuffer();
  // One scratch list serves all objects. Nested objects are complete before this point, so none
  // can overwrite it while it is in use.
  std::vector<std::pair<uint32_t, uint32_t>>& pairs = m_pairs;
  pairs.resize(count);
  for (size_t i = 0; i < count; ++i) pairs[i] = {m_children[base + 2 * i], m_children[base + 2 * i + 1]};
  if (sizeof(Char) == 1) {
    SortPairs(pairs, [doc](const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) {
      return KeyLess(doc, a.first, b.first);
    });
  } else {
    SortPairs(pairs, [doc](const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) {
      // Keys are compared in place through doc; nothing may be appended to the buffer until the
      // sort is done, since that could move the texts.
      return KeyLess(reinterpret_cast<const wchar_t*>(doc + a.first),
                     reinterpret_cast<const wchar_t*>(doc + b.first));
    });
  }
  // The sorted half starts behind the count document-order pairs of 8 bytes.
  unsigned char* sorted = p + 5 + 8 * count;
  for (size_t i = 0; i < count; ++i) {
    PutU32(sorted + 8 * i, pairs[i].first);
    PutU32(sorted + 8 * i + 4, pairs[i].second);
  }
  m_out->ReleaseBuffer(size);
  m_children.resize(base);
  return at;
}

template <typename Char>
value value::from_string(const Char* text, unsigned int length, VALUE_STRING_CVT_TYPE) {
  if (text == nullptr) return value();
  // Length 0 asks for the text to be measured up to its terminator. An empty text stays at 0 and
  // then fails in the parser, giving a default value.
  if (length == 0) {
    size_t n = TextLength(text);
    if (n >= kNoNode) return value();
    length = static_cast<unsigned int>(n);
  }
  CBuffer* buf = new (std::nothrow) CBuffer();
  if (buf == nullptr) return value();
  const bool wide = sizeof(Char) != 1;
  // Two bytes of version (1), two of text kind (1 for wide), then four for the root's offset,
  // which stay 0 until the parse has succeeded.
  unsigned char header[kHeaderSize] = {1, 0, static_cast<unsigned char>(wide ? 1 : 0), 0, 0, 0, 0, 0};
  // Only an estimate to spare regrowth; the result is ignored because each later append checks for
  // itself.
  buf->Reserve(static_cast<size_t>(length) + 64);
  if (buf->AddToBuffer(header, kHeaderSize) == static_cast<size_t>(-1)) {
    delete buf;
    return value();
  }
  uint32_t root;
  {
    parser<Char> p(text, length, buf);
    root = p.parse();
  }
  if (root == kNoNode) {
    delete buf;
    return value();
  }
  // The root is written last in the buffer, so its offset is known only now.
  PutU32(reinterpret_cast<unsigned char*>(buf->GetBuffer()) + 4, root);
  try {
    buffer_ptr shared(buf);
    return value(shared, root, wide);
  } catch (...) {  // the shared pointer deleted the buffer
    return value();
  }
}

value value::from_buffer(void* bytes, unsigned int length, std::function<void(void*)> release) {
  // Up to the version check below, a refusal returns without calling release, and the block still
  // belongs to the caller.
  if (bytes == nullptr || length < kHeaderSize || !release) return value();
  const unsigned char* h = static_cast<const unsigned char*>(bytes);
  if ((h[0] | (h[1] << 8)) != 1) return value();
  bool wide = (h[2] | (h[3] << 8)) != 0;
  uint32_t root = uint32_t(h[4]) | (uint32_t(h[5]) << 8) | (uint32_t(h[6]) << 16) | (uint32_t(h[7]) << 24);
  // From here on the block is the value's: a failure hands it to release at
  // once, so that it is neither leaked nor left to a caller who cannot tell
  // the failure from a refused version.
  CBuffer* buf = new (std::nothrow) CBuffer(static_cast<char*>(bytes), length);
  if (buf == nullptr) {
    release(bytes);
    return value();
  }
  try {
    // The release function is moved, not copied, into the deleter: nothing can
    // fail before the shared holder owns the buffer.
    buffer_ptr shared(buf, [rel = std::move(release)](CBuffer* b) {
      // The block is detached first, so that deleting the CBuffer leaves it alone and release gets
      // it exactly once.
      size_t n = 0;
      char* block = b->Detach(&n);
      delete b;
      rel(block);
    });
    return value(shared, root, wide);
  } catch (...) {  // the deleter has handed the block back already
    return value();
  }
}

// The template bodies live in this source, so other sources can link only against the narrow and
// wide forms named here.
template class parser<char>;
template class parser<wchar_t>;
template value value::from_string<char>(const char*, unsigned int, VALUE_STRING_CVT_TYPE);
template value value::from_string<wchar_t>(const wchar_t*, unsigned int, VALUE_STRING_CVT_TYPE);
template unsigned readCodepoint<char>(const char*, unsigned, uint32_t*);
template unsigned readCodepoint<wchar_t>(const wchar_t*, unsigned, uint32_t*);
template std::pair<unsigned, unsigned> codepointToChar<char>(const char*, unsigned, CBuffer*);
template std::pair<unsigned, unsigned> codepointToChar<wchar_t>(const wchar_t*, unsigned, CBuffer*);

}  // namespace tavrinjson
