// CArrayNoThrow: a contiguous array whose growth reports running out of
// memory as a false result, the array staying exactly as it was.
//
// The block comes from malloc/realloc and elements are moved bitwise (by
// realloc and memmove), so an element type must stay valid when its bytes move
// to another address. New slots are zeroed, then default-constructed; removed
// slots are destroyed. Element access outside [0, GetSize()) is a violated
// contract of the caller and stops the process.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/qir_error.h"

namespace qir::detail {

// Capacity step of automatic growth: 4 while small, then an eighth of the
// size, at most 1024 elements.
inline int64_t AutoStep(int64_t size) {
  if (size < 32) return 4;
  int64_t s = size / 8;
  return s > 1024 ? 1024 : s;
}

// True when count elements of elem_size bytes fit in size_t.
inline bool BytesFit(int64_t count, size_t elem_size) {
  return count >= 0 && static_cast<uint64_t>(count) <= SIZE_MAX / elem_size;
}

template <typename TYPE>
void ConstructZeroed(TYPE* p, int64_t count) {
  if (count <= 0) return;
  memset(static_cast<void*>(p), 0, static_cast<size_t>(count) * sizeof(TYPE));
  for (int64_t i = 0; i < count; ++i) ::new (static_cast<void*>(p + i)) TYPE();
}

template <typename TYPE>
void Destroy(TYPE* p, int64_t count) {
  for (int64_t i = 0; i < count; ++i) p[i].~TYPE();
}

// True when the object at p lies inside the block [data, data + count).
template <typename TYPE>
bool Inside(const TYPE* data, int64_t count, const void* p) {
  const char* b = reinterpret_cast<const char*>(data);
  const char* q = static_cast<const char*>(p);
  return data != nullptr && q >= b && q < b + static_cast<size_t>(count) * sizeof(TYPE);
}

}  // namespace qir::detail

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArrayNoThrow {
 public:
  CArrayNoThrow() = default;
  virtual ~CArrayNoThrow() {
    qir::detail::Destroy(m_pData, m_nSize);
    free(m_pData);
  }
  CArrayNoThrow(const CArrayNoThrow&) = delete;
  CArrayNoThrow& operator=(const CArrayNoThrow&) = delete;

  int64_t GetSize() const { return m_nSize; }
  int64_t GetMaxSize() const { return m_nMaxSize; }
  int64_t GetGrowBy() const { return m_nGrowBy; }
  bool IsEmpty() const { return m_nSize == 0; }
  TYPE* GetData() { return m_pData; }
  const TYPE* GetData() const { return m_pData; }

  // Resizes to new_size; a grow_by other than -1 first becomes the growth
  // step (0: automatic). False, with the array unchanged, when the size is
  // refused or memory runs out.
  bool SetSize(int64_t new_size, int64_t grow_by = -1) {
    using namespace qir::detail;
    if (new_size < 0) return false;
    if (grow_by != -1 && grow_by >= 0) m_nGrowBy = grow_by;
    if (new_size == 0) {
      Destroy(m_pData, m_nSize);
      free(m_pData);
      m_pData = nullptr;
      m_nSize = m_nMaxSize = 0;
      return true;
    }
    if (m_pData == nullptr) {
      int64_t cap = m_nGrowBy > new_size ? m_nGrowBy : new_size;
      if (!BytesFit(cap, sizeof(TYPE))) return false;
      TYPE* p = static_cast<TYPE*>(malloc(static_cast<size_t>(cap) * sizeof(TYPE)));
      if (p == nullptr) return false;
      ConstructZeroed(p, new_size);
      m_pData = p;
      m_nSize = new_size;
      m_nMaxSize = cap;
      return true;
    }
    if (new_size <= m_nMaxSize) {
      if (new_size > m_nSize)
        ConstructZeroed(m_pData + m_nSize, new_size - m_nSize);
      else
        Destroy(m_pData + new_size, m_nSize - new_size);
      m_nSize = new_size;
      return true;
    }
    int64_t step = m_nGrowBy != 0 ? m_nGrowBy : AutoStep(m_nSize);
    int64_t cap = m_nMaxSize > INT64_MAX - step ? INT64_MAX : m_nMaxSize + step;
    if (cap < new_size) cap = new_size;
    if (!BytesFit(cap, sizeof(TYPE))) return false;
    TYPE* p = static_cast<TYPE*>(
        realloc(static_cast<void*>(m_pData), static_cast<size_t>(cap) * sizeof(TYPE)));
    if (p == nullptr) return false;
    ConstructZeroed(p + m_nSize, new_size - m_nSize);
    m_pData = p;
    m_nSize = new_size;
    m_nMaxSize = cap;
    return true;
  }

  // Grows the size to index + 1 first when needed, then assigns the element.
  // The element may be one of this array's own.
  bool SetAtGrow(int64_t index, ARG_TYPE element) {
    if (index < 0 || index == INT64_MAX) return false;
    if (index >= m_nSize) {
      if (qir::detail::Inside(m_pData, m_nSize, &element) && index >= m_nMaxSize) {
        // Growing may move the block that holds the element.
        TYPE copy(element);
        if (!SetSize(index + 1)) return false;
        m_pData[index] = copy;
        return true;
      }
      if (!SetSize(index + 1)) return false;
    }
    if (&m_pData[index] != &element) m_pData[index] = element;
    return true;
  }

  // Adds the element at the end.
  bool Add(ARG_TYPE element) { return SetAtGrow(m_nSize, element); }

  // Inserts count copies of element before index (past the end: the size
  // becomes index + count). False when the arguments are refused or growing
  // fails, the array unchanged.
  bool InsertAt(int64_t index, ARG_TYPE element, int64_t count = 1) {
    using namespace qir::detail;
    if (index < 0 || count < 1) return false;
    if (qir::detail::Inside(m_pData, m_nMaxSize, &element)) {
      TYPE copy(element);
      return InsertCopies(index, copy, count);
    }
    return InsertCopies(index, element, count);
  }

  // Becomes an element-wise copy of other.
  bool Copy(const CArrayNoThrow& other) {
    if (&other == this) return true;
    if (!SetSize(other.m_nSize)) return false;
    for (int64_t i = 0; i < other.m_nSize; ++i) m_pData[i] = other.m_pData[i];
    return true;
  }

  // Appends other's elements in order; false (nothing appended) when growing
  // fails or other is this array.
  bool Append(const CArrayNoThrow& other) {
    if (&other == this) return false;
    if (other.m_nSize == 0) return true;
    int64_t old = m_nSize;
    if (old > INT64_MAX - other.m_nSize) return false;
    if (!SetSize(old + other.m_nSize)) return false;
    for (int64_t i = 0; i < other.m_nSize; ++i) m_pData[old + i] = other.m_pData[i];
    return true;
  }

  void RemoveAt(int64_t index) {
    QIR_ASSERT(index >= 0 && index < m_nSize);
    m_pData[index].~TYPE();
    int64_t tail = m_nSize - index - 1;
    if (tail > 0)
      memmove(static_cast<void*>(m_pData + index), static_cast<const void*>(m_pData + index + 1),
              static_cast<size_t>(tail) * sizeof(TYPE));
    --m_nSize;
  }

  TYPE GetAt(int64_t index) const {
    QIR_ASSERT(index >= 0 && index < m_nSize);
    return m_pData[index];
  }
  TYPE& ElementAt(int64_t index) {
    QIR_ASSERT(index >= 0 && index < m_nSize);
    return m_pData[index];
  }
  const TYPE& ElementAt(int64_t index) const {
    QIR_ASSERT(index >= 0 && index < m_nSize);
    return m_pData[index];
  }
  void SetAt(int64_t index, ARG_TYPE element) {
    QIR_ASSERT(index >= 0 && index < m_nSize);
    m_pData[index] = element;
  }
  TYPE& operator[](int64_t index) { return ElementAt(index); }
  const TYPE& operator[](int64_t index) const { return ElementAt(index); }

 protected:
  TYPE* m_pData = nullptr;
  int64_t m_nSize = 0;
  int64_t m_nMaxSize = 0;
  int64_t m_nGrowBy = 0;

 private:
  bool InsertCopies(int64_t index, const TYPE& element, int64_t count) {
    using namespace qir::detail;
    if (index >= m_nSize) {
      if (index > INT64_MAX - count) return false;
      if (!SetSize(index + count)) return false;
    } else {
      int64_t old = m_nSize;
      if (old > INT64_MAX - count) return false;
      if (!SetSize(old + count)) return false;
      Destroy(m_pData + old, count);
      memmove(static_cast<void*>(m_pData + index + count), static_cast<const void*>(m_pData + index),
              static_cast<size_t>(old - index) * sizeof(TYPE));
      ConstructZeroed(m_pData + index, count);
    }
    for (int64_t i = 0; i < count; ++i) m_pData[index + i] = element;
    return true;
  }
};
