// Shared ownership with an atomic reference count.
//
// A RefCountObj block is one malloc allocation holding the counter and the
// object; a RefCount_del block holds the counter and points at an object made
// with new. CountedPtr holds the object's address and the block. The last
// release calls Destroy and then DeleteThis; no block is destroyed through its
// own destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

class RefCountBase {
 public:
  RefCountBase() : m_count(1) {}
  virtual void Destroy() = 0;
  virtual void DeleteThis() = 0;
  virtual ~RefCountBase() {}

  void AddRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the object and frees the block.
  void Release() {
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Destroy();
      DeleteThis();
    }
  }
  int32_t UseCount() const { return m_count.load(std::memory_order_relaxed); }

 private:
  RefCountBase(const RefCountBase&) = delete;
  RefCountBase& operator=(const RefCountBase&) = delete;
  std::atomic<int32_t> m_count;
};

// Counter and object in one block. Built by MakeCounted, or by hand:
// allocate with malloc, placement-new the block (count 1), construct the
// object at Object(), then SetConstructed(true).
template <class T>
class RefCountObj : public RefCountBase {
 public:
  RefCountObj() : m_constructed(false) {}
  ~RefCountObj() override {}

  void Destroy() override {
    if (m_constructed) {
      m_constructed = false;
      Object()->~T();
    }
  }
  void DeleteThis() override {
    this->~RefCountObj();
    std::free(this);
  }

  T* Object() { return reinterpret_cast<T*>(&m_object); }
  bool IsConstructed() const { return m_constructed; }
  void SetConstructed(bool constructed) { m_constructed = constructed; }

  // Allocates an empty block (count 1, nothing constructed) or returns null.
  static RefCountObj* Allocate() {
    void* mem = std::malloc(sizeof(RefCountObj));
    if (!mem) return nullptr;
    return new (mem) RefCountObj();
  }

 private:
  bool m_constructed;
  typename std::aligned_storage<sizeof(T), alignof(T)>::type m_object;
};

// Counter in a block of its own, over an object made with new.
template <class T>
class RefCount_del : public RefCountBase {
 public:
  explicit RefCount_del(T* object) : m_object(object) {}
  ~RefCount_del() override {}

  void Destroy() override {
    if (m_object) {
      delete m_object;
      m_object = nullptr;
    }
  }
  void DeleteThis() override {
    this->~RefCount_del();
    std::free(this);
  }

  // Allocates a block over object (count 1) or returns null; the object is
  // not touched when that fails.
  static RefCount_del* Allocate(T* object) {
    void* mem = std::malloc(sizeof(RefCount_del));
    if (!mem) return nullptr;
    return new (mem) RefCount_del(object);
  }

 private:
  T* m_object;
};

template <class T>
class CountedPtr {
 public:
  CountedPtr() : m_obj(nullptr), m_counter(nullptr) {}

  // Takes over the one reference a freshly built block holds (count 1).
  explicit CountedPtr(RefCountObj<T>* block) : m_obj(block ? block->Object() : nullptr), m_counter(block) {}
  CountedPtr(T* object, RefCount_del<T>* block) : m_obj(block ? object : nullptr), m_counter(block) {}

  CountedPtr(const CountedPtr& other) : m_obj(other.m_obj), m_counter(other.m_counter) {
    if (m_counter) m_counter->AddRef();
  }
  CountedPtr(CountedPtr&& other) noexcept : m_obj(other.m_obj), m_counter(other.m_counter) {
    other.m_obj = nullptr;
    other.m_counter = nullptr;
  }
  // A pointer over a derived class converts to one over its base.
  template <class U, class = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
  CountedPtr(const CountedPtr<U>& other) : m_obj(other.get()), m_counter(other.counter()) {
    if (m_counter) m_counter->AddRef();
  }
  // Shares other's counter but points at obj (an object that other keeps alive).
  template <class U>
  CountedPtr(const CountedPtr<U>& other, T* obj) : m_obj(obj), m_counter(other.counter()) {
    if (!m_counter) m_obj = nullptr;
    if (m_counter) m_counter->AddRef();
  }

  ~CountedPtr() { Release(); }

  CountedPtr& operator=(const CountedPtr& other) {
    if (this == &other) return *this;
    if (other.m_counter) other.m_counter->AddRef();
    Release();
    m_obj = other.m_obj;
    m_counter = other.m_counter;
    return *this;
  }
  CountedPtr& operator=(CountedPtr&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_obj = other.m_obj;
    m_counter = other.m_counter;
    other.m_obj = nullptr;
    other.m_counter = nullptr;
    return *this;
  }

  // Drops the reference held, if any; both fields become null.
  void Release() {
    RefCountBase* c = m_counter;
    m_obj = nullptr;
    m_counter = nullptr;
    if (c) c->Release();
  }
  void reset() { Release(); }

  T* get() const { return m_obj; }
  T* operator->() const { return m_obj; }
  T& operator*() const { return *m_obj; }
  explicit operator bool() const { return m_obj != nullptr; }
  bool IsEmpty() const { return m_obj == nullptr; }
  RefCountBase* counter() const { return m_counter; }
  int32_t UseCount() const { return m_counter ? m_counter->UseCount() : 0; }

  friend bool operator==(const CountedPtr& a, const CountedPtr& b) { return a.m_obj == b.m_obj; }
  friend bool operator!=(const CountedPtr& a, const CountedPtr& b) { return a.m_obj != b.m_obj; }

 private:
  T* m_obj;
  RefCountBase* m_counter;
};

// Makes a T in a RefCountObj block; an empty pointer when memory runs out.
template <class T, class... Args>
CountedPtr<T> MakeCounted(Args&&... args) {
  RefCountObj<T>* block = RefCountObj<T>::Allocate();
  if (!block) return CountedPtr<T>();
  new (block->Object()) T(std::forward<Args>(args)...);
  block->SetConstructed(true);
  return CountedPtr<T>(block);
}
