// tavrinjson::string: narrow or wide text view with cached conversions.
#include <cstring>
#include <cwchar>
#include <new>

#include "json_internal.h"
#include "platform/json/json.h"
#include "platform/text/tstringutils.h"

namespace tavrinjson {

namespace internal {

locale_t CLocale() { return tutils_c_locale(); }

char* WideToUtf8(const wchar_t* text) {
  uint64_t size = MakeUTF8StringFromUnicode(text, nullptr, 0);
  if (size == 0) return nullptr;
  char* out = new (std::nothrow) char[size];
  if (out == nullptr) return nullptr;
  if (MakeUTF8StringFromUnicode(text, out, size) == 0) {
    delete[] out;
    return nullptr;
  }
  return out;
}

wchar_t* Utf8ToWide(const char* text) {
  uint64_t count = MakeUnicodeStringFromUTF8(text, nullptr, 0);
  if (count == 0) return nullptr;
  wchar_t* out = new (std::nothrow) wchar_t[count];
  if (out == nullptr) return nullptr;
  if (MakeUnicodeStringFromUTF8(text, out, count) == 0) {
    delete[] out;
    return nullptr;
  }
  return out;
}

}  // namespace internal

string::string() : own_u8_(nullptr), own_w_(nullptr), u8_(nullptr), w_(nullptr), length_(0) {}

string::string(const char* text, uint32_t length)
    : own_u8_(nullptr), own_w_(nullptr), u8_(text), w_(nullptr), length_(0) {
  if (text != nullptr) length_ = length == 0xFFFFFFFFu ? static_cast<uint32_t>(strlen(text)) : length;
}

string::string(const wchar_t* text, uint32_t length)
    : own_u8_(nullptr), own_w_(nullptr), u8_(nullptr), w_(text), length_(0) {
  if (text != nullptr) length_ = length == 0xFFFFFFFFu ? static_cast<uint32_t>(wcslen(text)) : length;
}

string::string(const string& other)
    : own_u8_(nullptr), own_w_(nullptr), u8_(nullptr), w_(nullptr), length_(other.length_) {
  // Only the view the source was built over; its conversions stay its own.
  if (other.BuiltNarrow())
    u8_ = other.u8_;
  else if (other.w_ != nullptr && other.w_ != other.own_w_)
    w_ = other.w_;
}

string::string(string&& other) noexcept
    : own_u8_(other.own_u8_), own_w_(other.own_w_), u8_(other.u8_), w_(other.w_), length_(other.length_) {
  // The source keeps the views it was built over; views of the conversions
  // that move here are dropped there.
  if (other.u8_ == other.own_u8_) other.u8_ = nullptr;
  if (other.w_ == other.own_w_) other.w_ = nullptr;
  other.own_u8_ = nullptr;
  other.own_w_ = nullptr;
}

string& string::operator=(const string& other) {
  if (&other == this) return *this;
  string copy(other);
  return *this = std::move(copy);
}

string& string::operator=(string&& other) noexcept {
  if (&other == this) return *this;
  delete[] own_u8_;
  delete[] own_w_;
  own_u8_ = other.own_u8_;
  own_w_ = other.own_w_;
  u8_ = other.u8_;
  w_ = other.w_;
  length_ = other.length_;
  if (other.u8_ == other.own_u8_) other.u8_ = nullptr;
  if (other.w_ == other.own_w_) other.w_ = nullptr;
  other.own_u8_ = nullptr;
  other.own_w_ = nullptr;
  return *this;
}

string::~string() {
  delete[] own_u8_;
  delete[] own_w_;
}

void string::clear() {
  delete[] own_u8_;
  delete[] own_w_;
  own_u8_ = nullptr;
  own_w_ = nullptr;
  u8_ = nullptr;
  w_ = nullptr;
  length_ = 0;
}

const char* string::u8str() const {
  if (u8_ != nullptr) return u8_;
  if (w_ == nullptr) return nullptr;
  char* conv = internal::WideToUtf8(w_);
  if (conv == nullptr) return nullptr;
  own_u8_ = conv;
  u8_ = conv;
  return conv;
}

const wchar_t* string::wstr() const {
  if (w_ != nullptr) return w_;
  if (u8_ == nullptr) return nullptr;
  wchar_t* conv = internal::Utf8ToWide(u8_);
  if (conv == nullptr) return nullptr;
  own_w_ = conv;
  w_ = conv;
  return conv;
}

int string::compare(const string& other) const {
  bool a_null = is_null(), b_null = other.is_null();
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  if (u8_ != nullptr && other.u8_ != nullptr) return strcmp(u8_, other.u8_);
  if (w_ != nullptr && other.w_ != nullptr) return wcscmp(w_, other.w_);
  // Mixed forms: both in UTF-8, which orders by code point like the object
  // index. A text that cannot be converted sorts before every other.
  const char* a = u8str();
  const char* b = other.u8str();
  if (a == nullptr || b == nullptr) return (a == nullptr) == (b == nullptr) ? 0 : (a == nullptr ? -1 : 1);
  return strcmp(a, b);
}

}  // namespace tavrinjson
