// tavrinjson::string: narrow or wide text view with cached conversions.
#include <cstring>
#include <cwchar>
#include <new>

#include "json_internal.h"
#include "platform/json/json.h"
#include "platform/text/tstringutils.h"

namespace tavrinjson {

namespace detail {

locale_t CLocale() { return tutils_c_locale(); }

// The first call asks only for the size. No room is added to it here, so it has to cover the
// terminator that strcmp and strlen later rely on. Zero from either call and a failed allocation
// all come back as nullptr; otherwise the caller owns the array and frees it with delete[].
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

}  // namespace detail

string::string() : m_ownU8(nullptr), m_ownW(nullptr), m_u8(nullptr), m_w(nullptr), m_length(0) {}

// Borrows the text without copying it, so the caller's buffer must outlive this object and its
// copies. A length of 0xFFFFFFFF means measure to the terminator, and null text leaves a null
// string of length 0.
string::string(const char* text, uint32_t length)
    : m_ownU8(nullptr), m_ownW(nullptr), m_u8(text), m_w(nullptr), m_length(0) {
  if (text != nullptr) m_length = length == 0xFFFFFFFFu ? static_cast<uint32_t>(strlen(text)) : length;
}

string::string(const wchar_t* text, uint32_t length)
    : m_ownU8(nullptr), m_ownW(nullptr), m_u8(nullptr), m_w(text), m_length(0) {
  if (text != nullptr) m_length = length == 0xFFFFFFFFu ? static_cast<uint32_t>(wcslen(text)) : length;
}

string::string(const string& other)
    : m_ownU8(nullptr), m_ownW(nullptr), m_u8(nullptr), m_w(nullptr), m_length(other.m_length) {
  // Only the view the source was built over; its conversions stay its own.
  if (other.BuiltNarrow())
    m_u8 = other.m_u8;
  else if (other.m_w != nullptr && other.m_w != other.m_ownW)
    m_w = other.m_w;
}

string::string(string&& other) noexcept
    : m_ownU8(other.m_ownU8),
      m_ownW(other.m_ownW),
      m_u8(other.m_u8),
      m_w(other.m_w),
      m_length(other.m_length) {
  // The source keeps the views it was built over; views of the conversions
  // that move here are dropped there.
  if (other.m_u8 == other.m_ownU8) other.m_u8 = nullptr;
  // Must run before the owned pointers are cleared below; afterwards the comparison could no
  // longer tell a cached conversion from a borrowed text, and the source would keep viewing a
  // buffer it no longer owns.
  if (other.m_w == other.m_ownW) other.m_w = nullptr;
  other.m_ownU8 = nullptr;
  other.m_ownW = nullptr;
}

string& string::operator=(const string& other) {
  if (&other == this) return *this;
  // The copy carries only the borrowed view, so the move below frees this object's old conversions
  // and takes over none of the source's.
  string copy(other);
  return *this = std::move(copy);
}

string& string::operator=(string&& other) noexcept {
  if (&other == this) return *this;
  delete[] m_ownU8;
  delete[] m_ownW;
  m_ownU8 = other.m_ownU8;
  m_ownW = other.m_ownW;
  m_u8 = other.m_u8;
  m_w = other.m_w;
  m_length = other.m_length;
  if (other.m_u8 == other.m_ownU8) other.m_u8 = nullptr;
  if (other.m_w == other.m_ownW) other.m_w = nullptr;
  other.m_ownU8 = nullptr;
  other.m_ownW = nullptr;
  return *this;
}

string::~string() {
  delete[] m_ownU8;
  delete[] m_ownW;
}

void string::clear() {
  delete[] m_ownU8;
  delete[] m_ownW;
  m_ownU8 = nullptr;
  m_ownW = nullptr;
  m_u8 = nullptr;
  m_w = nullptr;
  m_length = 0;
}

// Converts on first use and caches the result in the object, so even this const call may write
// members. The pointer lasts until the string is cleared, assigned to or destroyed. m_length keeps
// counting units of the original form: a wide "é" stays 1 although its UTF-8 form takes two bytes.
const char* string::u8str() const {
  if (m_u8 != nullptr) return m_u8;
  if (m_w == nullptr) return nullptr;
  char* conv = detail::WideToUtf8(m_w);
  if (conv == nullptr) return nullptr;
  m_ownU8 = conv;
  m_u8 = conv;
  return conv;
}

const wchar_t* string::wstr() const {
  if (m_w != nullptr) return m_w;
  if (m_u8 == nullptr) return nullptr;
  wchar_t* conv = detail::Utf8ToWide(m_u8);
  if (conv == nullptr) return nullptr;
  m_ownW = conv;
  m_w = conv;
  return conv;
}

int string::compare(const string& other) const {
  bool a_null = is_null(), b_null = other.is_null();
  // Two null strings are equal, and a null one sorts before any text, even an empty one.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  if (m_u8 != nullptr && other.m_u8 != nullptr) return strcmp(m_u8, other.m_u8);
  if (m_w != nullptr && other.m_w != nullptr) return wcscmp(m_w, other.m_w);
  // Mixed forms: both in UTF-8, which orders by code point like the object
  // index. A text that cannot be converted sorts before every other.
  const char* a = u8str();
  const char* b = other.u8str();
  if (a == nullptr || b == nullptr) return (a == nullptr) == (b == nullptr) ? 0 : (a == nullptr ? -1 : 1);
  // For example, wide "é" against narrow "z" compares byte C3 with 7A, so "é" sorts after.
  return strcmp(a, b);
}

}  // namespace tavrinjson
