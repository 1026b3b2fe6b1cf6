// CBuffer: growth, compaction, appends, detaching, and the typed records
// carried in the buffer.
#include "platform/containers/cbuffer.h"

#include "platform/qir_error.h"
#include "platform/text/tutils.h"

#include <cstdint>
#include <cstring>

namespace {

// Manages one heap block whose live bytes are the m_length bytes from m_data, while m_start stays
// the address to reallocate and free. Reading advances m_data and leaves a gap at the front;
// appends go through PrepareAdd, which closes the gap and then grows the block. AddToBufferSlow
// returns the offset of the new bytes from m_data, or size_t -1 on failure. The string and record
// writers are built on these appends.
const size_t kPage = 4096;

void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

CBuffer::CBuffer() : m_start(nullptr), m_data(nullptr), m_capacity(0), m_length(0) {}

CBuffer::CBuffer(char* block, size_t n) : m_start(block), m_data(block), m_capacity(n), m_length(n) {
  if (block == nullptr) m_capacity = m_length = 0;
}

CBuffer::~CBuffer() {
  if (m_start != nullptr) free(m_start);
}

// Moves rather than copies: the block passes to this object and other is reset, so that only one
// of them frees it.
CBuffer& CBuffer::operator=(CBuffer& other) {
  if (&other == this) return *this;
  if (m_start != nullptr) Free(m_start);
  m_start = other.m_start;
  m_data = other.m_data;
  m_capacity = other.m_capacity;
  m_length = other.m_length;
  other.Reset();
  return *this;
}

void* CBuffer::Realloc(void* block, size_t size) { return realloc(block, size); }
void* CBuffer::Malloc(size_t size) { return malloc(size); }
void CBuffer::Free(void* block) { free(block); }

void CBuffer::Reset() {
  m_start = m_data = nullptr;
  m_capacity = m_length = 0;
}

void CBuffer::Compact() {
  if (m_data != m_start) {
    if (m_length != 0) memmove(m_start, m_data, m_length);
    m_data = m_start;
  }
}

// Requires m_data == m_start, because both are set to the new block and realloc keeps the bytes at
// their distance from m_start. Capacity grows by half, or to need if larger, then up to whole
// pages: from 4096 with need 5000, 6144 becomes 8192. On failure the old block stays in use.
bool CBuffer::Grow(size_t need) {
  if (need <= m_capacity) return true;
  size_t cap = m_capacity + m_capacity / 2;
  if (cap < need) cap = need;
  size_t rounded = cap;
  if (cap % kPage != 0) rounded = cap + (kPage - cap % kPage);
  if (rounded < need) rounded = need;  // the rounding overflowed
  void* block = Realloc(m_start, rounded);
  if (block == nullptr) return false;
  m_start = m_data = static_cast<char*>(block);
  m_capacity = rounded;
  return true;
}

bool CBuffer::PrepareAdd(size_t n) {
  Compact();
  if (n > SIZE_MAX - m_length) return false;
  return Grow(m_length + n);
}

// Removes at most one terminator, of 1 byte for char or 2 for UTF-16, so that appended text joins
// the string before it.
void CBuffer::DropTrailingNul(size_t unit) {
  if (m_length < unit || m_start == nullptr) return;
  // The byte is looked up from the start of the allocation (which is the
  // start of the data once compacted).
  Compact();
  if (m_start[m_length - unit] == 0 && (unit == 1 || m_start[m_length - 1] == 0)) m_length -= unit;
}

// The caller takes over the block and must free it. Compacting first makes the returned address
// the start of both data and allocation; an empty buffer gives null and length 0.
char* CBuffer::Detach(size_t* n) {
  ReleaseExtra();
  char* block = m_start;
  if (n != nullptr) *n = m_length;
  m_start = nullptr;
  m_capacity = 0;
  m_length = 0;
  return block;
}

bool CBuffer::ReleaseExtra() {
  Compact();
  if (m_length == 0) {
    if (m_start != nullptr) Free(m_start);
    m_start = m_data = nullptr;
    m_capacity = 0;
    return true;
  }
  if (m_capacity == m_length) return true;
  void* block = Realloc(m_start, m_length);
  // A shrinking reallocation that fails leaves the old block valid: keep it.
  if (block == nullptr) return true;
  m_start = m_data = static_cast<char*>(block);
  m_capacity = m_length;
  return true;
}

// src must lie outside this buffer, because PrepareAdd may move the bytes before the memcpy.
size_t CBuffer::AddToBufferSlow(const void* src, size_t n) {
  if (n == 0) return m_length;
  if (!PrepareAdd(n)) return static_cast<size_t>(-1);
  size_t at = m_length;
  if ((m_data - m_start) + at + n > m_capacity) return static_cast<size_t>(-1);
  memcpy(m_data + at, src, n);
  m_length += n;
  return at;
}

// First half of a direct write: the caller fills up to n bytes at the returned address, then
// ReleaseBuffer adds them to m_length.
char* CBuffer::LockBufferForAdd(size_t n) {
  if (n == 0) return m_data;
  if (!PrepareAdd(n)) return nullptr;
  return m_data + m_length;
}

bool CBuffer::ReleaseBuffer(size_t n) {
  if (m_start == nullptr) return n == 0;
  // Bytes already read still occupy the front of the block, so they count as used.
  size_t used = static_cast<size_t>(m_data - m_start) + m_length;
  if (n > m_capacity - used) return false;
  m_length += n;
  return true;
}

size_t CBuffer::AppendStringToBuffer(const char* text) {
  // With "ab" and its NUL stored, adding "cd" cuts the length from 3 to 2, writes 3 bytes there
  // and returns 2.
  DropTrailingNul(1);
  size_t at = m_length;
  if (AddToBuffer(text, strlen(text) + 1) == static_cast<size_t>(-1)) return static_cast<size_t>(-1);
  return at;
}

size_t CBuffer::AppendWStringToBuffer(const char16_t* text) {
  DropTrailingNul(2);
  return AddWStringToBuffer(text);
}

size_t CBuffer::AddWStringToBuffer(const char16_t* text) {
  size_t units = wcslen(text);
  return AddToBuffer(text, 2 * units + 2);
}

size_t CBuffer::AppendTStringToBuffer(const char* text, size_t n) {
  DropTrailingNul(1);
  if (n == 0) return m_length;
  if (text[n - 1] == 0) return AddToBuffer(text, n);
  if (n == SIZE_MAX || !Reserve(n + 1)) return static_cast<size_t>(-1);
  if (!PrepareAdd(n + 1)) return static_cast<size_t>(-1);
  if (AddToBuffer(text, n) == static_cast<size_t>(-1)) return static_cast<size_t>(-1);
  char nul = 0;
  return AddToBuffer(&nul, 1);
}

// Overwrites from offset on and shifts nothing. A range that ends past the data first extends it
// with zeros: length 4, offset 6 and n 2 give length 8, with bytes 4 and 5 zero.
bool CBuffer::InsertToBuffer(const void* src, size_t n, size_t offset) {
  if (offset > SIZE_MAX - n) return false;
  size_t end = offset + n;
  Compact();
  if (end > m_length) {
    if (!Grow(end)) return false;
    memset(m_data + m_length, 0, end - m_length);
    m_length = end;
  }
  if (n != 0) memcpy(m_data + offset, src, n);
  return true;
}

bool CBuffer::Reserve(size_t size) {
  Compact();
  return Grow(size);
}

// A record is the id and the value length, each as a little-endian 32-bit number, then the value
// without padding. A DWORD value of 258 is stored as length 4 and the bytes 02 01 00 00.
bool CBuffer::AddRawAttribute(unsigned id, const void* value, size_t n) {
  unsigned char header[8];
  uint32_t len = static_cast<uint32_t>(n);
  PutLE32(header, id);
  PutLE32(header + 4, len);
  if (AddToBuffer(header, 8) == static_cast<size_t>(-1)) return false;
  if (len == 0) return true;
  return AddToBuffer(value, len) != static_cast<size_t>(-1);
}

bool CBuffer::AddRawAttributeDWORD(unsigned id, unsigned value) {
  unsigned char v[4];
  PutLE32(v, value);
  return AddRawAttribute(id, v, 4);
}

bool CBuffer::AddRawAttributeULONGLONG(unsigned id, unsigned long long value) {
  unsigned char v[8];
  PutLE32(v, static_cast<uint32_t>(value));
  PutLE32(v + 4, static_cast<uint32_t>(value >> 32));
  return AddRawAttribute(id, v, 8);
}

bool CBuffer::AddRawAttributePTR(unsigned id, const void* pointer) {
  return AddRawAttributeULONGLONG(id, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

bool CBuffer::AddRawAttributeStringW(unsigned id, const char16_t* text) {
  return AddRawAttribute(id, text, 2 * wcslen(text) + 2);
}

// Takes up to *n bytes from the front and sets *n to the count taken; a null dst discards them.
// With 10 bytes and *n of 4, m_data advances by 4 and 6 remain.
bool CBuffer::ReadFromBuffer(void* dst, size_t* n) {
  if (m_length == 0) return false;
  size_t count = *n < m_length ? *n : m_length;
  if (dst != nullptr && count != 0) memcpy(dst, m_data, count);
  m_data += count;
  m_length -= count;
  *n = count;
  return true;
}

bool CBuffer::DeleteFromBuffer(size_t offset, size_t n) {
  // Comparing n with m_length - offset avoids an overflow in offset + n.
  if (offset > m_length || n > m_length - offset) return false;
  if (n == 0) return true;
  memmove(m_data + offset, m_data + offset + n, m_length - offset - n);
  m_length -= n;
  return true;
}

bool CBuffer::CopyTo(void* dst, size_t size) const {
  if (dst == nullptr || m_length > size) return false;
  if (m_length != 0) memcpy(dst, m_start, m_length);
  return true;
}

bool CBuffer::CopyTo(void* dst, size_t size, size_t n) const {
  if (dst == nullptr || n > size || n > m_length) return false;
  if (n != 0) memcpy(dst, m_start, n);
  return true;
}

// Stops the process on a record that is not there (an internal contract).
void qir_param_struct_missing(const char* file, int line) { qir_report_and_abort(file, line); }
