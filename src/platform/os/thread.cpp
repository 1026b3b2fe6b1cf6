// Threads started through a wrapper that runs the process-wide hook pair.
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "os_internal.h"
#include "platform/os/qir_thread.h"

// Handle made by qir_thread_create() and freed by qir_thread_join().
struct _qir_thread_t_ {
  pthread_t id;
};

namespace {

// Both attributes are built once by qir_init_threads() and then shared by every thread start.
pthread_attr_t g_joinable;
pthread_attr_t g_detached;
qir_thread_parent_hook g_parent_hook = nullptr;
qir_thread_child_hook g_child_hook = nullptr;

constexpr size_t kMinStack = 2097152;

// Returns 1 only when the attribute cannot be initialised; later failures go to QIR_ASSERT. A
// default stack above kMinStack is kept, a smaller one is raised to it.
int InitAttr(pthread_attr_t* a, bool detached) {
  if (pthread_attr_init(a) != 0) return 1;
  if (detached) QIR_ASSERT(pthread_attr_setdetachstate(a, PTHREAD_CREATE_DETACHED) == 0);
  size_t stack = 0;
  QIR_ASSERT(pthread_attr_getstacksize(a, &stack) == 0);
  if (stack < kMinStack) QIR_ASSERT(pthread_attr_setstacksize(a, kMinStack) == 0);
  return 0;
}

// Both create functions pass this to StartComponent() first, so the attributes exist before
// Start() uses them.
qir::detail::Component SS_THREADS = {0, qir_init_threads, qir_fini_threads};

// Creates a thread on the given attribute; the system's result code is
// stored as the last error on failure.
int Start(qir_thread_fn fn, void* arg, pthread_attr_t* attr, pthread_t* id) {
  qir_thread_start_t* rec = qir_thread_wrapper_data_create(fn, arg);
  if (!rec) {
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    return -1;
  }
  // On success rec belongs to the new thread, which frees it in qir_thread_wrapper(). Only a
  // failed start leaves it to be freed here.
  int rc = pthread_create(id, attr, qir_thread_wrapper, rec);
  if (rc != 0) {
    free(rec);
    qir_set_errno(QIR_ETYPE_ERRNO, rc);
    return -1;
  }
  return 0;
}

}  // namespace

int qir_init_threads() {
  if (InitAttr(&g_detached, true) != 0) return 1;
  if (InitAttr(&g_joinable, false) != 0) {
    pthread_attr_destroy(&g_detached);
    return 1;
  }
  return 0;
}

void qir_fini_threads() {
  QIR_ASSERT(pthread_attr_destroy(&g_detached) == 0);
  QIR_ASSERT(pthread_attr_destroy(&g_joinable) == 0);
}

// Runs in the creating thread, so creator and the parent hook's value describe that thread. The
// value travels in the record to the child hook.
qir_thread_start_t* qir_thread_wrapper_data_create(qir_thread_fn fn, void* arg) {
  auto* rec = static_cast<qir_thread_start_t*>(malloc(sizeof(qir_thread_start_t)));
  if (!rec) return nullptr;
  rec->fn = fn;
  rec->arg = arg;
  rec->creator = pthread_self();
  qir_thread_parent_hook parent = g_parent_hook;
  rec->parent_value = parent ? parent() : 0;
  return rec;
}

void* qir_thread_wrapper(void* p) {
  // The record is copied and freed before fn runs, so nothing leaks if fn ends the thread without
  // returning.
  qir_thread_start_t rec = *static_cast<qir_thread_start_t*>(p);
  free(p);
  qir_thread_child_hook child = g_child_hook;
  if (child) child(rec.parent_value);
  int r = rec.fn(rec.arg);
  // The int result travels inside the pointer value, and qir_thread_join() casts it back the same
  // way.
  return reinterpret_cast<void*>(static_cast<intptr_t>(r));
}

_qir_thread_t_* qir_thread_create(qir_thread_fn fn, void* arg) {
  if (qir::detail::StartComponent(&SS_THREADS) != 0) return nullptr;
  auto* t = static_cast<_qir_thread_t_*>(malloc(sizeof(_qir_thread_t_)));
  if (!t) {
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    return nullptr;
  }
  if (Start(fn, arg, &g_joinable, &t->id) != 0) {
    free(t);
    return nullptr;
  }
  return t;
}

int qir_thread_create_detached(qir_thread_fn fn, void* arg) {
  if (qir::detail::StartComponent(&SS_THREADS) != 0) return -1;
  pthread_t id;
  return Start(fn, arg, &g_detached, &id);
}

// Waits for the thread, then frees the handle, so t must not be used afterwards. A null result
// discards the thread's value.
void qir_thread_join(_qir_thread_t_* t, int* result) {
  void* value = nullptr;
  QIR_ASSERT(t && pthread_join(t->id, &value) == 0);
  if (result) *result = static_cast<int>(reinterpret_cast<intptr_t>(value));
  free(t);
}

// A null t means the calling thread. pthread_kill() returns its error code instead of setting
// errno, so rc is what gets recorded.
int qir_thread_kill(_qir_thread_t_* t, int signal) {
  int rc = pthread_kill(t ? t->id : pthread_self(), signal);
  if (rc != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, rc);
    return -1;
  }
  return 0;
}

pthread_t qir_thread_get_id(_qir_thread_t_* t) { return t ? t->id : pthread_self(); }

// Setting the same pair again does nothing. A different pair is accepted only while both hooks are
// null, so an installed pair cannot be replaced or cleared.
void qir_thread_create_set_callbacks(qir_thread_parent_hook parent, qir_thread_child_hook child) {
  if (g_parent_hook == parent && g_child_hook == child) return;
  QIR_ASSERT(g_parent_hook == nullptr && g_child_hook == nullptr);
  g_parent_hook = parent;
  g_child_hook = child;
}
