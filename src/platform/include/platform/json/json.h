// JSON documents: a parser that turns UTF-8 (or 4-byte wide) text into one
// compact, immutable node buffer, and read-only handles into it.
//
// Node buffer (little-endian, unaligned; offsets are u32 from the start):
//   u16 version (1), u16 wide (0 narrow, 1 wide), u32 root offset, nodes.
// A node is a type byte (node_type_enum) followed by:
//   bool: u8; int64: i64; double: binary64;
//   string: u32 length in units, the units, one zero unit;
//   array: u32 count, count u32 element offsets;
//   object: u32 count N, N (key-text, value) u32 pairs in document order, then
//           the same N pairs sorted by key (strcmp / wcscmp).
// Nodes are written in post-order; an object's keys are string nodes written
// just before their values, and a pair refers to the key's text (node + 5).
//
// Values are cheap to copy; texts taken from a value point into the document
// and stay valid only while some value of that document lives. Getters never
// fail: a missing member, a wrong type or a failed parse gives the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/containers/cbuffer.h"

namespace tavrinjson {

enum node_type_enum : uint8_t {
  NODE_BOOL = 0,
  NODE_INT64 = 1,
  NODE_DOUBLE = 2,
  NODE_STRING = 3,
  NODE_ARRAY = 4,
  NODE_OBJECT = 5,
  NODE_NULL = 6,
  NODE_UNDEFINED = 7,
};

// The type byte that begins every node.
struct json_node {
  uint8_t type;
};

const uint32_t kNoNode = 0xFFFFFFFFu;
const size_t kHeaderSize = 8;
// Arrays and objects nested deeper than this are refused as a parse failure.
const unsigned kMaxNestingDepth = 512;

// Accepted for compatibility; the conversion argument has no effect.
typedef int VALUE_STRING_CVT_TYPE;

// A non-owning view of UTF-8 or wide (4-byte) text that converts to the other
// form on demand and caches the conversion. One thread at a time.
class string {
 public:
  string();
  // A view of text; a length of 0xFFFFFFFF takes strlen / wcslen.
  string(const char* text, uint32_t length);
  string(const wchar_t* text, uint32_t length);
  string(const string& other);
  string(string&& other) noexcept;
  string& operator=(const string& other);
  string& operator=(string&& other) noexcept;
  ~string();

  void clear();
  uint32_t length() const { return m_length; }
  bool is_null() const { return m_u8 == nullptr && m_w == nullptr; }

  // The text in either form (converted once and cached); null for the null
  // string or when the text cannot be converted.
  const char* u8str() const;
  const wchar_t* wstr() const;

  int compare(const string& other) const;
  bool operator<(const string& o) const { return compare(o) < 0; }
  bool operator>(const string& o) const { return compare(o) > 0; }
  bool operator==(const string& o) const { return compare(o) == 0; }
  bool operator!=(const string& o) const { return compare(o) != 0; }

 private:
  // The view the string was built over (not a cached conversion).
  bool BuiltNarrow() const { return m_u8 != nullptr && m_u8 != m_ownU8; }

  mutable char* m_ownU8;
  mutable wchar_t* m_ownW;
  mutable const char* m_u8;
  mutable const wchar_t* m_w;
  uint32_t m_length;
};

class iterator;

class value {
 public:
  typedef std::shared_ptr<CBuffer> buffer_ptr;

  value();
  value(int v);
  value(const char* text);
  value(const wchar_t* text);
  value(const buffer_ptr& buffer, uint32_t node, bool wide);

  // Parses a document (length 0: zero-terminated). Undefined on any failure.
  template <typename Char>
  static value from_string(const Char* text, unsigned int length = 0, VALUE_STRING_CVT_TYPE cvt = 0);
  // Adopts a node buffer written by this parser (malloc'ed bytes); release is
  // called with the block when the last value lets go of it. A version other
  // than 1 gives the undefined value and leaves the bytes the caller's; when
  // memory runs out after that check, the block goes to release at once.
  static value from_buffer(void* bytes, unsigned int length, std::function<void(void*)> release);

  // Scalar getters: the default unless the value is of a fitting kind.
  bool get(bool def) const;
  int get(int def) const;
  long long get(long long def) const;
  double get(double def) const;
  // Text getter: a view of the string (in the document's form), else of def.
  template <typename C>
  string get(const C* def) const;

  bool is_bool() const;
  bool is_int() const;
  bool is_int64() const { return is_int(); }
  bool is_float() const;
  bool is_string() const;
  bool is_array() const;
  bool is_object() const;
  bool is_map() const { return is_object(); }
  bool is_null() const;
  bool is_undefined() const;

  // Count of an array or object; 0 for everything else.
  uint32_t length() const;
  // Element i of an array, value of the i-th member (document order) of an object.
  value get_item(int index) const;
  value operator[](int index) const { return get_item(index); }
  // Member lookup by a text key (narrow or wide).
  value get_item(const value& key) const;
  value operator[](const value& key) const { return get_item(key); }
  value operator[](const char* key) const { return get_item(value(key)); }
  value operator[](const wchar_t* key) const { return get_item(value(key)); }
  // Key of member i (an immediate text viewing the document), or the index
  // itself for an array element.
  value key(int index) const;

  iterator begin() const;
  iterator end() const;

  struct enum_cb {
    virtual bool callback(const value& key, const value& element) = 0;
    virtual ~enum_cb() {}
  };
  void enum_elements(enum_cb& cb) const;

  // Raw offset inside a container node (kNoNode when out of range).
  uint32_t get_offset(unsigned index, bool sorted, bool key) const;

  bool wide() const { return m_wide; }
  const buffer_ptr& buffer() const { return m_buffer; }
  uint32_t node() const { return m_node; }

 private:
  friend class iterator;
  // Pointer to n bytes at offset off of the document, null when out of range.
  const unsigned char* At(uint32_t off, size_t n) const;
  // The node's type, NODE_UNDEFINED when there is no readable node.
  int Type() const;
  // A text view at off (up to its first zero unit).
  string TextAt(uint32_t off) const;

  buffer_ptr m_buffer;
  uint32_t m_node;
  bool m_immInt;
  bool m_immStr;
  bool m_wide;
  int32_t m_int;
  string m_str;
};

class iterator {
 public:
  iterator();
  explicit iterator(const value& container);

  void advance();
  iterator& operator++() {
    advance();
    return *this;
  }
  const value* operator->() const { return &m_current; }
  const value& operator*() const { return m_current; }
  explicit operator bool() const { return m_current.m_node != kNoNode; }
  bool operator==(const iterator& o) const;
  bool operator!=(const iterator& o) const;
  string key() const { return m_key; }

 private:
  value m_current;
  uint32_t m_elements;  // offset of the next element offset (arrays), 0 when none
  uint32_t m_pairs;     // offset of the next pair (objects), 0 when none
  uint32_t m_remaining;
  string m_key;
};

// Holds either the search text or a pair of the sorted half (lookup comparator).
struct BSearchParamWrapper {
  const string* text;
  uint32_t pair;
};

// Text-to-node parser; a parse is one call on a fresh parser.
template <typename Char>
class parser {
 public:
  parser(const Char* text, unsigned int length, CBuffer* out);
  // Offset of the root node, kNoNode on failure.
  uint32_t parse();
  uint32_t parse_value();

  uint32_t parse_value_impl();
  uint32_t parse_object();
  uint32_t parse_array();
  uint32_t parse_string();
  // Reads a quoted string's units into the output; its length or kNoNode.
  uint32_t read_string();
  uint32_t parse_number();
  uint32_t parse_bool();
  uint32_t parse_null();

  const unsigned char* get_at(uint32_t offset) const;
  Char lookahead_char(Char expected);
  Char get_char(Char expected);
  Char get_literal_char();
  uint32_t add_number(node_type_enum type, const void* data, size_t size, unsigned advance);
  uint32_t cached(uint32_t offset) const { return offset; }

 private:
  bool SkipSpace();
  uint32_t Offset() const;
  bool Append(const void* p, size_t n);
  bool AlignForText();

  const Char* m_pos;
  uint32_t m_remaining;
  CBuffer* m_out;
  unsigned m_depth;
  // Offsets of the children of the open containers, innermost last.
  std::vector<uint32_t> m_children;
  // Scratch for sorting an object's members.
  std::vector<std::pair<uint32_t, uint32_t>> m_pairs;
};

bool is_json_space(uint32_t unit);
bool is_json_digit(uint32_t unit);
// Compares n units of two texts of possibly different widths as integers.
template <typename A, typename B>
int stringncmp(const A* a, const B* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    long long d = static_cast<long long>(a[i]) - static_cast<long long>(b[i]);
    if (d != 0) return d < 0 ? -1 : 1;
  }
  return 0;
}
// Reads 1 to 4 hex digits (at most `remaining` units); the count read (0 on
// failure) with the value in *cp.
template <typename Char>
unsigned readCodepoint(const Char* text, unsigned remaining, uint32_t* cp);
// Reads a code escape's digits and appends the encoded text to out (UTF-8 in
// a narrow document, one 4-byte unit in a wide one); (digits read, units
// stored), (0, 0) on failure. A high surrogate followed by an escaped low
// surrogate is joined into one code point.
template <typename Char>
std::pair<unsigned, unsigned> codepointToChar(const Char* text, unsigned remaining, CBuffer* out);

}  // namespace tavrinjson
