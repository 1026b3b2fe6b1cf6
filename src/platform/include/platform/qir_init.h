// Start and stop of the platform layer.
//
// qir_init/qir_fini count starts and stops of the layer. Components of the
// layer (qir_subsys_t) start themselves on first use through
// qir_init_subsys and are stopped together, in registration order, by the
// last qir_fini; a component used after that starts again on next use.
#pragma once

// A layer component that starts itself on first use.
typedef struct qir_subsys_t {
  int initialized;     // 1 once init succeeded and the component is registered
  int (*init)(void);   // start function, 0 on success; runs under the start-up lock
  void (*fini)(void);  // stop function, may be null; runs under the start-up lock
} qir_subsys_t;

// Most components the table holds.
#define QIR_SUBSYS_MAX 10

// Counts one start of the layer; returns 0.
int qir_init(void);
// Counts one stop; the last one stops every registered component.
void qir_fini(void);
// 0 when the component is running (started now or before), 1 when its start
// function failed (the next call tries again). Start and stop functions must
// not call qir_init_subsys, qir_init or qir_fini.
int qir_init_subsys(qir_subsys_t* component);

// Process-wide start-up, called once before anything else of the layer:
// installs the assertion hook, takes TAVRINS_TMPDIR over into TMPDIR when
// TMPDIR is unset, starts the layer (stopped again at exit) and loads the
// string tables of the main bundle.
void tavrins_init(void);
// Re-initialises the string tables on the folder `path` (a bundle's resources
// folder or a language folder in it).
void tavrins_postinit(const char* path);
// The assertion hook that tavrins_init installs: one system-log line at
// LOG_DAEMON | LOG_ERR, "[kind: base name of file : line]".
void tavrins_print_to_syslog(const char* kind, const char* file, int line);
