#include "platform/containers/cbuffer.h"

#include "platform/qir_error.h"
#include "platform/text/tutils.h"

#include <cstdint>
#include <cstring>

namespace {

const size_t kPage = 4096;

void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

CBuffer::CBuffer() : start_(nullptr), data_(nullptr), capacity_(0), length_(0) {}

CBuffer::CBuffer(char* block, size_t n) : start_(block), data_(block), capacity_(n), length_(n) {
  if (block == nullptr) capacity_ = length_ = 0;
}

CBuffer::~CBuffer() {
  if (start_ != nullptr) free(start_);
}

CBuffer& CBuffer::operator=(CBuffer& other) {
  if (&other == this) return *this;
  if (start_ != nullptr) Free(start_);
  start_ = other.start_;
  data_ = other.data_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  other.Reset();
  return *this;
}

void* CBuffer::Realloc(void* block, size_t size) { return realloc(block, size); }
void* CBuffer::Malloc(size_t size) { return malloc(size); }
void CBuffer::Free(void* block) { free(block); }

void CBuffer::Reset() {
  start_ = data_ = nullptr;
  capacity_ = length_ = 0;
}

void CBuffer::Compact() {
  if (data_ != start_) {
    if (length_ != 0) memmove(start_, data_, length_);
    data_ = start_;
  }
}

bool CBuffer::Grow(size_t need) {
  if (need <= capacity_) return true;
  size_t cap = capacity_ + capacity_ / 2;
  if (cap < need) cap = need;
  size_t rounded = cap;
  if (cap % kPage != 0) rounded = cap + (kPage - cap % kPage);
  if (rounded < need) rounded = need;  // the rounding overflowed
  void* block = Realloc(start_, rounded);
  if (block == nullptr) return false;
  start_ = data_ = static_cast<char*>(block);
  capacity_ = rounded;
  return true;
}

bool CBuffer::PrepareAdd(size_t n) {
  Compact();
  if (n > SIZE_MAX - length_) return false;
  return Grow(length_ + n);
}

void CBuffer::DropTrailingNul(size_t unit) {
  if (length_ < unit || start_ == nullptr) return;
  // The byte is looked up from the start of the allocation (which is the
  // start of the data once compacted).
  Compact();
  if (start_[length_ - unit] == 0 && (unit == 1 || start_[length_ - 1] == 0)) length_ -= unit;
}

char* CBuffer::Detach(size_t* n) {
  ReleaseExtra();
  char* block = start_;
  if (n != nullptr) *n = length_;
  start_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return block;
}

bool CBuffer::ReleaseExtra() {
  Compact();
  if (length_ == 0) {
    if (start_ != nullptr) Free(start_);
    start_ = data_ = nullptr;
    capacity_ = 0;
    return true;
  }
  if (capacity_ == length_) return true;
  void* block = Realloc(start_, length_);
  // A shrinking reallocation that fails leaves the old block valid: keep it.
  if (block == nullptr) return true;
  start_ = data_ = static_cast<char*>(block);
  capacity_ = length_;
  return true;
}

size_t CBuffer::AddToBufferSlow(const void* src, size_t n) {
  if (n == 0) return length_;
  if (!PrepareAdd(n)) return static_cast<size_t>(-1);
  size_t at = length_;
  if ((data_ - start_) + at + n > capacity_) return static_cast<size_t>(-1);
  memcpy(data_ + at, src, n);
  length_ += n;
  return at;
}

char* CBuffer::LockBufferForAdd(size_t n) {
  if (n == 0) return data_;
  if (!PrepareAdd(n)) return nullptr;
  return data_ + length_;
}

bool CBuffer::ReleaseBuffer(size_t n) {
  if (start_ == nullptr) return n == 0;
  size_t used = static_cast<size_t>(data_ - start_) + length_;
  if (n > capacity_ - used) return false;
  length_ += n;
  return true;
}

size_t CBuffer::AppendStringToBuffer(const char* text) {
  DropTrailingNul(1);
  size_t at = length_;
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
  if (n == 0) return length_;
  if (text[n - 1] == 0) return AddToBuffer(text, n);
  if (n == SIZE_MAX || !Reserve(n + 1)) return static_cast<size_t>(-1);
  if (!PrepareAdd(n + 1)) return static_cast<size_t>(-1);
  if (AddToBuffer(text, n) == static_cast<size_t>(-1)) return static_cast<size_t>(-1);
  char nul = 0;
  return AddToBuffer(&nul, 1);
}

bool CBuffer::InsertToBuffer(const void* src, size_t n, size_t offset) {
  if (offset > SIZE_MAX - n) return false;
  size_t end = offset + n;
  Compact();
  if (end > length_) {
    if (!Grow(end)) return false;
    memset(data_ + length_, 0, end - length_);
    length_ = end;
  }
  if (n != 0) memcpy(data_ + offset, src, n);
  return true;
}

bool CBuffer::Reserve(size_t size) {
  Compact();
  return Grow(size);
}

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

bool CBuffer::ReadFromBuffer(void* dst, size_t* n) {
  if (length_ == 0) return false;
  size_t count = *n < length_ ? *n : length_;
  if (dst != nullptr && count != 0) memcpy(dst, data_, count);
  data_ += count;
  length_ -= count;
  *n = count;
  return true;
}

bool CBuffer::DeleteFromBuffer(size_t offset, size_t n) {
  if (offset > length_ || n > length_ - offset) return false;
  if (n == 0) return true;
  memmove(data_ + offset, data_ + offset + n, length_ - offset - n);
  length_ -= n;
  return true;
}

bool CBuffer::CopyTo(void* dst, size_t size) const {
  if (dst == nullptr || length_ > size) return false;
  if (length_ != 0) memcpy(dst, start_, length_);
  return true;
}

bool CBuffer::CopyTo(void* dst, size_t size, size_t n) const {
  if (dst == nullptr || n > size || n > length_) return false;
  if (n != 0) memcpy(dst, start_, n);
  return true;
}

// Stops the process on a record that is not there (an internal contract).
void qir_param_struct_missing(const char* file, int line) { qir_report_and_abort(file, line); }
