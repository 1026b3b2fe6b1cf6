// Bounded copy and append functions for narrow, wide and 16-bit text.
#include <string.h>
#include <wchar.h>

#include "platform/text/tutils.h"
#include "text/text_len.h"

namespace {

using qir::detail::LenBounded;

// n counts characters, so it is multiplied by the character width here. The ranges may share
// memory only when may_overlap is set, since memcpy does not allow overlap.
template <typename C>
void Move(C* dst, const C* src, uint64_t n, bool may_overlap) {
  if (n == 0) return;
  if (may_overlap)
    memmove(dst, src, n * sizeof(C));
  else
    memcpy(dst, src, n * sizeof(C));
}

// Copies src into dst, cut to size - 1 characters and terminated.
template <typename C>
C* CopyBounded(C* dst, uint64_t size, const C* src, bool may_overlap) {
  // A zero size must leave before the subtraction below, because size - 1 would wrap to the
  // largest value.
  if (size == 0 || dst == nullptr) return dst;
  if (src == nullptr) {
    dst[0] = 0;
    return dst;
  }
  // With size 4 and "abcdef", n is 3 and the terminator goes to dst[3]. The length is taken before
  // the move, so an overlapping move that changes src cannot alter it.
  uint64_t n = LenBounded(src, size - 1);
  Move(dst, src, n, may_overlap);
  dst[n] = 0;
  return dst;
}

// Appends src to dst within size characters. dst is taken as full when no
// terminator lies within the size, so the length scan never leaves the buffer.
template <typename C>
C* AppendBounded(C* dst, uint64_t size, const C* src, bool may_overlap) {
  if (size == 0 || dst == nullptr || src == nullptr) return dst;
  uint64_t len = LenBounded(dst, size);
  // Covers a dst with no terminator (len equals size) and one with room for its terminator alone.
  // Both stay unchanged.
  if (len + 1 >= size) return dst;
  // One character is held back for the terminator: size 8 holding "abcde" leaves room for 2.
  uint64_t room = size - len - 1;
  uint64_t n = LenBounded(src, room);
  Move(dst + len, src, n, may_overlap);
  dst[len + n] = 0;
  return dst;
}

// Copies at most count characters and terminates the result in every case, unlike strncpy, and
// without padding the rest with zeros.
template <typename C>
C* CopyCounted(C* dst, uint64_t size, const C* src, uint64_t count) {
  if (size == 0 || dst == nullptr) return dst;
  // Keeps n at size - 1 or less, so dst[n] is inside the buffer. A count equal to size also gives
  // size - 1.
  uint64_t n = count < size ? count : size - 1;
  uint64_t k = src ? LenBounded(src, n) : 0;
  Move(dst, src, k, false);
  dst[k] = 0;
  // A short source gets a second zero at the limit: size 8, count 5 and "ab" set dst[2] and
  // dst[5], while dst[3] and dst[4] keep their old contents.
  dst[n] = 0;
  return dst;
}

template <typename C>
C* AppendCounted(C* dst, uint64_t size, const C* src, uint64_t count) {
  if (count == 0 || size == 0 || dst == nullptr || src == nullptr) return dst;
  uint64_t len = LenBounded(dst, size);
  if (len + 1 >= size) return dst;
  // Comparing with size - len avoids a sum that could overflow. For size 10 and len 4, a count of
  // 5 stays 5 and a count of 6 or more also becomes 5.
  uint64_t n = count < size - len ? count : size - len - 1;
  uint64_t k = LenBounded(src, n);
  Move(dst + len, src, k, false);
  dst[len + k] = 0;
  dst[len + n] = 0;
  return dst;
}

// Copies src to dst inside [start, start + size). A dst outside that buffer
// leaves no room, so nothing is written.
template <typename C>
C* CopyInBuffer(const C* start, uint64_t size, C* dst, const C* src) {
  // A null src leaves dst as it was, whereas CopyBounded would empty it.
  if (dst == nullptr || start == nullptr || src == nullptr) return dst;
  if (dst < start || static_cast<uint64_t>(dst - start) >= size) return dst;
  // The text is written at dst itself, with no search for the end of earlier text. For size 16 and
  // dst at start + 10, room is 6: five characters and the terminator.
  uint64_t room = size - static_cast<uint64_t>(dst - start);
  return CopyBounded(dst, room, src, false);
}

}  // namespace

char* strcpy_m(char* dst, uint64_t size, const char* src) { return CopyBounded(dst, size, src, false); }
wchar_t* wcscpy_m(wchar_t* dst, uint64_t size, const wchar_t* src) {
  return CopyBounded(dst, size, src, false);
}
char16_t* wcscpy_m(char16_t* dst, uint64_t size, const char16_t* src) {
  return CopyBounded(dst, size, src, false);
}
char* strcpymax(char* dst, const char* src, uint64_t size) { return CopyBounded(dst, size, src, false); }
wchar_t* wcscpymax(wchar_t* dst, const wchar_t* src, uint64_t size) {
  return CopyBounded(dst, size, src, false);
}
char* qir_strcpymax(char* dst, const char* src, uint64_t size) { return CopyBounded(dst, size, src, true); }

char* strcat_m(char* dst, uint64_t size, const char* src) { return AppendBounded(dst, size, src, false); }
wchar_t* wcscat_m(wchar_t* dst, uint64_t size, const wchar_t* src) {
  return AppendBounded(dst, size, src, false);
}
char16_t* wcscat_m(char16_t* dst, uint64_t size, const char16_t* src) {
  return AppendBounded(dst, size, src, false);
}
char* strcatmax(char* dst, const char* src, uint64_t size) { return AppendBounded(dst, size, src, false); }
wchar_t* wcscatmax(wchar_t* dst, const wchar_t* src, uint64_t size) {
  return AppendBounded(dst, size, src, false);
}
// src may lie inside dst: its length is fixed before the move overwrites dst's old terminator.
char* qir_strcatmax(char* dst, const char* src, uint64_t size) { return AppendBounded(dst, size, src, true); }

char* strncpy_m(char* dst, uint64_t size, const char* src, uint64_t count) {
  return CopyCounted(dst, size, src, count);
}
wchar_t* wcsncpy_m(wchar_t* dst, uint64_t size, const wchar_t* src, uint64_t count) {
  return CopyCounted(dst, size, src, count);
}
char* strncat_m(char* dst, uint64_t size, const char* src, uint64_t count) {
  return AppendCounted(dst, size, src, count);
}
wchar_t* wcsncat_m(wchar_t* dst, uint64_t size, const wchar_t* src, uint64_t count) {
  return AppendCounted(dst, size, src, count);
}

char* strcatspec_m(const char* buffer_start, uint64_t buffer_size, char* dst, const char* src) {
  return CopyInBuffer(buffer_start, buffer_size, dst, src);
}
wchar_t* wcscatspec_m(const wchar_t* buffer_start, uint64_t buffer_size, wchar_t* dst, const wchar_t* src) {
  return CopyInBuffer(buffer_start, buffer_size, dst, src);
}

size_t wcslen(const char16_t* s) { return s == nullptr ? 0 : qir::detail::Len(s); }

int wcscmp(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (;; ++i) {
    // Orders by unsigned 16-bit units, not by code points, so a surrogate pair sorts below 0xE000.
    // A text that ends first is the smaller one, as its zero is below any other unit.
    if (a[i] != b[i]) return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
    if (a[i] == 0) return 0;
  }
}
