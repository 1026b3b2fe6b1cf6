// The checked string and byte vector of the namespace tstd: standard-style
// containers whose growth reports running out of memory as a false result
// (the content unchanged), and whose iterators are checked against the
// container they came from and against changes made since.
//
// Every change goes through one mutator, replace_internal. While checking is
// on (bit 0 of the allocator's flags) each change steps the container's
// version, and an iterator made before it fails its checks afterwards. A
// failed check is a fault of the calling code and stops the process with the
// condition's text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "platform/contract_check.h"

namespace tstd {

struct allocator {
  uint64_t flags;  // bit 0: iterators are checked, containers count versions
  void* (*allocate)(size_t bytes);
  void (*deallocate)(void* block);
};

constexpr uint64_t kCheckIterators = 1;

// operator new without exceptions (null when memory runs out), operator delete.
void* allocate_impl(size_t bytes);
void deallocate_impl(void* block);

extern const allocator g_module_allocator;

template <class Cont, class T>
class _checked_iterator {
 public:
  _checked_iterator() = default;
  _checked_iterator(const Cont* cont, T* ptr)
      : m_cont(cont), m_version(cont && cont->checking() ? cont->version() : 0), m_ptr(ptr) {}
  // An iterator converts to the const iterator of the same container.
  template <class U, class = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
  _checked_iterator(const _checked_iterator<Cont, U>& o)
      : m_cont(o.container()), m_version(o.made_version()), m_ptr(o.ptr()) {}

  bool check_seq() const {
    return m_cont == nullptr || !m_cont->checking() || m_version == m_cont->version();
  }

  T& operator*() const {
    QIR_CONTRACT(m_cont != nullptr && check_seq());
    QIR_CONTRACT(m_ptr >= m_cont->begin_internal() && m_ptr < m_cont->end_internal());
    return *m_ptr;
  }
  _checked_iterator& operator+=(ptrdiff_t n) {
    QIR_CONTRACT(m_cont != nullptr && check_seq());
    QIR_CONTRACT(n >= m_cont->begin_internal() - m_ptr && n <= m_cont->end_internal() - m_ptr);
    m_ptr += n;
    return *this;
  }
  _checked_iterator& operator-=(ptrdiff_t n) { return *this += -n; }
  _checked_iterator& operator++() { return *this += 1; }
  _checked_iterator& operator--() { return *this += -1; }
  _checked_iterator operator+(ptrdiff_t n) const {
    _checked_iterator r = *this;
    r += n;
    return r;
  }
  _checked_iterator operator-(ptrdiff_t n) const {
    _checked_iterator r = *this;
    r += -n;
    return r;
  }
  ptrdiff_t operator-(const _checked_iterator& o) const {
    CheckPair(o);
    return m_ptr - o.m_ptr;
  }
  bool operator<(const _checked_iterator& o) const {
    CheckPair(o);
    return m_ptr < o.m_ptr;
  }
  bool operator<=(const _checked_iterator& o) const { return !(o < *this); }
  bool operator==(const _checked_iterator& o) const {
    CheckPair(o);
    return m_ptr == o.m_ptr;
  }
  bool operator!=(const _checked_iterator& o) const { return !(*this == o); }

  const Cont* container() const { return m_cont; }
  T* ptr() const { return m_ptr; }
  uint64_t made_version() const { return m_version; }

 private:
  void CheckPair(const _checked_iterator& o) const {
    QIR_CONTRACT(m_cont != nullptr);
    QIR_CONTRACT(m_cont == o.m_cont);
    QIR_CONTRACT(check_seq() && o.check_seq());
  }

  const Cont* m_cont = nullptr;
  uint64_t m_version = 0;
  T* m_ptr = nullptr;
};

template <class C>
class basic_string;
template <class T>
class vector;

template <class C>
using _basic_string_iterator = _checked_iterator<basic_string<C>, C>;
template <class C>
using _basic_string_const_iterator = _checked_iterator<basic_string<C>, const C>;
template <class T>
using _vector_iterator = _checked_iterator<vector<T>, T>;
template <class T>
using _vector_const_iterator = _checked_iterator<vector<T>, const T>;

template <class C>
class basic_string {
 public:
  typedef _basic_string_iterator<C> iterator;
  typedef _basic_string_const_iterator<C> const_iterator;
  static constexpr size_t kInline = 16 / sizeof(C) - 1;

  explicit basic_string(const allocator* alloc = &g_module_allocator) : m_alloc(alloc) {
    m_storage.buf[0] = 0;
  }
  ~basic_string() {
    if (m_capacity > kInline) m_alloc->deallocate(m_storage.ptr);
  }
  basic_string(const basic_string&) = delete;
  basic_string& operator=(const basic_string&) = delete;

  size_t size() const { return m_size; }
  size_t length() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  bool empty() const { return m_size == 0; }
  uint64_t version() const { return m_version; }
  bool checking() const { return (m_alloc->flags & kCheckIterators) != 0; }
  const C* c_str() const { return chars(); }
  const C* data() const { return chars(); }
  const C& operator[](size_t i) const {
    QIR_CONTRACT(i <= m_size);
    return chars()[i];
  }

  C* begin_internal() const { return const_cast<C*>(chars()); }
  C* end_internal() const { return const_cast<C*>(chars()) + m_size; }
  iterator begin() { return iterator(this, begin_internal()); }
  iterator end() { return iterator(this, end_internal()); }
  const_iterator begin() const { return const_iterator(this, begin_internal()); }
  const_iterator end() const { return const_iterator(this, end_internal()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // Replaces the characters [first, last) with [src_first, src_last), which
  // may lie inside this string. False, the content unchanged, when the size
  // would overflow or memory runs out.
  bool replace_internal(const_iterator first, const_iterator last, const C* src_first, const C* src_last);

  bool assign(const C* s, size_t n) { return replace_internal(cbegin(), cend(), s, s + n); }
  bool assign(const C* s) { return assign(s, Len(s)); }
  bool assign(const basic_string& o) { return assign(o.data(), o.size()); }
  bool append(const C* s, size_t n) { return replace_internal(cend(), cend(), s, s + n); }
  bool append(const C* s) { return append(s, Len(s)); }
  bool append(const basic_string& o) { return append(o.data(), o.size()); }
  bool push_back(C c) { return append(&c, 1); }
  // Removes up to n characters from pos (pos at most the size).
  bool erase(size_t pos, size_t n = static_cast<size_t>(-1)) {
    QIR_CONTRACT(pos <= m_size);
    size_t k = n < m_size - pos ? n : m_size - pos;
    return replace_internal(cbegin() + static_cast<ptrdiff_t>(pos),
                            cbegin() + static_cast<ptrdiff_t>(pos + k), nullptr, nullptr);
  }
  // Cuts to n characters or pads with zero characters up to n.
  bool resize(size_t n);
  void clear() { erase(0); }

 private:
  static size_t Len(const C* s) {
    size_t n = 0;
    if (s)
      while (s[n]) ++n;
    return n;
  }
  C* chars() { return m_capacity > kInline ? m_storage.ptr : m_storage.buf; }
  const C* chars() const { return m_capacity > kInline ? m_storage.ptr : m_storage.buf; }

  union {
    C buf[kInline + 1];
    C* ptr;
  } m_storage;
  size_t m_size = 0;
  size_t m_capacity = kInline;
  const allocator* m_alloc;
  uint64_t m_version = 1;
};

template <class C>
bool basic_string<C>::replace_internal(const_iterator first, const_iterator last, const C* src_first,
                                       const C* src_last) {
  QIR_CONTRACT(first.container() == this && last.container() == this);
  QIR_CONTRACT(first <= last);
  QIR_CONTRACT(src_first <= src_last);
  QIR_CONTRACT(cbegin() <= first && first <= cend());
  QIR_CONTRACT(cbegin() <= last && last <= cend());
  const size_t pos = static_cast<size_t>(first.ptr() - chars());
  const size_t removed = static_cast<size_t>(last.ptr() - first.ptr());
  const size_t inserted = static_cast<size_t>(src_last - src_first);
  if (inserted > SIZE_MAX - m_size) return false;
  if (checking()) ++m_version;
  const size_t need = m_size + inserted;
  C* p = chars();
  const size_t tail = m_size - pos - removed;
  if (need <= m_capacity) {
    // The source is copied behind the content first, so it is read before
    // anything moves even when it lies inside this string.
    QIR_CONTRACT(src_first == src_last || !(src_first < p + need && src_last > p + m_size));
    if (inserted) memmove(p + m_size, src_first, inserted * sizeof(C));
    // [pos, pos + removed) removed | tail | source: move tail and source down,
    // then rotate the source in front of the tail.
    memmove(p + pos, p + pos + removed, (tail + inserted) * sizeof(C));
    if (inserted && tail) {
      C* a = p + pos;
      // Rotate [a, a + tail + inserted) left by tail, in place by reversals.
      auto reverse = [](C* b, C* e) {
        while (b < --e) {
          C t = *b;
          *b++ = *e;
          *e = t;
        }
      };
      reverse(a, a + tail);
      reverse(a + tail, a + tail + inserted);
      reverse(a, a + tail + inserted);
    }
    m_size = need - removed;
    p[m_size] = 0;
    return true;
  }
  size_t cap = need | 15;
  if (cap / 3 < m_capacity / 2)
    cap = m_capacity > SIZE_MAX - 1 - m_capacity / 2 ? SIZE_MAX - 1 : m_capacity + m_capacity / 2;
  C* block = nullptr;
  if (cap < SIZE_MAX / sizeof(C)) block = static_cast<C*>(m_alloc->allocate((cap + 1) * sizeof(C)));
  if (block == nullptr) {
    cap = need;
    if (cap < SIZE_MAX / sizeof(C)) block = static_cast<C*>(m_alloc->allocate((cap + 1) * sizeof(C)));
    if (block == nullptr) return false;
  }
  memcpy(block, p, pos * sizeof(C));
  if (inserted) memcpy(block + pos, src_first, inserted * sizeof(C));
  memcpy(block + pos + inserted, p + pos + removed, tail * sizeof(C));
  m_size = need - removed;
  block[m_size] = 0;
  if (m_capacity > kInline) m_alloc->deallocate(m_storage.ptr);
  m_storage.ptr = block;
  m_capacity = cap;
  return true;
}

template <class C>
bool basic_string<C>::resize(size_t n) {
  if (n <= m_size) return erase(n);
  static const C zeros[64] = {};
  while (m_size < n) {
    size_t k = n - m_size < 64 ? n - m_size : 64;
    if (!append(zeros, k)) return false;
  }
  return true;
}

template <class T>
class vector {
 public:
  typedef _vector_iterator<T> iterator;
  typedef _vector_const_iterator<T> const_iterator;

  explicit vector(const allocator* alloc = &g_module_allocator) : m_alloc(alloc) {}
  ~vector() { m_alloc->deallocate(m_ptr); }
  vector(const vector&) = delete;
  vector& operator=(const vector&) = delete;

  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  bool empty() const { return m_size == 0; }
  uint64_t version() const { return m_version; }
  bool checking() const { return (m_alloc->flags & kCheckIterators) != 0; }
  T* data() { return m_ptr; }
  const T* data() const { return m_ptr; }
  T& operator[](size_t i) {
    QIR_CONTRACT(i < m_size);
    return m_ptr[i];
  }
  const T& operator[](size_t i) const {
    QIR_CONTRACT(i < m_size);
    return m_ptr[i];
  }

  T* begin_internal() const { return m_ptr; }
  T* end_internal() const { return m_ptr + m_size; }
  iterator begin() { return iterator(this, begin_internal()); }
  iterator end() { return iterator(this, end_internal()); }
  const_iterator begin() const { return const_iterator(this, begin_internal()); }
  const_iterator end() const { return const_iterator(this, end_internal()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  // Replaces the elements [first, last) with count zero elements. False, the
  // content unchanged, when the size would overflow or memory runs out.
  bool replace_internal(const_iterator first, const_iterator last, size_t count);

  // Cuts to n elements or appends zero elements up to n. Reports nothing: a
  // caller that needs the new size compares size() with n afterwards.
  void resize(size_t n) {
    if (n < m_size)
      replace_internal(cbegin() + static_cast<ptrdiff_t>(n), cend(), 0);
    else
      replace_internal(cend(), cend(), n - m_size);
  }
  bool erase(const_iterator first, const_iterator last) { return replace_internal(first, last, 0); }
  void clear() { replace_internal(cbegin(), cend(), 0); }

 private:
  T* m_ptr = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  const allocator* m_alloc;
  uint64_t m_version = 1;
};

template <class T>
bool vector<T>::replace_internal(const_iterator first, const_iterator last, size_t count) {
  QIR_CONTRACT(first.container() == this && last.container() == this);
  QIR_CONTRACT(first <= last);
  QIR_CONTRACT(cbegin() <= first && first <= cend());
  QIR_CONTRACT(cbegin() <= last && last <= cend());
  const size_t pos = static_cast<size_t>(first.ptr() - m_ptr);
  const size_t removed = static_cast<size_t>(last.ptr() - first.ptr());
  if (count > SIZE_MAX - m_size) return false;
  if (checking()) ++m_version;
  const size_t need = m_size + count;
  const size_t tail = m_size - pos - removed;
  if (need <= m_capacity) {
    if (tail) memmove(m_ptr + pos + count, m_ptr + pos + removed, tail * sizeof(T));
    if (count) memset(static_cast<void*>(m_ptr + pos), 0, count * sizeof(T));
    m_size = need - removed;
    return true;
  }
  size_t cap = need;
  if (need / 3 < m_capacity / 2)
    cap = m_capacity > SIZE_MAX - m_capacity / 2 ? SIZE_MAX : m_capacity + m_capacity / 2;
  T* block = nullptr;
  if (cap <= SIZE_MAX / sizeof(T)) block = static_cast<T*>(m_alloc->allocate(cap * sizeof(T)));
  if (block == nullptr && cap != need) {
    cap = need;
    if (cap <= SIZE_MAX / sizeof(T)) block = static_cast<T*>(m_alloc->allocate(cap * sizeof(T)));
  }
  if (block == nullptr) return false;
  if (pos) memcpy(block, m_ptr, pos * sizeof(T));
  memset(static_cast<void*>(block + pos), 0, count * sizeof(T));
  if (tail) memcpy(block + pos + count, m_ptr + pos + removed, tail * sizeof(T));
  m_alloc->deallocate(m_ptr);
  m_ptr = block;
  m_size = need - removed;
  m_capacity = cap;
  return true;
}

}  // namespace tstd
