// Error model of the platform layer.
//
// A failing qir_ call returns -1, a null handle or false and leaves the cause
// in the calling thread's last-error record: a kind (qir_etype_t) and a code in
// that kind's number space. qir_get_last_error() folds the record into the
// layer's own error numbers (qir_error_code_t). Read it at once, on the thread
// that made the failing call.
//
// The layer's own internal checks stop the process through the assertion hook
// (QIR_ASSERT and its two variants below): the hook writes "[kind: file : line]"
// to the system log; while no hook is installed the same line goes to standard
// error.
#pragma once

#include <stdint.h>

// Kinds of error a last-error record can hold.
typedef enum qir_etype_t : unsigned {
  QIR_ETYPE_ERRNO = 0,   // a system error number (errno)
  QIR_ETYPE_EAI = 1,     // an address-lookup error (getaddrinfo EAI_ value)
  QIR_ETYPE_QIR = 2,     // one of the layer's own numbers (qir_error_code_t)
  QIR_ETYPE_ISTREL = 3,  // an engine error code
} qir_etype_t;

// The layer's own error numbers: the result of qir_get_last_error().
typedef enum qir_error_code_t : unsigned {
  QIR_ERROR_SUCCESS = 0,
  QIR_ERROR_UNSPEC = 1,
  QIR_ERROR_NOMEM = 2,
  QIR_ERROR_READ = 3,
  QIR_ERROR_WRITE = 4,
  QIR_ERROR_LASTERR_SUPPORT = 5,  // no per-thread record can be had
  QIR_ERROR_EOF = 6,
  QIR_ERROR_FILE_CORRUPTED = 7,
  QIR_ERROR_INSUFFICIENT_BUFFER = 8,
  QIR_ERROR_NOTHING_TODO = 9,
  QIR_ERROR_INVALID_ARG = 10,
  QIR_ERROR_NOENT = 11,
  QIR_ERROR_PATH_NOT_FOUND = 12,
  QIR_ERROR_ACCESS_DENIED = 13,
  QIR_ERROR_SHARING_VIOLATION = 14,
  QIR_ERROR_TIMEOUT = 15,
  QIR_ERROR_AGAIN = 16,  // would block, in progress
  QIR_ERROR_INTR = 17,
  QIR_ERROR_NOMODMAPDIR = 18,
  QIR_ERROR_LOCK_VIOLATION = 19,
  QIR_ERROR_EXISTS = 20,
  QIR_ERROR_STREAM_NOT_READY = 21,
  QIR_ERROR_TOO_LARGE = 22,
  QIR_ERROR_REFUSED = 23,
  QIR_ERROR_DLOPEN = 24,
  QIR_ERROR_BROKEN_PIPE = 25,
  QIR_ERROR_NOT_CONNECTED = 26,
  QIR_ERROR_CONN_RESET = 27,
  QIR_ERROR_CONN_CLOSED = 28,
  // One number for each further system error number.
  QIR_ERROR_PERM = 29,
  QIR_ERROR_SRCH = 30,
  QIR_ERROR_NXIO = 31,
  QIR_ERROR_2BIG = 32,
  QIR_ERROR_NOEXEC = 33,
  QIR_ERROR_BADF = 34,
  QIR_ERROR_CHILD = 35,
  QIR_ERROR_NOTBLK = 36,
  QIR_ERROR_BUSY = 37,
  QIR_ERROR_EXIST = 38,
  QIR_ERROR_XDEV = 39,
  QIR_ERROR_NODEV = 40,
  QIR_ERROR_ISDIR = 41,
  QIR_ERROR_NFILE = 42,
  QIR_ERROR_MFILE = 43,
  QIR_ERROR_NOTTY = 44,
  QIR_ERROR_TXTBSY = 45,
  QIR_ERROR_FBIG = 46,
  QIR_ERROR_NOSPC = 47,
  QIR_ERROR_SPIPE = 48,
  QIR_ERROR_ROFS = 49,
  QIR_ERROR_MLINK = 50,
  QIR_ERROR_NOSYS = 51,
  QIR_ERROR_NOTEMPTY = 52,
  QIR_ERROR_LOOP = 53,
  QIR_ERROR_NOMSG = 54,
  QIR_ERROR_NODATA = 55,
  QIR_ERROR_TIME = 56,
  QIR_ERROR_PROTO = 58,
  QIR_ERROR_BADMSG = 59,
  QIR_ERROR_OVERFLOW = 60,
  QIR_ERROR_USERS = 62,
  QIR_ERROR_NOTSOCK = 63,
  QIR_ERROR_DESTADDRREQ = 64,
  QIR_ERROR_MSGSIZE = 65,
  QIR_ERROR_PROTOTYPE = 66,
  QIR_ERROR_NOPROTOOPT = 67,
  QIR_ERROR_PROTONOSUPPORT = 68,
  QIR_ERROR_SOCKTNOSUPPORT = 69,
  QIR_ERROR_PFNOSUPPORT = 70,
  QIR_ERROR_AFNOSUPPORT = 71,
  QIR_ERROR_ADDRINUSE = 72,
  QIR_ERROR_ADDRNOTAVAIL = 73,
  QIR_ERROR_NETDOWN = 74,
  QIR_ERROR_NETUNREACH = 75,
  QIR_ERROR_NETRESET = 76,
  QIR_ERROR_CONNABORTED = 77,
  QIR_ERROR_NOBUFS = 78,
  QIR_ERROR_HOSTDOWN = 79,
  QIR_ERROR_HOSTUNREACH = 80,
  QIR_ERROR_ALREADY = 81,
  QIR_ERROR_DQUOT = 83,
  QIR_ERROR_CANCELED = 85,
  // File and module errors.
  QIR_ERROR_FILE_OPEN = 86,
  QIR_ERROR_FILE_READ = 87,
  QIR_ERROR_FILE_WRITE = 88,
  QIR_ERROR_FILE_SEEK = 89,
  QIR_ERROR_INVALID_SIGNATURE = 90,
  QIR_ERROR_NOT_INITIALIZED = 91,
  QIR_ERROR_NOT_FOUND = 92,
  // Scanner errors.
  QIR_ERROR_SCANNER_UNSPEC = 2000,
  QIR_ERROR_SCANNER_NOT_INITIALIZED = 2001,
  QIR_ERROR_SCANNER_CALL = 2002,
  QIR_ERROR_SCANNER_NOT_FOUND = 2003,
} qir_error_code_t;

// The record read as one value: kind in the low 32 bits, code in the high.
typedef uint64_t qir_error_raw_t;

// Raw value reported when the calling thread has no record.
#define QIR_ERROR_RAW_UNSUPPORTED ((qir_error_raw_t)0x500000002ULL)

// Message resource id of an own error number.
typedef uint32_t qir_resid_t;

// The per-thread record (layer internal; use the accessors below).
typedef struct qir_tsd_t {
  uint32_t kind;
  uint32_t code;
} qir_tsd_t;

// The setters: every failure of the layer is recorded through these two.
// Store kind and code in the calling thread's record (nothing without one):
// QIR_ETYPE_ERRNO with errno right after a failing system call, QIR_ETYPE_EAI
// with a failing lookup's EAI_ value.
void qir_set_errno(qir_etype_t kind, int code);
void qir_set_errno(qir_etype_t kind, unsigned code);
// Store one of the layer's own numbers (a qir_error_code_t; kind QIR_ETYPE_QIR).
void qir_set_last_error(unsigned code);

// The calling thread's record folded into an own error number; 5 without one.
int qir_get_last_error(void);
// The own number of a system error number (errno).
int qir_get_error_errno(int errnum);
// The record's current raw value, or QIR_ERROR_RAW_UNSUPPORTED.
qir_error_raw_t qir_get_error_raw(void);
// The calling thread's record, created on first use; null when none can be had.
qir_tsd_t* qir_get_tsd(void);

// Texts of errors. They belong to the layer; the caller never frees them.
const char* qir_error_raw_strerror(qir_error_raw_t raw);
const char* qir_get_last_strerror(void);
// Localized text of a system error number.
const char* tavrins_strerror(int errnum);

// Message resource id of an own error number (0x14100000 + index).
qir_resid_t qir_get_resid_error(unsigned code);
#define QIR_RESID_BASE 0x14100000u
#define QIR_RESID_NOMEM (QIR_RESID_BASE + 2u)

// Own numbers converted into engine codes.
int qir_error_to_istrel_error(unsigned code);
long osapi_to_istrel_error(int code);

// Sets the close-on-exec flag of a descriptor (stops the process on failure).
void qir_setfd_cloexec(int fd);
// The process id.
int qir_getpid(void);
// Ends the process at once through the run-time library's terminate routine.
[[noreturn]] void qir_abort(void);

// ---------------------------------------------------------------------------
// Report and stop.

// The assertion hook: null until tavrins_init installs tavrins_print_to_syslog.
typedef void (*qir_error_hook_t)(const char* kind, const char* file, int line);
extern qir_error_hook_t tavrins_print_error_before;

// Writes "[kind: file : line]" through the hook, or to standard error while no
// hook is set. Does not stop.
void qir_report_error(const char* kind, const char* file, int line);
// Reports with the kind "ABORT" and calls abort().
[[noreturn]] void qir_report_and_abort(const char* file, int line);
// Reports with `kind` (e.g. "EXIT", "_EXIT") and ends the process with
// _exit(status), without running the exit handlers.
[[noreturn]] void qir_report_and_exit(const char* kind, const char* file, int line, int status);

// Stops: for a broken internal contract only, never for outside input (that
// is refused with an error result). For helpers outside the hook's reach the
// standard-assertion flavour is QIR_CONTRACT ("platform/contract_check.h").

// When a platform-layer invariant fails: reports "ABORT", file and line, then abort().
#define QIR_ASSERT(cond) ((cond) ? (void)0 : qir_report_and_abort(__FILE__, __LINE__))
// As QIR_ASSERT where the report must name a fixed component and line (getstring, nodlocale).
#define QIR_ASSERT_AT(cond, file, line) ((cond) ? (void)0 : qir_report_and_abort((file), (line)))
// In a forked child: reports `kind` ("EXIT", "_EXIT") and ends it with _exit(status).
#define QIR_ASSERT_EXIT(cond, kind, status) \
  ((cond) ? (void)0 : qir_report_and_exit((kind), __FILE__, __LINE__, (status)))
