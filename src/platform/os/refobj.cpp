// RefObj reference counts and the RefCounter holder of one reference.
#include "platform/os/refobj.h"

#include <stdlib.h>

// Implements an atomic reference count on heap objects and a lock-guarded slot that holds one
// reference. Readers take their own reference through GetRef, while Swap and Set replace the held
// one.
void RefObj::Log(unsigned level, qir_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
                 const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
                 const EventLogArgBase& a6, const EventLogArgBase& a7) {
  if (EventLogSink* sink = tavrin_event_log) sink->Log(level, id, a1, a2, a3, a4, a5, a6, a7);
}

void RefObj::AddRef() {
  // The count must already be above zero: a caller can add a reference only through one that is
  // still held, never revive a dying object.
  int before = __atomic_fetch_add(&m_refcount, 1, __ATOMIC_ACQ_REL);
  QIR_ASSERT(before > 0);
}

bool RefObj::Release() {
  int after = __atomic_sub_fetch(&m_refcount, 1, __ATOMIC_ACQ_REL);
  QIR_ASSERT(after >= 0);
  if (after == 0) {
    delete this;
    return true;
  }
  return false;
}

int RefObj::RefCount() const { return __atomic_load_n(&m_refcount, __ATOMIC_ACQUIRE); }

void* RefObj::operator new(size_t size) {
  // Zeroed memory: a field that no constructor sets starts out as zero.
  void* p = calloc(1, size ? size : 1);
  if (!p) qir_out_of_memory(__FILE__, __LINE__);
  return p;
}

void RefObj::operator delete(void* p) { free(p); }

RefCounter::RefCounter() { QIR_ASSERT(pthread_rwlock_init(&m_lock, nullptr) == 0); }

RefCounter::~RefCounter() {
  Set(nullptr);
  QIR_ASSERT(pthread_rwlock_destroy(&m_lock) == 0);
}

RefObj* RefCounter::GetRef() {
  QIR_ASSERT(pthread_rwlock_rdlock(&m_lock) == 0);
  RefObj* obj = m_current;
  // Counted under the read lock, so that no writer can swap the object out and drop its last
  // reference in between.
  if (obj) obj->AddRef();
  QIR_ASSERT(pthread_rwlock_unlock(&m_lock) == 0);
  return obj;
}

RefObj* RefCounter::Swap(RefObj* obj) {
  QIR_ASSERT(pthread_rwlock_wrlock(&m_lock) == 0);
  RefObj* previous = m_current;
  m_current = obj;
  QIR_ASSERT(pthread_rwlock_unlock(&m_lock) == 0);
  return previous;
}

RefObj* RefCounter::Set(RefObj* obj) {
  RefObj* previous = Swap(obj);
  // Released after Swap has unlocked, so a destructor run from here may use this holder again.
  if (previous && previous != obj) previous->Release();
  return previous;
}
