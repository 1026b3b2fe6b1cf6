// Owner of one malloc'ed block, freed with free() when it goes.
#pragma once

#include <cstdlib>

template <class T>
class scoped_malloc_ptr {
 public:
  scoped_malloc_ptr() : m_ptr(nullptr) {}
  explicit scoped_malloc_ptr(T* p) : m_ptr(p) {}
  ~scoped_malloc_ptr() { std::free(m_ptr); }
  scoped_malloc_ptr(const scoped_malloc_ptr&) = delete;
  scoped_malloc_ptr& operator=(const scoped_malloc_ptr&) = delete;

  T* get() const { return m_ptr; }
  // Takes p over, freeing what was held.
  void reset(T* p = nullptr) {
    if (p != m_ptr) std::free(m_ptr);
    m_ptr = p;
  }
  // Hands the block out; the holder becomes empty.
  T* release() {
    T* p = m_ptr;
    m_ptr = nullptr;
    return p;
  }
  explicit operator bool() const { return m_ptr != nullptr; }

 private:
  T* m_ptr;
};
