// tavrinjson::value and tavrinjson::iterator: read-only handles into a node buffer.
#include <cstring>
#include <cwchar>

#include "platform/json/json.h"

namespace tavrinjson {

namespace {

inline uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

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

value::value() : node_(kNoNode), imm_int_(false), imm_str_(false), wide_(false), int_(0) {}

value::value(int v) : node_(kNoNode), imm_int_(true), imm_str_(false), wide_(false), int_(v) {}

value::value(const char* text)
    : node_(kNoNode), imm_int_(false), imm_str_(text != nullptr), wide_(false), int_(0),
      str_(text, 0xFFFFFFFFu) {}

value::value(const wchar_t* text)
    : node_(kNoNode), imm_int_(false), imm_str_(text != nullptr), wide_(false), int_(0),
      str_(text, 0xFFFFFFFFu) {}

value::value(const buffer_ptr& buffer, uint32_t node, bool wide)
    : buffer_(buffer), node_(node), imm_int_(false), imm_str_(false), wide_(wide), int_(0) {}

const unsigned char* value::At(uint32_t off, size_t n) const {
  if (!buffer_ || off == kNoNode) return nullptr;
  size_t len = buffer_->GetLength();
  if (off > len || n > len - off) return nullptr;
  return reinterpret_cast<const unsigned char*>(buffer_->GetBuffer()) + off;
}

int value::Type() const {
  if (imm_int_ || imm_str_) return -1;
  const unsigned char* p = At(node_, 1);
  if (p == nullptr || *p > NODE_UNDEFINED) return NODE_UNDEFINED;
  return *p;
}

string value::TextAt(uint32_t off) const {
  const unsigned char* p = At(off, wide_ ? sizeof(wchar_t) : 1);
  if (p == nullptr) return string();
  if (wide_) return string(reinterpret_cast<const wchar_t*>(p), 0xFFFFFFFFu);
  return string(reinterpret_cast<const char*>(p), 0xFFFFFFFFu);
}

bool value::get(bool def) const {
  if (imm_int_) return int_ != 0;
  switch (Type()) {
    case NODE_BOOL: {
      const unsigned char* p = At(node_, 2);
      return p ? p[1] != 0 : def;
    }
    case NODE_INT64: {
      const unsigned char* p = At(node_, 9);
      return p ? I64(p + 1) != 0 : def;
    }
    case NODE_DOUBLE: {
      const unsigned char* p = At(node_, 9);
      return p ? F64(p + 1) != 0.0 : def;  // a NaN counts as true
    }
    default:
      return def;
  }
}

// The 64-bit reading cut to its low 32 bits; a default or an immediate
// 32-bit value comes back unchanged through the cut.
int value::get(int def) const {
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(get(static_cast<long long>(def)))));
}

long long value::get(long long def) const {
  if (imm_int_) return int_;
  switch (Type()) {
    case NODE_BOOL: {
      const unsigned char* p = At(node_, 2);
      return p ? (p[1] != 0 ? 1 : 0) : def;
    }
    case NODE_INT64: {
      const unsigned char* p = At(node_, 9);
      return p ? I64(p + 1) : def;
    }
    default:
      return def;
  }
}

double value::get(double def) const {
  if (imm_int_) return static_cast<double>(int_);
  switch (Type()) {
    case NODE_BOOL: {
      const unsigned char* p = At(node_, 2);
      return p ? (p[1] != 0 ? 1.0 : 0.0) : def;
    }
    case NODE_INT64: {
      const unsigned char* p = At(node_, 9);
      return p ? static_cast<double>(I64(p + 1)) : def;
    }
    case NODE_DOUBLE: {
      const unsigned char* p = At(node_, 9);
      return p ? F64(p + 1) : def;
    }
    default:
      return def;
  }
}

template <typename C>
string value::get(const C* def) const {
  if (imm_str_) return str_;
  if (Type() == NODE_STRING) {
    const unsigned char* p = At(node_, 5);
    if (p != nullptr) {
      uint32_t len = U32(p + 1);
      size_t unit = wide_ ? sizeof(wchar_t) : 1;
      if (At(node_, 5 + (static_cast<size_t>(len) + 1) * unit) != nullptr) {
        if (wide_) return string(reinterpret_cast<const wchar_t*>(p + 5), len);
        return string(reinterpret_cast<const char*>(p + 5), len);
      }
    }
  }
  return string(def, 0xFFFFFFFFu);
}

template string value::get<char>(const char*) const;
template string value::get<wchar_t>(const wchar_t*) const;

bool value::is_bool() const { return Type() == NODE_BOOL; }
bool value::is_int() const { return imm_int_ || Type() == NODE_INT64; }
bool value::is_float() const { return Type() == NODE_DOUBLE; }
bool value::is_string() const { return imm_str_ || Type() == NODE_STRING; }
bool value::is_array() const { return Type() == NODE_ARRAY; }
bool value::is_object() const { return Type() == NODE_OBJECT; }
bool value::is_null() const { return Type() == NODE_NULL; }
bool value::is_undefined() const { return Type() == NODE_UNDEFINED; }

uint32_t value::length() const {
  int t = Type();
  if (t != NODE_ARRAY && t != NODE_OBJECT) return 0;
  const unsigned char* p = At(node_, 5);
  if (p == nullptr) return 0;
  uint32_t count = U32(p + 1);
  size_t need = 5 + static_cast<size_t>(count) * (t == NODE_ARRAY ? 4 : 16);
  return At(node_, need) != nullptr ? count : 0;
}

value value::get_item(int index) const {
  int t = Type();
  uint32_t count = length();
  if (static_cast<unsigned>(index) >= count) return value();
  const unsigned char* p = At(node_, 5);
  uint32_t off = t == NODE_ARRAY ? U32(p + 5 + 4 * static_cast<size_t>(index))
                                 : U32(p + 5 + 8 * static_cast<size_t>(index) + 4);
  return value(buffer_, off, wide_);
}

value value::get_item(const value& key) const {
  if (Type() != NODE_OBJECT || !key.is_string()) return value();
  uint32_t count = length();
  if (count == 0) return value();
  string search = key.get<wchar_t>(L"");
  const unsigned char* p = At(node_, 5);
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
  if (TextAt(U32(pair)).compare(search) != 0) return value();
  return value(buffer_, U32(pair + 4), wide_);
}

value value::key(int index) const {
  int t = Type();
  uint32_t count = length();
  if (static_cast<unsigned>(index) >= count) return value();
  if (t == NODE_ARRAY) return value(index);
  const unsigned char* p = At(node_, 5);
  value k;
  k.imm_str_ = true;
  k.str_ = TextAt(U32(p + 5 + 8 * static_cast<size_t>(index)));
  return k;
}

iterator value::begin() const { return iterator(*this); }
iterator value::end() const { return iterator(); }

void value::enum_elements(enum_cb& cb) const {
  uint32_t n = length();
  for (uint32_t i = 0; i < n; ++i) {
    if (!cb.callback(key(static_cast<int>(i)), get_item(static_cast<int>(i)))) break;
  }
}

uint32_t value::get_offset(unsigned index, bool sorted, bool key) const {
  int t = Type();
  uint32_t count = length();
  if (index >= count) return kNoNode;
  const unsigned char* p = At(node_, 5);
  if (t == NODE_ARRAY) return key ? kNoNode : U32(p + 5 + 4 * static_cast<size_t>(index));
  size_t base = 5 + (sorted ? 8 * static_cast<size_t>(count) : 0) + 8 * static_cast<size_t>(index);
  return U32(p + base + (key ? 0 : 4));
}

iterator::iterator() : elements_(0), pairs_(0), remaining_(0) {}

iterator::iterator(const value& container) : elements_(0), pairs_(0), remaining_(0) {
  current_ = value(container.buffer_, kNoNode, container.wide_);
  int t = container.Type();
  if (t == NODE_ARRAY || t == NODE_OBJECT) {
    remaining_ = container.length();
    if (t == NODE_ARRAY)
      elements_ = container.node_ + 5;
    else
      pairs_ = container.node_ + 5;
  }
  advance();
}

void iterator::advance() {
  if (remaining_ == 0) {
    current_.node_ = kNoNode;
    key_.clear();
    return;
  }
  --remaining_;
  if (elements_ != 0) {
    current_.node_ = U32(current_.At(elements_, 4));
    elements_ += 4;
  } else {
    const unsigned char* pair = current_.At(pairs_, 8);
    key_ = current_.TextAt(U32(pair));
    current_.node_ = U32(pair + 4);
    pairs_ += 8;
  }
}

bool iterator::operator==(const iterator& o) const {
  bool end_a = current_.node_ == kNoNode, end_b = o.current_.node_ == kNoNode;
  if (end_a && end_b) return true;
  return current_.buffer_ == o.current_.buffer_ && current_.node_ == o.current_.node_;
}

bool iterator::operator!=(const iterator& o) const { return !(*this == o); }

}  // namespace tavrinjson
