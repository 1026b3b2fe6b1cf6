// Reference-counted objects and a lock-protected holder of one reference.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "platform/os/memory.h"

// Base of a reference-counted object. A new object carries one reference, its
// creator's. Storage is zero-filled; running out of memory stops the process.
class RefObj {
 public:
  RefObj() = default;
  RefObj(const RefObj&) = delete;
  RefObj& operator=(const RefObj&) = delete;
  virtual ~RefObj() = default;

  // Passes the message to the event-log sink when one is set.
  virtual void Log(unsigned level, qir_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
                   const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
                   const EventLogArgBase& a6, const EventLogArgBase& a7);

  // Takes one more reference (the count must be positive).
  void AddRef();
  // Drops one reference; the last one deletes the object. True when deleted.
  bool Release();
  int RefCount() const;

  static void* operator new(size_t size);
  static void operator delete(void* p);

 private:
  int m_refcount = 1;
};

// Holds at most one reference to a RefObj.
class RefCounter {
 public:
  RefCounter();
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  // The current object with one more reference (the caller's), or null.
  virtual RefObj* GetRef();
  // Releases the held reference.
  virtual ~RefCounter();

  // Makes obj current and returns the previous object; no count changes.
  RefObj* Swap(RefObj* obj);
  // Swap, then releases the holder's reference to the previous object when it
  // is not obj. Returns the previous pointer, which may no longer be valid.
  RefObj* Set(RefObj* obj);

 private:
  pthread_rwlock_t m_lock;
  RefObj* m_current = nullptr;
};
