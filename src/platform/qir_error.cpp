// Per-thread last-error record, its fold into the layer's own numbers, and the
// layer's report-and-stop.

#include "platform/qir_error.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>

// When set, this hook receives each report in place of the line on stderr.
qir_error_hook_t tavrins_print_error_before = nullptr;

namespace {

// The key is created once for the process; tsd_key has a meaning only while tsd_key_valid is true.
pthread_once_t tsd_once = PTHREAD_ONCE_INIT;
pthread_key_t tsd_key;
bool tsd_key_valid = false;

// Key destructor: pthreads calls it at thread exit with that thread's record.
void tsd_free(void* p) { free(p); }

void tsd_create_key() { tsd_key_valid = pthread_key_create(&tsd_key, tsd_free) == 0; }

// Set when an error could not be recorded because this thread's record could
// not be made; the next read then answers "last error unsupported" instead of
// a fresh record's success.
thread_local bool t_record_lost = false;

}  // namespace

// Returns the calling thread's record, made zero-filled on first use. Null means that the key or
// the memory could not be had, so callers must test for it.
qir_tsd_t* qir_get_tsd(void) {
  pthread_once(&tsd_once, tsd_create_key);
  if (!tsd_key_valid) return nullptr;
  qir_tsd_t* tsd = static_cast<qir_tsd_t*>(pthread_getspecific(tsd_key));
  if (tsd) return tsd;
  tsd = static_cast<qir_tsd_t*>(calloc(1, sizeof(qir_tsd_t)));
  if (!tsd) return nullptr;  // the next access tries again
  // A record that is not stored could not be found again by the next call, so it is freed before
  // the assertion stops.
  if (pthread_setspecific(tsd_key, tsd) != 0) {
    free(tsd);
    QIR_ASSERT(!"per-thread record not stored");
  }
  return tsd;
}

// The cast picks the unsigned overload. Negative codes keep their bits, and qir_get_last_error()
// casts back to int where the sign matters.
void qir_set_errno(qir_etype_t kind, int code) { qir_set_errno(kind, static_cast<unsigned>(code)); }

void qir_set_errno(qir_etype_t kind, unsigned code) {
  int saved = errno;  // the failing call's errno stays visible to the caller
  qir_tsd_t* tsd = qir_get_tsd();
  if (tsd) {
    tsd->kind = static_cast<uint32_t>(kind);
    tsd->code = code;
    // A stored error ends the lost state left by an earlier failure.
    t_record_lost = false;
  } else {
    t_record_lost = true;
  }
  errno = saved;
}

void qir_set_last_error(unsigned code) { qir_set_errno(QIR_ETYPE_QIR, code); }

// Packs the kind into the low 32 bits and the code into the high 32, without folding. Kind 1 with
// code 2 gives 0x0000000200000001.
qir_error_raw_t qir_get_error_raw(void) {
  int saved = errno;
  qir_tsd_t* tsd = qir_get_tsd();
  // The first access may allocate, which can change errno; reading the last error must not disturb
  // it.
  errno = saved;
  if (!tsd || t_record_lost) return QIR_ERROR_RAW_UNSUPPORTED;
  return static_cast<qir_error_raw_t>(tsd->kind) | (static_cast<qir_error_raw_t>(tsd->code) << 32);
}

// System error numbers by name. The numbering differs between systems, so the
// table is written by name; a number not named here gives 1 (unspecified).
int qir_get_error_errno(int errnum) {
  // Several system numbers share one result, so the exact errno can be had only from
  // qir_get_error_raw().
  switch (errnum) {
    case 0: return QIR_ERROR_SUCCESS;
    case EPERM: return QIR_ERROR_PERM;
    case ENOENT: return QIR_ERROR_NOENT;
    case ESRCH: return QIR_ERROR_SRCH;
    case EINTR: return QIR_ERROR_INTR;
    case EIO: return QIR_ERROR_READ;
    case ENXIO: return QIR_ERROR_NXIO;
    case E2BIG: return QIR_ERROR_2BIG;
    case ENOEXEC: return QIR_ERROR_NOEXEC;
    case EBADF: return QIR_ERROR_BADF;
    case ECHILD: return QIR_ERROR_CHILD;
    case ENOMEM: return QIR_ERROR_NOMEM;
    case EACCES: return QIR_ERROR_ACCESS_DENIED;
    case EFAULT: return QIR_ERROR_INVALID_ARG;
    case ENOTBLK: return QIR_ERROR_NOTBLK;
    case EBUSY: return QIR_ERROR_BUSY;
    case EEXIST: return QIR_ERROR_EXIST;
    case EXDEV: return QIR_ERROR_XDEV;
    case ENODEV: return QIR_ERROR_NODEV;
    // A path component that is not a directory is reported like a missing file, the same result as
    // ENOENT.
    case ENOTDIR: return QIR_ERROR_NOENT;
    case EISDIR: return QIR_ERROR_ISDIR;
    case EINVAL: return QIR_ERROR_INVALID_ARG;
    case ENFILE: return QIR_ERROR_NFILE;
    case EMFILE: return QIR_ERROR_MFILE;
    case ENOTTY: return QIR_ERROR_NOTTY;
    case ETXTBSY: return QIR_ERROR_TXTBSY;
    case EFBIG: return QIR_ERROR_FBIG;
    case ENOSPC: return QIR_ERROR_NOSPC;
    case ESPIPE: return QIR_ERROR_SPIPE;
    case EROFS: return QIR_ERROR_ROFS;
    case EMLINK: return QIR_ERROR_MLINK;
    case EPIPE: return QIR_ERROR_BROKEN_PIPE;
    // Shared with ENAMETOOLONG below. qir_strftime() records ERANGE for a short buffer, so its
    // callers read this number.
    case ERANGE: return QIR_ERROR_INSUFFICIENT_BUFFER;
    case EAGAIN: return QIR_ERROR_AGAIN;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ, since a duplicate case label is an error.
    case EWOULDBLOCK: return QIR_ERROR_AGAIN;
#endif
    // A non-blocking connect that has started but not finished therefore reads the same as EAGAIN.
    case EINPROGRESS: return QIR_ERROR_AGAIN;
    case EALREADY: return QIR_ERROR_ALREADY;
    case ENOTSOCK: return QIR_ERROR_NOTSOCK;
    case EDESTADDRREQ: return QIR_ERROR_DESTADDRREQ;
    case EMSGSIZE: return QIR_ERROR_MSGSIZE;
    case EPROTOTYPE: return QIR_ERROR_PROTOTYPE;
    case ENOPROTOOPT: return QIR_ERROR_NOPROTOOPT;
    case EPROTONOSUPPORT: return QIR_ERROR_PROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return QIR_ERROR_SOCKTNOSUPPORT;
    case EPFNOSUPPORT: return QIR_ERROR_PFNOSUPPORT;
    case EAFNOSUPPORT: return QIR_ERROR_AFNOSUPPORT;
    case EADDRINUSE: return QIR_ERROR_ADDRINUSE;
    case EADDRNOTAVAIL: return QIR_ERROR_ADDRNOTAVAIL;
    case ENETDOWN: return QIR_ERROR_NETDOWN;
    case ENETUNREACH: return QIR_ERROR_NETUNREACH;
    case ENETRESET: return QIR_ERROR_NETRESET;
    case ECONNABORTED: return QIR_ERROR_CONNABORTED;
    case ECONNRESET: return QIR_ERROR_CONN_RESET;
    case ENOBUFS: return QIR_ERROR_NOBUFS;
    case ENOTCONN: return QIR_ERROR_NOT_CONNECTED;
    // The same number that qir_select() sets for its own time-outs, so callers need only one test.
    case ETIMEDOUT: return QIR_ERROR_TIMEOUT;
    case ECONNREFUSED: return QIR_ERROR_REFUSED;
    case ELOOP: return QIR_ERROR_LOOP;
    case ENAMETOOLONG: return QIR_ERROR_INSUFFICIENT_BUFFER;
    case EHOSTDOWN: return QIR_ERROR_HOSTDOWN;
    case EHOSTUNREACH: return QIR_ERROR_HOSTUNREACH;
    case ENOTEMPTY: return QIR_ERROR_NOTEMPTY;
    case EUSERS: return QIR_ERROR_USERS;
    case EDQUOT: return QIR_ERROR_DQUOT;
    case ENOSYS: return QIR_ERROR_NOSYS;
    case EOVERFLOW: return QIR_ERROR_OVERFLOW;
    case ECANCELED: return QIR_ERROR_CANCELED;
    case ENOMSG: return QIR_ERROR_NOMSG;
    case EBADMSG: return QIR_ERROR_BADMSG;
    case ENODATA: return QIR_ERROR_NODATA;
    case EPROTO: return QIR_ERROR_PROTO;
    case ETIME: return QIR_ERROR_TIME;
    default: return QIR_ERROR_UNSPEC;
  }
}

namespace {

// Folds a second numbering into the layer's own. Several codes can share a result, so the original
// cannot be recovered from it.
int fold_istrel(unsigned code) {
  switch (code) {
    case 0: return QIR_ERROR_SUCCESS;
    case 5000: return QIR_ERROR_UNSPEC;
    case 6000:
    case 14011: return QIR_ERROR_FILE_CORRUPTED;
    case 6002:
    case 14014: return QIR_ERROR_NOENT;
    case 6003:
    case 7009: return QIR_ERROR_INSUFFICIENT_BUFFER;
    case 6005:
    case 7003:
    case 9000:
    case 14004:
    case 14005: return QIR_ERROR_FILE_OPEN;
    case 7002: return QIR_ERROR_NOMEM;
    case 7004:
    case 9001: return QIR_ERROR_FILE_READ;
    case 7005:
    case 9002: return QIR_ERROR_FILE_WRITE;
    case 7008: return QIR_ERROR_FILE_SEEK;
    case 7010:
    case 7011:
    case 7012: return QIR_ERROR_INVALID_ARG;
    case 7014: return QIR_ERROR_INVALID_SIGNATURE;
    case 7015:
    case 15000: return QIR_ERROR_NOT_INITIALIZED;
    case 7016: return QIR_ERROR_NOT_FOUND;
    case 7018:
    case 9006: return QIR_ERROR_ACCESS_DENIED;
    case 7019:
    case 9009: return QIR_ERROR_SHARING_VIOLATION;
    case 7020:
    case 9011: return QIR_ERROR_PATH_NOT_FOUND;
    case 7021: return QIR_ERROR_LOCK_VIOLATION;
    case 7022:
    case 11502: return QIR_ERROR_TIMEOUT;
    case 7500:
    case 7501: return QIR_ERROR_READ;
    case 8000: return QIR_ERROR_SCANNER_NOT_FOUND;
    case 11501:
    case 14010: return QIR_ERROR_FBIG;
    case 14001:
    case 14009:
    case 15001: return QIR_ERROR_NOSPC;
    // Unlisted codes get their own catch-all here, while the errno table falls back to
    // QIR_ERROR_UNSPEC. Code 5000 is listed and does give QIR_ERROR_UNSPEC.
    default: return QIR_ERROR_SCANNER_CALL;
  }
}

}  // namespace

// Turns the thread's record into one of the layer's own numbers, choosing the table by kind. It
// does not clear the record, so repeated calls give the same answer until another error is set.
int qir_get_last_error(void) {
  int saved = errno;
  qir_tsd_t* tsd = qir_get_tsd();
  errno = saved;
  // Without this test, a record created after a lost error would read as success.
  if (!tsd || t_record_lost) return QIR_ERROR_LASTERR_SUPPORT;
  switch (tsd->kind) {
    case QIR_ETYPE_ERRNO: return qir_get_error_errno(static_cast<int>(tsd->code));
    // Of the resolver codes only the out-of-memory one is told apart. The cast to int matters
    // because these codes are negative on some systems.
    case QIR_ETYPE_EAI: return static_cast<int>(tsd->code) == EAI_MEMORY ? QIR_ERROR_NOMEM : QIR_ERROR_UNSPEC;
    // Already one of the layer's own numbers, so it is returned unchanged.
    case QIR_ETYPE_QIR: return static_cast<int>(tsd->code);
    case QIR_ETYPE_ISTREL: return fold_istrel(tsd->code);
    default: return QIR_ERROR_LASTERR_SUPPORT;
  }
}

// Maps an error number to a resource id through ranges that do not overlap. Codes 2 to 24 keep
// their value, 29 to 85 become 36 to 92, and 86 to 92 become 95 to 101. Codes 25 and 26 sit apart
// at 93 and 94, and 2000 to 2003 become 31 to 34. Code 1 and any number outside the ranges give
// index 1.
qir_resid_t qir_get_resid_error(unsigned code) {
  unsigned index;
  if (code == 0)
    index = 0;
  else if (code >= 2 && code <= 24)
    index = code;
  else if (code == 27)
    index = 25;
  else if (code == 28)
    index = 26;
  else if (code >= 2000 && code <= 2003)
    index = code - 2000 + 31;
  else if (code >= 29 && code <= 85)
    index = code + 7;
  else if (code == 25)
    index = 93;
  else if (code == 26)
    index = 94;
  else if (code >= 86 && code <= 92)
    index = code + 9;
  else
    index = 1;
  return QIR_RESID_BASE + index;
}

// The code is the index into the row, which covers 0 to 14; from 15 on the answer is 5000. For
// example, 8 gives 7009, which fold_istrel() maps to QIR_ERROR_INSUFFICIENT_BUFFER.
int qir_error_to_istrel_error(unsigned code) {
  static const int row[] = {0,    5000, 7002, 7004, 7005, 5000, 5000, 5000,
                            7009, 5000, 7010, 7016, 7020, 7018, 7019};
  return code < sizeof row / sizeof row[0] ? row[code] : 5000;
}

long osapi_to_istrel_error(int code) {
  // A separate row for 0 to 10 that differs from the one above: 6 and 7 give 7004 here, and 9
  // gives 3104.
  static const long row[] = {0, 5000, 7002, 7004, 7005, 5000, 7004, 7004, 7009, 3104, 7010};
  // The sign is tested first, because a negative code cast to size_t would become a huge index.
  if (code < 0 || static_cast<size_t>(code) >= sizeof row / sizeof row[0]) return 5000;
  return row[code];
}

// Reads the descriptor's flags first so that the others are kept, and skips the second call when
// the flag is already set. An invalid fd fails the first assertion.
void qir_setfd_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  QIR_ASSERT(flags != -1);
  if (!(flags & FD_CLOEXEC)) {
    QIR_ASSERT(fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != -1);
  }
}

int qir_getpid(void) { return static_cast<int>(getpid()); }

// Goes through the C++ terminate handler and prints no report, unlike qir_report_and_abort().
void qir_abort(void) { std::terminate(); }

void qir_report_error(const char* kind, const char* file, int line) {
  // Passing a null pointer for %s is undefined, and the hook is spared null strings too.
  if (!kind) kind = "";
  if (!file) file = "";
  qir_error_hook_t hook = tavrins_print_error_before;
  if (hook) {
    hook(kind, file, line);
  } else {
    fprintf(stderr, "[%s: %s : %d]\n", kind, file, line);
    // Flushed at once because the callers below end the process through abort() or _exit(), which
    // need not flush stdio.
    fflush(stderr);
  }
}

void qir_report_and_abort(const char* file, int line) {
  qir_report_error("ABORT", file, line);
  // Reached even when a hook handled the report, so a hook that returns cannot keep the process
  // running.
  abort();
}

void qir_report_and_exit(const char* kind, const char* file, int line, int status) {
  qir_report_error(kind, file, line);
  _exit(status);
}
