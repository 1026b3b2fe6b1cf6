// Growable byte buffer with a read position, and typed records carried in one.
//
// CBuffer owns one malloc block. Consumed bytes are not moved when they are
// read; the next operation that adds bytes moves the unread bytes to the front
// ("compaction"). Growth takes the larger of the need and 1.5 x the capacity,
// rounded up to whole 4096-byte pages. No member throws: failures are results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class CBuffer {
 public:
  CBuffer();
  // Takes over a malloc'ed block of n bytes as the content.
  CBuffer(char* block, size_t n);
  virtual ~CBuffer();

  CBuffer(const CBuffer&) = delete;
  // Transfer: frees this buffer's block and takes the other's; the other is
  // left empty.
  CBuffer& operator=(CBuffer& other);

  // Memory operations; subclasses may replace them (growth goes through Realloc).
  virtual void* Realloc(void* block, size_t size);
  virtual void* Malloc(size_t size);
  virtual void Free(void* block);

  // Forgets the allocation without freeing it.
  void Reset();
  // Compacts and shrinks the block to the length, then hands it to the caller
  // (free() it). Null for an empty buffer. *n (when given) gets the length.
  char* Detach(size_t* n);
  // Moves the data to the start and shrinks the block to the length.
  bool ReleaseExtra();

  // Appends n bytes; returns the offset of the new bytes from the read
  // position, or (size_t)-1 on overflow or out of memory.
  size_t AddToBuffer(const void* src, size_t n) {
    // Common case: nothing consumed and room enough.
    if (m_data == m_start && n != 0 && n <= m_capacity - m_length) {
      size_t at = m_length;
      memcpy(m_data + at, src, n);
      m_length += n;
      return at;
    }
    return AddToBufferSlow(src, n);
  }
  // Room for n more bytes, returned for the caller to fill; commit with
  // ReleaseBuffer. Null on failure. n 0 returns the read position.
  char* LockBufferForAdd(size_t n);
  bool ReleaseBuffer(size_t n);

  // One growing C string: a trailing NUL is dropped before the text and its
  // NUL are appended. Returns the offset at which the text begins.
  size_t AppendStringToBuffer(const char* text);
  // The same for UTF-16 text (two-byte NUL).
  size_t AppendWStringToBuffer(const char16_t* text);
  // The locale's text converted to UTF-16, then as above.
  size_t AppendWStringToBuffer(const char* text);
  // As the two above without the drop; return the length before the append.
  size_t AddWStringToBuffer(const char16_t* text);
  size_t AddWStringToBuffer(const char* text);
  // Appends n bytes of text, then a NUL unless text[n - 1] is one.
  size_t AppendTStringToBuffer(const char* text, size_t n);

  // Writes n bytes at offset from the read position, lengthening (zero-filling
  // a gap) when needed.
  bool InsertToBuffer(const void* src, size_t n, size_t offset);
  // Makes the capacity at least size (a total).
  bool Reserve(size_t size);

  // Attribute records {u32 id, u32 length, value}, little-endian, packed.
  bool AddRawAttribute(unsigned id, const void* value, size_t n);
  bool AddRawAttributeDWORD(unsigned id, unsigned value);
  bool AddRawAttributeULONGLONG(unsigned id, unsigned long long value);
  bool AddRawAttributePTR(unsigned id, const void* pointer);
  bool AddRawAttributeStringW(unsigned id, const char16_t* text);
  bool AddRawAttributeStringA(unsigned id, const char* text);

  // Takes min(*n, length) bytes from the read position (copied to dst when
  // given); false when the buffer is empty.
  bool ReadFromBuffer(void* dst, size_t* n);
  bool DeleteFromBuffer(size_t offset, size_t n);
  void Empty() { m_length = 0; }
  // Copy from the start of the allocation.
  bool CopyTo(void* dst, size_t size) const;
  bool CopyTo(void* dst, size_t size, size_t n) const;
  // False when one of the NUL-separated strings equals name (ASCII case ignored).
  bool IsUniqueString(const char* name) const;

  char* GetBuffer() const { return m_data; }
  char* GetStart() const { return m_start; }
  size_t GetLength() const { return m_length; }
  size_t GetCapacity() const { return m_capacity; }
  bool IsEmpty() const { return m_length == 0; }

 protected:
  size_t AddToBufferSlow(const void* src, size_t n);
  // Moves the unread bytes to the start of the allocation.
  void Compact();
  // Makes the capacity at least need; false (buffer unchanged) on failure.
  bool Grow(size_t need);
  // Compacts and makes room for n more bytes.
  bool PrepareAdd(size_t n);
  // Drops a trailing NUL of `unit` bytes (string appends).
  void DropTrailingNul(size_t unit);

  char* m_start;
  char* m_data;
  size_t m_capacity;
  size_t m_length;
};

// Reports a missing record and stops (a violated internal contract).
[[noreturn]] void qir_param_struct_missing(const char* file, int line);

// A CBuffer that begins with one fixed record T, followed by the record's
// variable-length strings and data; T's fields refer to them by offsets from
// the start of T (the results of the AddToBuffer calls that stored them).
template <typename T>
class CParamStructHelper : public CBuffer {
 public:
  CParamStructHelper() {
    char zero[sizeof(T)] = {};
    AddToBuffer(zero, sizeof(T));
  }
  T* operator->() { return Get(); }
  const T* operator->() const { return Get(); }
  T* Get() const {
    if (m_length == 0 || m_length < sizeof(T) || m_data == nullptr)
      qir_param_struct_missing("ParamStructHelper", 35);
    return reinterpret_cast<T*>(m_data);
  }
};
