// CBuffer members that convert the locale's text to UTF-16.
#include <cstring>
#include <string>

#include "platform/containers/cbuffer.h"
#include "platform/text/tstringutils.h"
#include "platform/text/tutils.h"

namespace {

// Converts text into a temporary UTF-16 block from the buffer's Malloc;
// *units gets the units written (without the terminator). Null on failure.
char16_t* ToUtf16(CBuffer& b, const char* text, size_t* units) {
  size_t n = strlen(text);
  if (n > (SIZE_MAX - 2) / 2) return nullptr;
  char16_t* tmp = static_cast<char16_t*>(b.Malloc(2 * n + 2));
  if (tmp == nullptr) return nullptr;
  int64_t r = MakeUnicodeStringFromAnsi(text, tmp, n + 1);
  if (r < 0) r = 0;
  tmp[r] = 0;
  *units = static_cast<size_t>(r);
  return tmp;
}

}  // namespace

size_t CBuffer::AppendWStringToBuffer(const char* text) {
  DropTrailingNul(2);
  size_t at = m_length;
  if (AddWStringToBuffer(text) == static_cast<size_t>(-1)) return static_cast<size_t>(-1);
  return at;
}

size_t CBuffer::AddWStringToBuffer(const char* text) {
  size_t units = 0;
  char16_t* tmp = ToUtf16(*this, text, &units);
  if (tmp == nullptr) return static_cast<size_t>(-1);
  size_t at = AddToBuffer(tmp, 2 * units + 2);
  Free(tmp);
  return at;
}

bool CBuffer::AddRawAttributeStringA(unsigned id, const char* text) {
  size_t units = 0;
  char16_t* tmp = ToUtf16(*this, text, &units);
  if (tmp == nullptr) return false;
  bool ok = AddRawAttribute(id, tmp, 2 * units + 2);
  Free(tmp);
  return ok;
}

bool CBuffer::IsUniqueString(const char* name) const {
  if (name == nullptr || m_start == nullptr) return true;
  const char* p = m_start;
  const char* end = m_start + m_length;
  while (p < end) {
    const char* nul = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
    if (nul == nullptr) {
      // An unterminated last string: compare a terminated copy of it.
      std::string last(p, static_cast<size_t>(end - p));
      return ascii_strcasecmp(last.c_str(), name) != 0;
    }
    if (ascii_strcasecmp(p, name) == 0) return false;
    p = nul + 1;
  }
  return true;
}
