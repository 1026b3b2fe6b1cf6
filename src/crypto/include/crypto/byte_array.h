// ByteArray: a window (offset and length) onto a reference-counted, growable
// byte storage that several windows may share. Copies and assignments share
// the storage; only Clone, TruncatedClone, Import and the writing operations
// copy bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/byte_storage.h"
#include "crypto/counted_ptr.h"

class ByteArray {
 public:
  ByteArray();
  ByteArray(const ByteArray& other);
  // Shares other's storage; offset and length are positions in the storage.
  ByteArray(const ByteArray& other, long offset, long length);
  virtual ~ByteArray();

  ByteArray& operator=(const ByteArray& other);
  void Copy(const ByteArray& other) { *this = other; }

  // New storage holding all bytes of other's storage, with other's window.
  bool Clone(const ByteArray& other);
  // New storage holding other's window without its first skip bytes.
  bool TruncatedClone(const ByteArray& other, long skip);
  // New storage holding a copy of source; the window becomes all of it.
  bool Import(const ByteArrayStorage& source);
  // Takes ownership of an array made with new; the window becomes all of it.
  bool Adopt(ByteArrayStorage* array);
  // Makes this window a sub-window [offset, offset + length) of other's window.
  bool SetBuffer(const ByteArray& other, long offset, long length);
  void RemoveAll();

  long GetSize() const { return static_cast<long>(m_length); }
  long Length() const { return static_cast<long>(m_length); }
  bool IsEmpty() const { return m_length == 0; }
  long GetUpperBound() const { return static_cast<long>(m_length) - 1; }
  long GetOffset() const { return static_cast<long>(m_offset); }
  ByteArrayStorage* GetBuffer() const { return m_ptr.get(); }
  // True when the window has storage with a buffer to point at.
  bool HasData() const { return m_ptr.get() != nullptr && m_ptr->GetData() != nullptr; }

  unsigned char* GetData();
  const unsigned char* GetData() const;

  unsigned char operator[](long index) const { return GetAt(index); }
  unsigned char& operator[](long index) { return ElementAt(index); }
  unsigned char GetAt(long index) const;
  unsigned char& ElementAt(long index);

  // Resizes the shared storage; the window becomes the whole storage.
  bool SetSize(long size, long growBy = -1);

  bool CopyData(long size, const unsigned char* data, long growBy = -1);
  bool AppendData(long size, const unsigned char* data, long growBy = -1);
  bool AppendData(const ByteArray& other);
  long Append(const ByteArray& other);
  bool SetAtInsert(long index, ByteArray& other);
  bool SetAtInsert(long index, ByteArray* other);
  static bool BlockCopy(const ByteArray& src, size_t srcOffset, ByteArray& dst, size_t dstOffset,
                        size_t count);
  static bool CBlockCopy(const ByteArrayStorage& src, size_t srcOffset, ByteArrayStorage& dst,
                         size_t dstOffset, size_t count);
  bool ShiftRight(long amount);
  void Reverse();

  static bool Compare(const ByteArray& a, const ByteArray& b);
  static bool CompareWith(const ByteArray& a, long length, const unsigned char* data);
  static long Compare_q(const ByteArray* a, const ByteArray* b);
  static long ToStringA(const ByteArray& a, char* out, size_t size);
  static long ToStringW(ByteArray& a, wchar_t* out, size_t count);

 private:
  bool MakeStorage();
  // Bytes of the window that lie inside the storage (never past its end).
  const unsigned char* WindowBytes() const;

  CountedPtr<ByteArrayStorage> m_ptr;
  int64_t m_offset;
  int64_t m_length;
};
