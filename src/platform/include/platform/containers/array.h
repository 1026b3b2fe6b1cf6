// CArray: the twin of CArrayNoThrow whose growth raises std::bad_alloc when
// memory runs out (the array staying unchanged). Its block is raw storage from
// operator new[]; elements are constructed and destroyed one by one and moved
// bitwise when the block grows. Used inside one layer only: the exception
// never crosses a layer's border.
#pragma once

#include <stdint.h>
#include <string.h>

#include <new>

#include "platform/containers/arraynothrow.h"
#include "platform/qir_error.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
 public:
  CArray() = default;
  virtual ~CArray() {
    qir::detail::Destroy(m_pData, m_nSize);
    ::operator delete[](static_cast<void*>(m_pData));
  }
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;

  int64_t GetSize() const { return m_nSize; }
  int64_t GetMaxSize() const { return m_nMaxSize; }
  TYPE* GetData() { return m_pData; }

  // As CArrayNoThrow::SetSize, except that the first block holds exactly
  // new_size elements and running out of memory raises std::bad_alloc. A
  // negative size is refused (false, no change).
  bool SetSize(int64_t new_size, int64_t grow_by = -1) {
    using namespace qir::detail;
    if (new_size < 0) return false;
    if (grow_by != -1 && grow_by >= 0) m_nGrowBy = grow_by;
    if (new_size == 0) {
      Destroy(m_pData, m_nSize);
      ::operator delete[](static_cast<void*>(m_pData));
      m_pData = nullptr;
      m_nSize = m_nMaxSize = 0;
      return true;
    }
    if (m_pData == nullptr) {
      TYPE* p = Allocate(new_size);
      ConstructZeroed(p, new_size);
      m_pData = p;
      m_nSize = m_nMaxSize = new_size;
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
    TYPE* p = Allocate(cap);
    memcpy(static_cast<void*>(p), static_cast<const void*>(m_pData),
           static_cast<size_t>(m_nSize) * sizeof(TYPE));
    ::operator delete[](static_cast<void*>(m_pData));
    ConstructZeroed(p + m_nSize, new_size - m_nSize);
    m_pData = p;
    m_nSize = new_size;
    m_nMaxSize = cap;
    return true;
  }

  // Grows to index + 1 when needed, then assigns; the element may be one of
  // this array's own. A negative index is refused (false).
  bool SetAtGrow(int64_t index, ARG_TYPE element) {
    if (index < 0 || index == INT64_MAX) return false;
    if (index >= m_nSize) {
      if (qir::detail::Inside(m_pData, m_nSize, &element) && index >= m_nMaxSize) {
        TYPE copy(element);
        SetSize(index + 1);
        m_pData[index] = copy;
        return true;
      }
      SetSize(index + 1);
    }
    if (&m_pData[index] != &element) m_pData[index] = element;
    return true;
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
  TYPE& operator[](int64_t index) { return ElementAt(index); }

 private:
  static TYPE* Allocate(int64_t count) {
    if (!qir::detail::BytesFit(count, sizeof(TYPE))) throw std::bad_alloc();
    return static_cast<TYPE*>(::operator new[](static_cast<size_t>(count) * sizeof(TYPE)));
  }

  TYPE* m_pData = nullptr;
  int64_t m_nSize = 0;
  int64_t m_nMaxSize = 0;
  int64_t m_nGrowBy = 0;
};
