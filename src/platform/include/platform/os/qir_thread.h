// Threads, the recursive lock with its re-entry trace, condition variables,
// counting semaphores and module memory of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct _qir_thread_t_;
struct _qir_lmutex_t_;
struct _qir_condition_t_;
struct _qir_condition_emul_t_;
struct _qir_semaphore_t_;
struct _qir_hmodmem_t_;

typedef int (*qir_thread_fn)(void*);
typedef intptr_t (*qir_thread_parent_hook)();
typedef void (*qir_thread_child_hook)(intptr_t);

// Start record handed to every new thread (freed by the new thread).
struct qir_thread_start_t {
  qir_thread_fn fn;
  void* arg;
  pthread_t creator;
  intptr_t parent_value;
};

// Threads. A failing join is a report and stop.
_qir_thread_t_* qir_thread_create(qir_thread_fn fn, void* arg);
int qir_thread_create_detached(qir_thread_fn fn, void* arg);
void qir_thread_join(_qir_thread_t_* thread, int* result);
int qir_thread_kill(_qir_thread_t_* thread, int signal);
pthread_t qir_thread_get_id(_qir_thread_t_* thread);
void qir_thread_create_set_callbacks(qir_thread_parent_hook parent, qir_thread_child_hook child);
void* qir_thread_wrapper(void* start_record);
qir_thread_start_t* qir_thread_wrapper_data_create(qir_thread_fn fn, void* arg);
int qir_init_threads();
void qir_fini_threads();

// Recursive lock. Taking it again on the holding thread appends the call
// stack and "mutex=%p, recursion_count= %d\n" to /tmp/qir.rec_mutex.<pid>.
_qir_lmutex_t_* qir_lmutex_create();
void qir_lmutex_lock(_qir_lmutex_t_* lock);
int qir_lmutex_trylock(_qir_lmutex_t_* lock);  // 0 locked, 1 held elsewhere
int qir_lmutex_unlock(_qir_lmutex_t_* lock);
void qir_lmutex_destroy(_qir_lmutex_t_* lock);
int qir_lmutex_recursion_count(const _qir_lmutex_t_* lock);
int qir_init_lmutexes();
void qir_fini_lmutexes();

// Condition variables, waited with a held recursive lock; ms < 0 waits
// without limit. No result tells a wake-up from a time-out.
_qir_condition_t_* qir_condition_create();
void qir_condition_destroy(_qir_condition_t_* cond);
int qir_condition_signal(_qir_condition_t_* cond, bool all);
void qir_condition_wait(_qir_condition_t_* cond, _qir_lmutex_t_* lock, int ms);

// The same contract built from two semaphores and a lock.
_qir_condition_emul_t_* qir_condition_emul_create();
void qir_condition_emul_destroy(_qir_condition_emul_t_* cond);
int qir_condition_emul_signal(_qir_condition_emul_t_* cond, bool all);
void qir_condition_emul_wait(_qir_condition_emul_t_* cond, _qir_lmutex_t_* lock, int ms);

// Counting semaphores.
_qir_semaphore_t_* qir_semaphore_create(int initial);
int qir_semaphore_wait(_qir_semaphore_t_* sem);
int qir_semaphore_trywait(_qir_semaphore_t_* sem);
int qir_semaphore_wait_timeout(_qir_semaphore_t_* sem, int ms);
int qir_semaphore_release(_qir_semaphore_t_* sem);
void qir_semaphore_destroy(_qir_semaphore_t_* sem);

// Module memory: code mapped read-only and executable from a file, data
// made read-only; every length a multiple of the page size.
_qir_hmodmem_t_* qir_modmem_alloc(size_t code, size_t data, size_t extra);
void* qir_modmem_get(_qir_hmodmem_t_* mem);
int qir_modmem_prepare(_qir_hmodmem_t_* mem);
void qir_modmem_free(_qir_hmodmem_t_* mem);
const char* qir_find_modmapdir(const char* hint);

// Raw pages; flags & 1 makes them executable too.
void* qir_alloc_memory(size_t n, int flags);
void qir_free_memory(void* p);

// The layer's log hook (null unless someone installs one).
typedef void (*qir_log_fn)(int level, const char* format, ...);
extern qir_log_fn qir_log;
