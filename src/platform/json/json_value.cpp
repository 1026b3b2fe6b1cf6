// tavrinjson::value and tavrinjson::iterator: read-only handles into a node buffer.
#include <cstring>
#include <cwchar>

#include "platform/json/json.h"

namespace tavrinjson {

namespace {

// Builds the number from little-endian bytes one at a time, so the address needs no alignment and
// the host's byte order does not matter: 05 01 00 00 gives 261.
inline uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Payloads start one byte after the tag and may be unaligned, hence memcpy rather than a cast.
// Unlike U32, this reads in the host's byte order.
inline long long I64(const unsigned char* p) {
  long long v;
  memcpy(&v, p, 8);
  return v;
}

inline double F64(const unsigned char* p) {
  double v;
  memcpy(&v, p, 8);
  return v;
}

}  // namespace

value::value() : m_node(kNoNode), m_immInt(false), m_immStr(false), m_wide(false), m_int(0) {}

value::value(int v) : m_node(kNoNode), m_immInt(true), m_immStr(false), m_wide(false), m_int(v) {}

// Null text leaves m_immStr false, so the value reads as undefined rather than as an empty string.
// Other text is only viewed and must outlive the value.
value::value(const char* text)
    : m_node(kNoNode),
      m_immInt(false),
      m_immStr(text != nullptr),
      m_wide(false),
      m_int(0),
      m_str(text, 0xFFFFFFFFu) {}

value::value(const wchar_t* text)
    : m_node(kNoNode),
      m_immInt(false),
      m_immStr(text != nullptr),
      m_wide(false),
      m_int(0),
      m_str(text, 0xFFFFFFFFu) {}

value::value(const buffer_ptr& buffer, uint32_t node, bool wide)
    : m_buffer(buffer), m_node(node), m_immInt(false), m_immStr(false), m_wide(wide), m_int(0) {}

// Returns a pointer only when n bytes from off lie inside the buffer. Testing off first keeps the
// subtraction from wrapping: with 20 bytes, offset 16 and n = 5, 5 > 4 gives nullptr. Offsets
// count from the start of the buffer, not from a node.
const unsigned char* value::At(uint32_t off, size_t n) const {
  if (!m_buffer || off == kNoNode) return nullptr;
  size_t len = m_buffer->GetLength();
  if (off > len || n > len - off) return nullptr;
  return reinterpret_cast<const unsigned char*>(m_buffer->GetBuffer()) + off;
}

int value::Type() const {
  // Immediates have no node; -1 matches no node tag, so the type tests that accept them check the
  // flags themselves.
  if (m_immInt || m_immStr) return -1;
  const unsigned char* p = At(m_node, 1);
  if (p == nullptr || *p > NODE_UNDEFINED) return NODE_UNDEFINED;
  return *p;
}

// The length is found by scanning, so a text in the buffer has to end with a terminator of its own
// width. The result is a view into the buffer.
string value::TextAt(uint32_t off) const {
  const unsigned char* p = At(off, m_wide ? sizeof(wchar_t) : 1);
  if (p == nullptr) return string();
  if (m_wide) return string(reinterpret_cast<const wchar_t*>(p), 0xFFFFFFFFu);
  return string(reinterpret_cast<const char*>(p), 0xFFFFFFFFu);
}

bool value::get(bool def) const {
  if (m_immInt) return m_int != 0;
  switch (Type()) {
    case NODE_BOOL: {
      const unsigned char* p = At(m_node, 2);
      return p ? p[1] != 0 : def;
    }
    case NODE_INT64: {
      const unsigned char* p = At(m_node, 9);
      return p ? I64(p + 1) != 0 : def;
    }
    case NODE_DOUBLE: {
      const unsigned char* p = At(m_node, 9);
      return p ? F64(p + 1) != 0.0 : def;  // a NaN counts as true
    }
    default: return def;
  }
}

// The 64-bit reading cut to its low 32 bits; a default or an immediate
// 32-bit value comes back unchanged through the cut.
int value::get(int def) const {
  // For example, a stored 4294967301 (0x100000005) comes back as 5.
  return static_cast<int>(
      static_cast<uint32_t>(static_cast<unsigned long long>(get(static_cast<long long>(def)))));
}

long long value::get(long long def) const {
  if (m_immInt) return m_int;
  switch (Type()) {
    case NODE_BOOL: {
      const unsigned char* p = At(m_node, 2);
      return p ? (p[1] != 0 ? 1 : 0) : def;
    }
    case NODE_INT64: {
      const unsigned char* p = At(m_node, 9);
      return p ? I64(p + 1) : def;
    }
    // Doubles end up here too: a stored 1.5 yields the default, not 1.
    default: return def;
  }
}

double value::get(double def) const {
  if (m_immInt) return static_cast<double>(m_int);
  switch (Type()) {
    case NODE_BOOL: {
      const unsigned char* p = At(m_node, 2);
      return p ? (p[1] != 0 ? 1.0 : 0.0) : def;
    }
    case NODE_INT64: {
      const unsigned char* p = At(m_node, 9);
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return p ? static_cast<double>(I64(p + 1)) : def;
    }
    case NODE_DOUBLE: {
      const unsigned char* p = At(m_node, 9);
      return p ? F64(p + 1) : def;
    }
    default: return def;
  }
}

template <typename C>
string value::get(const C* def) const {
  // The template type only fixes the type of the default. A stored text comes back in the buffer's
  // own width, so callers pick the form they need through u8str or wstr.
  if (m_immStr) return m_str;
  if (Type() == NODE_STRING) {
    const unsigned char* p = At(m_node, 5);
    if (p != nullptr) {
      uint32_t len = U32(p + 1);
      size_t unit = m_wide ? sizeof(wchar_t) : 1;
      // A string node is a tag byte, a 4-byte length in units, the text and a terminator. A narrow
      // text of length 3 needs 5 + (3 + 1) * 1 = 9 bytes; if they do not fit, the default is
      // returned.
      if (At(m_node, 5 + (static_cast<size_t>(len) + 1) * unit) != nullptr) {
        if (m_wide) return string(reinterpret_cast<const wchar_t*>(p + 5), len);
        return string(reinterpret_cast<const char*>(p + 5), len);
      }
    }
  }
  return string(def, 0xFFFFFFFFu);
}

template string value::get<char>(const char*) const;
template string value::get<wchar_t>(const wchar_t*) const;

bool value::is_bool() const { return Type() == NODE_BOOL; }
bool value::is_int() const { return m_immInt || Type() == NODE_INT64; }
bool value::is_float() const { return Type() == NODE_DOUBLE; }
bool value::is_string() const { return m_immStr || Type() == NODE_STRING; }
bool value::is_array() const { return Type() == NODE_ARRAY; }
bool value::is_object() const { return Type() == NODE_OBJECT; }
bool value::is_null() const { return Type() == NODE_NULL; }
bool value::is_undefined() const { return Type() == NODE_UNDEFINED; }

// Gives the count only if the whole offset table fits in the buffer, so callers that stay below it
// can read the table unchecked. An array holds 4 bytes per element; an object holds two runs of
// 8-byte pairs, the second sorted by key. Three pairs need 5 + 3 * 16 = 53 bytes.
uint32_t value::length() const {
  int t = Type();
  if (t != NODE_ARRAY && t != NODE_OBJECT) return 0;
  const unsigned char* p = At(m_node, 5);
  if (p == nullptr) return 0;
  uint32_t count = U32(p + 1);
  size_t need = 5 + static_cast<size_t>(count) * (t == NODE_ARRAY ? 4 : 16);
  return At(m_node, need) != nullptr ? count : 0;
}

value value::get_item(int index) const {
  int t = Type();
  uint32_t count = length();
  // The cast turns a negative index into a huge one, so this single test rejects both ends.
  if (static_cast<unsigned>(index) >= count) return value();
  const unsigned char* p = At(m_node, 5);
  // A pair is a key offset followed by a value offset. For index 2, an array reads at p + 13 and
  // an object at p + 25.
  uint32_t off = t == NODE_ARRAY ? U32(p + 5 + 4 * static_cast<size_t>(index))
                                 : U32(p + 5 + 8 * static_cast<size_t>(index) + 4);
  return value(m_buffer, off, m_wide);
}

// Binary search over the sorted pairs, which must be ordered the way string::compare orders them.
// With duplicate keys the first in the index wins: for "b" in a, b, b, c the bounds go 0-4, 0-2,
// 0-1 and end at 1.
value value::get_item(const value& key) const {
  if (Type() != NODE_OBJECT || !key.is_string()) return value();
  uint32_t count = length();
  if (count == 0) return value();
  string search = key.get<wchar_t>(L"");
  const unsigned char* p = At(m_node, 5);
  const unsigned char* sorted = p + 5 + 8 * static_cast<size_t>(count);
  // First pair of the equal range.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    BSearchParamWrapper probe = {nullptr, static_cast<uint32_t>(sorted + 8 * static_cast<size_t>(mid) - p)};
    string k = TextAt(U32(p + probe.pair));
    if (k.compare(search) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count) return value();
  const unsigned char* pair = sorted + 8 * static_cast<size_t>(lo);
  // The search stops at the first key not below the wanted one, which may be a greater key, so
  // equality still has to be tested.
  if (TextAt(U32(pair)).compare(search) != 0) return value();
  return value(m_buffer, U32(pair + 4), m_wide);
}

value value::key(int index) const {
  int t = Type();
  uint32_t count = length();
  if (static_cast<unsigned>(index) >= count) return value();
  if (t == NODE_ARRAY) return value(index);
  const unsigned char* p = At(m_node, 5);
  // The key becomes an immediate string that views the buffer without holding m_buffer, so it must
  // not outlive that buffer.
  value k;
  k.m_immStr = true;
  k.m_str = TextAt(U32(p + 5 + 8 * static_cast<size_t>(index)));
  return k;
}

iterator value::begin() const { return iterator(*this); }
iterator value::end() const { return iterator(); }

void value::enum_elements(enum_cb& cb) const {
  uint32_t n = length();
  for (uint32_t i = 0; i < n; ++i) {
    // A false return from the callback ends the walk early. For arrays the key passed is the index
    // as an immediate integer.
    if (!cb.callback(key(static_cast<int>(i)), get_item(static_cast<int>(i)))) break;
  }
}

uint32_t value::get_offset(unsigned index, bool sorted, bool key) const {
  int t = Type();
  uint32_t count = length();
  if (index >= count) return kNoNode;
  const unsigned char* p = At(m_node, 5);
  if (t == NODE_ARRAY) return key ? kNoNode : U32(p + 5 + 4 * static_cast<size_t>(index));
  // For the sorted value at index 1 of 3 pairs: 5 + 24 + 8 + 4 = 41 bytes into the node; its key
  // offset sits at 37.
  size_t base = 5 + (sorted ? 8 * static_cast<size_t>(count) : 0) + 8 * static_cast<size_t>(index);
  return U32(p + base + (key ? 0 : 4));
}

iterator::iterator() : m_elements(0), m_pairs(0), m_remaining(0) {}

iterator::iterator(const value& container) : m_elements(0), m_pairs(0), m_remaining(0) {
  // Keeps the container's buffer and text width, while its node is replaced at each step. Anything
  // but an array or object leaves m_remaining at 0, so the advance below lands on the end at once.
  m_current = value(container.m_buffer, kNoNode, container.m_wide);
  int t = container.Type();
  if (t == NODE_ARRAY || t == NODE_OBJECT) {
    m_remaining = container.length();
    if (t == NODE_ARRAY)
      m_elements = container.m_node + 5;
    else
      m_pairs = container.m_node + 5;
  }
  advance();
}

// Loads the next entry and moves the table offset past it. The reads go unchecked because
// m_remaining came from length(), which has verified the table. A nonzero m_elements marks an
// array, whose keys stay empty.
void iterator::advance() {
  if (m_remaining == 0) {
    m_current.m_node = kNoNode;
    m_key.clear();
    return;
  }
  --m_remaining;
  if (m_elements != 0) {
    m_current.m_node = U32(m_current.At(m_elements, 4));
    m_elements += 4;
  } else {
    const unsigned char* pair = m_current.At(m_pairs, 8);
    m_key = m_current.TextAt(U32(pair));
    m_current.m_node = U32(pair + 4);
    m_pairs += 8;
  }
}

bool iterator::operator==(const iterator& o) const {
  bool end_a = m_current.m_node == kNoNode, end_b = o.m_current.m_node == kNoNode;
  // End iterators match whatever buffer they came from; that is how a finished walk equals the
  // default-built end().
  if (end_a && end_b) return true;
  return m_current.m_buffer == o.m_current.m_buffer && m_current.m_node == o.m_current.m_node;
}

bool iterator::operator!=(const iterator& o) const { return !(*this == o); }

}  // namespace tavrinjson
