// File handles: opening (with descriptor paths, named streams, the open
// lock), reading, writing, seeking, truncating, locking and closing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_internal.h"
#include "os_internal.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_time.h"
#include "platform/text/tutils.h"

// Opens files as heap handles around a stdio stream and moves data through them. An open turns
// access and disposition into system flags, gets a descriptor and hands it to qir_file_fdopen,
// which builds the handle. When a stream name was given, reads, writes and seeks work on an
// extended attribute with a position kept in the handle, not on the stdio stream. The calls that
// deal with file information or length flush first, so that the descriptor shows what was written.
// qir_file_close ends the life of the handle and its descriptors.
const qir_osdata_t qir_osdata = {"Macintosh", '/'};

namespace {

constexpr uint32_t kUnbufferedFlag = 0x1000000;
enum LastOp { kNone = 0, kRead = 1, kWrite = 2 };

// Guards last_filename, which is one buffer for the whole process, so the name read back may come
// from another thread's open.
std::mutex g_last_filename_lock;
char last_filename[1024];

}  // namespace

// The stream owns the main descriptor. extra_fd is -1 or a second descriptor that the handle
// closes as well. stream_name is null for the file's plain content, else a heap string, and only
// then does stream_pos count.
struct _qir_file_t_ {
  FILE* stream;
  int extra_fd;
  uint32_t flags;
  int last_op;
  char* stream_name;
  uint64_t stream_pos;
};

namespace qir::detail {

void SetLastFilename(const char* path) {
  std::lock_guard<std::mutex> g(g_last_filename_lock);
  strcpy_m(last_filename, sizeof last_filename, path);
}

void LastFilename(char* out, size_t size) {
  std::lock_guard<std::mutex> g(g_last_filename_lock);
  strcpy_m(out, size, last_filename);
}

}  // namespace qir::detail

void qir_get_last_filename(char* buf, size_t size) { qir::detail::LastFilename(buf, size); }

int qir_fd_parse(const char* path) {
  static const char kPrefix[] = "/dev/fd/";
  if (!path || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  const char* p = path + sizeof kPrefix - 1;
  // At least one digit is required, so the bare prefix gives -1 and not descriptor 0.
  if (*p < '0' || *p > '9') return -1;
  long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    // Testing after each digit keeps n far from overflowing: 2147483647 passes, 2147483648 gives
    // -1.
    if (n > 0x7fffffff) return -1;
    ++p;
  }
  return static_cast<int>(n);
}

// The mode matters only when the flags let open create the file, which then belongs to its owner
// alone.
int open_int(const char* path, int flags) { return open(path, flags | O_CLOEXEC, 0600); }

// Takes over a valid descriptor: on success the handle closes it later, and on a failure past the
// first test it is closed here, so the caller must not close it again.
_qir_file_t_* qir_file_fdopen(int fd, const char* mode) {
  if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
    qir_set_errno(QIR_ETYPE_ERRNO, EBADF);
    errno = EBADF;
    return nullptr;
  }
  qir::detail::SetCloexec(fd);
  FILE* f = fdopen(fd, mode);
  if (!f) {
    int e = errno;
    close(fd);
    qir_set_errno(QIR_ETYPE_ERRNO, e);
    errno = e;
    return nullptr;
  }
  auto* h = static_cast<_qir_file_t_*>(calloc(1, sizeof(_qir_file_t_)));
  if (!h) {
    fclose(f);
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    errno = ENOMEM;
    return nullptr;
  }
  h->stream = f;
  // calloc has cleared the other fields, but 0 is a valid descriptor, so an unset one has to be
  // -1.
  h->extra_fd = -1;
  return h;
}

_qir_file_t_* qir_file_open(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t access,
                            uint64_t disposition) {
  return qir_file_open_timeout(path, attrs, access, disposition, 0);
}

namespace {

// Closes first and stores the error afterwards, because close may change errno.
_qir_file_t_* FailOpen(int fd, int e) {
  if (fd != -1) close(fd);
  qir_set_errno(QIR_ETYPE_ERRNO, e);
  errno = e;
  return nullptr;
}

// Takes the open lock, retrying every `step` ms until ms have passed.
// 0, or -1 with the last error set (the descriptor stays open).
int TakeOpenLock(int fd, bool exclusive, int ms, int step) {
  // With ms 500 and step 200 the sleeps are 200, 200 and 100, with a try before each and one after
  // the last. With ms 0 there is a single try. An interrupted call is repeated without using up
  // any of the time.
  int remaining = ms;
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      qir_set_errno(QIR_ETYPE_ERRNO, e);
      errno = e;
      return -1;
    }
    if (remaining <= 0) {
      qir_set_last_error(QIR_ERROR_TIMEOUT);
      return -1;
    }
    qir_msleep(remaining < step ? remaining : step);
    remaining -= step;
  }
}

}  // namespace

_qir_file_t_* qir_file_open_timeout(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t access,
                                    uint64_t disposition, int ms) {
  uint64_t rest = access & ~(QIR_FILE_IGNORED_BITS | QIR_FILE_LOCK | QIR_FILE_UNBUFFERED);
  QIR_ASSERT(rest <= 3);
  QIR_ASSERT(disposition >= 1 && disposition <= 5);
  if (!path) return FailOpen(-1, EINVAL);

  // What is left is 0 to 3: 2 means write only, 3 both ways, and 0 and 1 both mean read only.
  int acc = static_cast<int>(rest);
  bool want_write = acc >= 2;
  bool want_read = acc != 2;
  int flags = acc == 2 ? O_WRONLY : acc == 3 ? O_RDWR : O_RDONLY;
  switch (disposition) {
    case QIR_FILE_CREATE_NEW: flags |= O_CREAT | O_TRUNC | O_EXCL; break;
    case QIR_FILE_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case QIR_FILE_OPEN_EXISTING: break;
    case QIR_FILE_OPEN_ALWAYS: flags |= O_CREAT; break;
    case QIR_FILE_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
  }
  // The wait is split into about five steps, none planned shorter than 200 ms: 5000 gives 1000,
  // while 500 gives 200.
  int step = ms / 5 > 200 ? ms / 5 : 200;

  std::string stream;
  bool has_stream = qir::detail::StreamName(attrs, &stream);

  int fd = -1;
  int dfd = qir_fd_parse(path);
  if (dfd >= 0) {
    int fl = fcntl(dfd, F_GETFL);
    if (fl == -1) return FailOpen(-1, EACCES);
    int mode = fl & O_ACCMODE;
    // The descriptor must already allow what is asked for. One in append mode is refused for
    // writing, because the system would put the data at the end whatever the position.
    if ((want_read && mode == O_WRONLY) || (want_write && mode == O_RDONLY) ||
        (want_write && (fl & O_APPEND)))
      return FailOpen(-1, EACCES);
    if (has_stream) {
      // ENODATA means that there is no such stream, which is as good as having removed it.
      if ((flags & O_TRUNC) && qir::detail::XattrRemove(dfd, nullptr, stream.c_str()) != 0 &&
          errno != ENODATA)
        return FailOpen(-1, errno);
    } else {
      if ((flags & O_TRUNC) && ftruncate(dfd, 0) != 0) return FailOpen(-1, errno);
      // Starts at the beginning, as a fresh open would. The result is not checked, so a descriptor
      // that cannot seek, such as a pipe, still goes through.
      lseek(dfd, 0, SEEK_SET);
    }
    // The handle gets a duplicate, so closing it leaves the caller's descriptor open. The two
    // still share one file position.
    fd = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    if (fd == -1) return FailOpen(-1, errno);
  } else {
    // These flags act on the file and not on its stream: they would empty the file's own content,
    // or refuse a file that exists.
    if (has_stream) flags &= ~(O_TRUNC | O_EXCL);
    fd = qir::detail::IsLongPath(path) ? qir::detail::LongOpen(path, flags) : open_int(path, flags);
    if (fd == -1) return FailOpen(-1, errno);
    if (access & QIR_FILE_LOCK) {
      // Writers ask for an exclusive lock and readers for a shared one.
      if (TakeOpenLock(fd, want_write, ms, step) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
      }
    }
  }

  qir::detail::SetLastFilename(path);
  // Indexed by acc. In fdopen the w mode does not truncate, so what happens to the old content was
  // settled by the flags above.
  static const char* const kModes[] = {"r", "r", "w", "r+"};
  _qir_file_t_* h = qir_file_fdopen(fd, kModes[acc]);
  if (!h) return nullptr;
  if (access & QIR_FILE_UNBUFFERED) {
    h->flags |= kUnbufferedFlag;
    // setvbuf has to come before the first read or write on the stream.
    if (setvbuf(h->stream, nullptr, _IONBF, 0) != 0) {
      fclose(h->stream);
      free(h);
      return nullptr;
    }
  }
  if (has_stream) {
    h->stream_name = strdup(stream.c_str());
    if (!h->stream_name) {
      // The close may store an error of its own, so ENOMEM is set after it.
      qir_file_close(h);
      return FailOpen(-1, ENOMEM);
    }
    h->stream_pos = 0;
  }
  return h;
}

namespace {

// Repositions the stream between a read and a write, as stdio requires.
void Switch(_qir_file_t_* f, int op) {
  if (f->last_op != kNone && f->last_op != op) fseeko(f->stream, 0, SEEK_CUR);
  f->last_op = op;
}

int StreamFd(_qir_file_t_* f) { return fileno(f->stream); }

int64_t StreamSize(_qir_file_t_* f) {
  int64_t n = qir::detail::XattrGet(StreamFd(f), nullptr, f->stream_name, nullptr, 0, 0);
  if (n < 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return n;
}

// Flushes and drops read-ahead so that descriptor and stream agree.
int FlushLocked(_qir_file_t_* f) {
  f->last_op = kNone;
  if (fflush(f->stream) != 0 && errno != EBADF) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    return -1;
  }
  return 0;
}

}  // namespace

int64_t qir_file_read(_qir_file_t_* f, void* buf, uint64_t n) {
  if (f->stream_name) {
    int64_t r = qir::detail::XattrRead(StreamFd(f), f->stream_name, buf, n,
                                       static_cast<uint32_t>(f->stream_pos));
    if (r < 0) {
      qir_set_errno(QIR_ETYPE_ERRNO, errno);
      return -1;
    }
    f->stream_pos += static_cast<uint64_t>(r);
    return r;
  }
  // The lock holds the switch and the transfer together, so no other thread can get in between
  // them. The unlocked calls below depend on it.
  flockfile(f->stream);
  Switch(f, kRead);
  size_t r = fread_unlocked(buf, 1, n, f->stream);
  int64_t result = static_cast<int64_t>(r);
  // Bytes that arrived before an error are returned as a short read. A 0 without the error flag is
  // the end of the file.
  if (r == 0 && ferror_unlocked(f->stream)) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    result = -1;
  }
  funlockfile(f->stream);
  return result;
}

int64_t qir_file_write(_qir_file_t_* f, const void* data, uint64_t n) {
  if (f->stream_name) {
    if (qir::detail::XattrSet(StreamFd(f), nullptr, f->stream_name, data, n,
                              static_cast<uint32_t>(f->stream_pos)) != 0) {
      qir_set_errno(QIR_ETYPE_ERRNO, errno);
      return -1;
    }
    f->stream_pos += n;
    return static_cast<int64_t>(n);
  }
  flockfile(f->stream);
  Switch(f, kWrite);
  size_t w = fwrite_unlocked(data, 1, n, f->stream);
  funlockfile(f->stream);
  // A short write counts as a failure, though part of the data may have gone out. Success may only
  // mean that the data is in the buffer, so an error can still appear at a flush or close.
  if (w < n) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno ? errno : EIO);
    return -1;
  }
  return static_cast<int64_t>(n);
}

int64_t qir_file_seek(_qir_file_t_* f, int64_t offset, int whence) {
  QIR_ASSERT(whence >= 0 && whence <= 2);
  if (f->stream_name) {
    int64_t base = 0;
    if (whence == 1) base = static_cast<int64_t>(f->stream_pos);
    if (whence == 2) {
      base = StreamSize(f);
      if (base < 0) return -1;
    }
    int64_t pos = base + offset;
    // A stream position stops at the start: position 10 moved by -15 gives 0, not an error. There
    // is no upper limit.
    if (pos < 0) pos = 0;
    f->stream_pos = static_cast<uint64_t>(pos);
    return pos;
  }
  flockfile(f->stream);
  // The seek itself is the repositioning between read and write, so the next operation needs none
  // from Switch.
  f->last_op = kNone;
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  int64_t r = -1;
  if (fseeko(f->stream, offset, kWhence[whence]) == 0) r = ftello(f->stream);
  if (r < 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  funlockfile(f->stream);
  return r;
}

int qir_file_flush(_qir_file_t_* f) {
  // Stream writes go straight to the attribute, so there is nothing to flush.
  if (f->stream_name) return 0;
  flockfile(f->stream);
  int r = FlushLocked(f);
  funlockfile(f->stream);
  return r;
}

int qir_file_truncate(_qir_file_t_* f, int64_t length) {
  if (f->stream_name) {
    if (length == 0 && f->stream_pos == 0 &&
        qir::detail::XattrRemove(StreamFd(f), nullptr, f->stream_name) != 0 && errno != ENODATA) {
      qir_set_errno(QIR_ETYPE_ERRNO, errno);
      return -1;
    }
    return 0;
  }
  flockfile(f->stream);
  // Buffered data must reach the file before the cut; written later, it could make the file grow
  // again.
  int r = FlushLocked(f);
  if (r == 0 && ftruncate(fileno(f->stream), length) != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    r = -1;
  }
  // Moves to the new end. A position left beyond it would make the next write leave a gap.
  if (r == 0 && fseeko(f->stream, length, SEEK_SET) != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    r = -1;
  }
  clearerr_unlocked(f->stream);
  funlockfile(f->stream);
  return r;
}

int qir_file_get_info(_qir_file_t_* f, uint64_t* mtime, int64_t* size, int* attributes) {
  // Without the flush, bytes still in the buffer would be missing from the size.
  if (qir_file_flush(f) != 0) return -1;
  _qir_file_info info;
  if (qir_fill_info(nullptr, fileno(f->stream), &info) != 0) return -1;
  // For a named stream only the size is its own; time and attributes remain those of the file.
  if (f->stream_name) {
    int64_t n = StreamSize(f);
    if (n < 0) return -1;
    info.size = n;
  }
  qir::detail::StoreInfo(info, mtime, size, attributes);
  return 0;
}

int64_t qir_file_get_size(_qir_file_t_* f) {
  int64_t size = -1;
  if (qir_file_get_info(f, nullptr, &size, nullptr) != 0) return -1;
  return size;
}

int qir_file_get_mtime(_qir_file_t_* f, uint64_t* out) { return qir_file_get_info(f, out, nullptr, nullptr); }

int qir_file_fileno(_qir_file_t_* f) {
  // Whoever uses the raw descriptor must find the buffered data in the file. An extra descriptor,
  // once set, is given out in place of the stream's own.
  if (qir_file_flush(f) != 0) return -1;
  return f->extra_fd != -1 ? f->extra_fd : fileno(f->stream);
}

int qir_file_set_fileno(_qir_file_t_* f, int fd) {
  QIR_ASSERT(fd >= 0 && f->extra_fd == -1);
  int previous = f->extra_fd;
  // The handle now owns fd, and qir_file_close will close it.
  f->extra_fd = fd;
  return previous;
}

int qir_file_setvbuf(_qir_file_t_* f, qir_hfile_buffering_mode mode, uint64_t size, void* buffer) {
  static const int kModes[] = {_IOFBF, _IOLBF, _IONBF};
  // The cast turns a negative mode into a large number, so one test covers both ends of the table.
  if (static_cast<unsigned>(mode) > 2) {
    qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
    return -1;
  }
  // A buffer given by the caller must stay valid until the stream is closed.
  if (setvbuf(f->stream, static_cast<char*>(buffer), kModes[mode], size) != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno ? errno : EINVAL);
    return -1;
  }
  return 0;
}

namespace {

// Sets, clears or tests a record lock on a byte range, where length 0 reaches to the end of the
// file however far it grows. Only handles opened unbuffered are accepted: a stdio buffer could
// read ahead of the lock or write after its release. The system keeps such locks per process and
// drops them when the process closes any descriptor of the file.
int RangeLock(_qir_file_t_* f, int cmd, short type, int64_t offset, int64_t length) {
  if (!(f->flags & kUnbufferedFlag)) {
    qir_set_errno(QIR_ETYPE_ERRNO, ENOTSUP);
    errno = ENOTSUP;
    return -1;
  }
  int fd = fileno(f->stream);
  if (fd < 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, EBADF);
    errno = EBADF;
    return -1;
  }
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  int r;
  do {
    // Only the waiting form is repeated after a signal.
    r = fcntl(fd, cmd, &fl);
  } while (r == -1 && errno == EINTR && cmd == F_SETLKW);
  if (r == -1) {
    // The system may report a conflicting lock as EACCES or EAGAIN; callers get EAGAIN for both.
    int e = errno == EACCES ? EAGAIN : errno;
    qir_set_errno(QIR_ETYPE_ERRNO, e);
    errno = e;
    return -1;
  }
  // A test succeeds as a call even when the range is taken. It leaves F_UNLCK if the lock could be
  // had, else the type of the lock in the way.
  if (cmd == F_GETLK && fl.l_type != F_UNLCK) {
    qir_set_errno(QIR_ETYPE_ERRNO, EAGAIN);
    errno = EAGAIN;
    return -1;
  }
  return 0;
}

}  // namespace

int qir_file_lock(_qir_file_t_* f, int type, int64_t offset, int64_t length) {
  switch (type) {
    case QIR_LOCK_SHARED_NOWAIT: return RangeLock(f, F_SETLK, F_RDLCK, offset, length);
    case QIR_LOCK_SHARED_WAIT: return RangeLock(f, F_SETLKW, F_RDLCK, offset, length);
    case QIR_LOCK_EXCLUSIVE_NOWAIT: return RangeLock(f, F_SETLK, F_WRLCK, offset, length);
    case QIR_LOCK_EXCLUSIVE_WAIT: return RangeLock(f, F_SETLKW, F_WRLCK, offset, length);
    case QIR_LOCK_TEST_SHARED: return RangeLock(f, F_GETLK, F_RDLCK, offset, length);
    case QIR_LOCK_TEST_EXCLUSIVE: return RangeLock(f, F_GETLK, F_WRLCK, offset, length);
    default:
      qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
      errno = EINVAL;
      return -1;
  }
}

int qir_file_unlock(_qir_file_t_* f, int64_t offset, int64_t length) {
  return RangeLock(f, F_SETLK, F_UNLCK, offset, length);
}

int qir_file_get_raw_info(_qir_file_t_* f, void* out, uint64_t* size) {
  if (f->stream_name) {
    qir_set_errno(QIR_ETYPE_ERRNO, EPERM);
    return -1;
  }
  // size carries the room on entry and the needed size on return, so a call with 0 asks how much
  // to provide.
  if (*size < sizeof(raw_info_t)) {
    *size = sizeof(raw_info_t);
    qir_set_last_error(QIR_ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  *size = sizeof(raw_info_t);
  if (qir_file_flush(f) != 0) return -1;
  raw_info_t info;
  if (fd_get_raw_info_int(fileno(f->stream), info) != 0) return -1;
  memcpy(out, &info, sizeof info);
  return 0;
}

int qir_file_set_raw_info(_qir_file_t_* f, const void* data, uint64_t length) {
  if (f->stream_name) {
    qir_set_errno(QIR_ETYPE_ERRNO, EPERM);
    return -1;
  }
  if (length != sizeof(raw_info_t)) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return -1;
  }
  // Data flushed after the change would give the file a new modification time over the one set
  // here.
  if (qir_file_flush(f) != 0) return -1;
  raw_info_t info;
  memcpy(&info, data, sizeof info);
  return fd_set_raw_info_int(fileno(f->stream), info);
}

int qir_file_close(_qir_file_t_* f) {
  if (!f) return 0;
  int r = 0;
  int e = 0;
  // The handle is released even when fclose fails, so it must not be used or closed again. If both
  // closes fail, the error of the second is the one reported.
  if (fclose(f->stream) != 0) {
    e = errno;
    r = -1;
  }
  if (f->extra_fd != -1 && close(f->extra_fd) != 0) {
    e = errno;
    r = -1;
  }
  free(f->stream_name);
  free(f);
  if (r != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, e);
    errno = e;
  }
  return r;
}

namespace qir::detail {
// Descriptor and stream name of a handle, for the named-stream listing.
int HandleFd(_qir_file_t_* f) { return fileno(f->stream); }
}  // namespace qir::detail
