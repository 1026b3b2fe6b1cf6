// The growable byte array under ByteArray's shared storage: a non-throwing
// array {data; size; capacity; growth step} whose failures are false results
// that leave it unchanged.
#pragma once

#include <cstddef>

namespace qir_crypto_detail {

class ByteStore {
 public:
  ByteStore() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
  ~ByteStore();
  ByteStore(const ByteStore&) = delete;
  ByteStore& operator=(const ByteStore&) = delete;

  long GetSize() const { return m_nSize; }
  long GetCount() const { return m_nSize; }
  long GetUpperBound() const { return m_nSize - 1; }
  bool IsEmpty() const { return m_nSize == 0; }
  unsigned char* GetData() { return m_pData; }
  const unsigned char* GetData() const { return m_pData; }
  long GetGrowBy() const { return m_nGrowBy; }

  // Resizes to newSize (growBy -1 keeps the stored growth step). Size 0 frees
  // the block; new bytes are zero. False when memory runs out, array unchanged.
  // A negative size is a caller error.
  bool SetSize(long newSize, long growBy = -1);
  void RemoveAll() { SetSize(0, -1); }
  // Appends count bytes; false when memory runs out.
  bool Append(const unsigned char* data, long count);
  // Makes this array a copy of other; false when memory runs out.
  bool Copy(const ByteStore& other);

  unsigned char GetAt(long index) const;
  unsigned char& ElementAt(long index);
  unsigned char operator[](long index) const { return GetAt(index); }
  unsigned char& operator[](long index) { return ElementAt(index); }

 private:
  unsigned char* m_pData;
  long m_nSize;
  long m_nMaxSize;
  long m_nGrowBy;
};

}  // namespace qir_crypto_detail

// The byte array type that ByteArray shares and the ASN.1 encoder writes.
typedef qir_crypto_detail::ByteStore ByteArrayStorage;
