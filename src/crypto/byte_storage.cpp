/*
 * Keeps a growable byte array in one heap block, with m_nSize bytes in use out of m_nMaxSize
 * allocated. Append and Copy both get their room through SetSize, so the growth policy and the
 * handling of a failed allocation live there. When realloc fails, the old block and both sizes
 * stay as they were and the callers return false.
 */
#include "crypto/byte_storage.h"

#include <cstdlib>
#include <cstring>

#include "crypto/crypto_assert.h"

namespace qir_crypto_detail {

ByteStore::~ByteStore() { std::free(m_pData); }

bool ByteStore::SetSize(long newSize, long growBy) {
  QIR_CRYPTO_ASSERT(newSize >= 0, "nNewSize >= 0");
  if (growBy != -1) m_nGrowBy = growBy;
  if (newSize == 0) {
    std::free(m_pData);
    m_pData = nullptr;
    m_nSize = m_nMaxSize = 0;
    return true;
  }
  if (newSize <= m_nMaxSize) {
    // Bytes past m_nSize may hold old contents after a shrink, so they are cleared before they
    // come back into use.
    if (newSize > m_nSize) std::memset(m_pData + m_nSize, 0, static_cast<size_t>(newSize - m_nSize));
    m_nSize = newSize;
    return true;
  }
  // With no fixed step the block grows by an eighth of the size, held between 4 and 1024 bytes. A
  // full block of 100 asked for 101 gets a step of 12 and becomes 112.
  long step = m_nGrowBy;
  if (step == 0) {
    step = m_nSize < 32 ? 4 : m_nSize / 8;
    if (step > 1024) step = 1024;
  }
  long newMax = m_nMaxSize + step;
  if (newMax < newSize) newMax = newSize;
  unsigned char* p = static_cast<unsigned char*>(std::realloc(m_pData, static_cast<size_t>(newMax)));
  if (!p) return false;
  std::memset(p + m_nSize, 0, static_cast<size_t>(newSize - m_nSize));
  m_pData = p;
  m_nSize = newSize;
  m_nMaxSize = newMax;
  return true;
}

bool ByteStore::Append(const unsigned char* data, long count) {
  if (count <= 0) return true;
  long old = m_nSize;
  // The data may lie in this array's own block, which SetSize may move.
  const bool inside = m_pData && data >= m_pData && data < m_pData + m_nSize;
  const long at = inside ? static_cast<long>(data - m_pData) : 0;
  if (!SetSize(old + count, -1)) return false;
  std::memmove(m_pData + old, inside ? m_pData + at : data, static_cast<size_t>(count));
  return true;
}

bool ByteStore::Copy(const ByteStore& other) {
  QIR_CRYPTO_ASSERT(this != &other, "this != &src");
  if (!SetSize(other.m_nSize, -1)) return false;
  if (other.m_nSize) std::memcpy(m_pData, other.m_pData, static_cast<size_t>(other.m_nSize));
  return true;
}

unsigned char ByteStore::GetAt(long index) const {
  QIR_CRYPTO_ASSERT(index >= 0 && index < m_nSize, "nIndex >= 0 && nIndex < m_nSize");
  return m_pData[index];
}

unsigned char& ByteStore::ElementAt(long index) {
  QIR_CRYPTO_ASSERT(index >= 0 && index < m_nSize, "nIndex >= 0 && nIndex < m_nSize");
  return m_pData[index];
}

}  // namespace qir_crypto_detail
