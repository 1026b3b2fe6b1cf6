// Temporary names and the file utilities built on file handles: copy, line
// reading, inserting and removing bytes, detached program start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "file_internal.h"
#include "os_internal.h"
#include "platform/os/qir_dir.h"
#include "platform/os/qir_time.h"
#include "platform/text/tutils.h"

namespace {

using qir::detail::Fail;

// The template "<dir>/<prefix>.XXXXXX" into path; false when it does not fit.
bool TempTemplate(const char* prefix, char* path, uint64_t size, const char* dir) {
  // The whole TMPDIR: a cut copy could name another, existing folder.
  if (!dir) dir = getenv("TMPDIR");
  if (!dir) dir = "/tmp";
  std::string d = dir;
  if (d.empty() || d.back() != '/') d.push_back('/');
  if (!path || size == 0) return false;
  sprintf_m(path, size, "%s%s.XXXXXX", d.c_str(), prefix ? prefix : "");
  // A cut result shows by its length: "/tmp/" and "ab" must give 5 + 2 + 7 = 14, the 7 being
  // ".XXXXXX".
  size_t want = d.size() + (prefix ? strlen(prefix) : 0) + 7;
  return strlen(path) == want;
}

}  // namespace

int qir_get_temp_dir(char* buf, uint64_t size) {
  const char* t = getenv("TMPDIR");
  strcpy_m(buf, size, t ? t : "/tmp");
  return 0;
}

char* qir_get_temp_dir(const char* prefix, char* path, uint64_t size, const char* dir) {
  if (!TempTemplate(prefix, path, size, dir)) {
    Fail(ENAMETOOLONG);
    return nullptr;
  }
  // mkdtemp replaces the X's in place, so path ends up holding the folder's real name.
  if (!mkdtemp(path)) {
    Fail(errno);
    return nullptr;
  }
  return path;
}

int qir_get_temp_fd(const char* prefix, char* path, uint64_t size, const char* dir) {
  if (!TempTemplate(prefix, path, size, dir)) return Fail(ENAMETOOLONG);
  // The file is created and opened in one step, with close-on-exec set from the start, so a
  // program started by another thread does not inherit it.
  int fd = mkostemp(path, O_CLOEXEC);
  if (fd == -1) return Fail(errno);
  return fd;
}

// The empty file stays on disk after the close, which keeps the name taken.
int qir_get_temp_file_name(const char* prefix, char* path, uint64_t size, const char* dir) {
  int fd = qir_get_temp_fd(prefix, path, size, dir);
  if (fd == -1) return -1;
  close(fd);
  return 0;
}

_qir_file_t_* qir_get_temp_file(const char* prefix, char* path, uint64_t size, const char* dir) {
  int fd = qir_get_temp_fd(prefix, path, size, dir);
  if (fd == -1) return nullptr;
  return qir_file_fdopen(fd, "w+");
}

// Opening with create-new fails on an existing file, so success means that this call made it.
int create_regular_file(const char* path) {
  _qir_file_t_* f = qir_file_open(path, nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_NEW);
  if (!f) return -1;
  qir_file_close(f);
  return 0;
}

int qir_get_temp_file_name_format(const char* format, char* out, uint64_t size) {
  return qir_create_temp_file_name_format(format, out, size, create_regular_file);
}

// The format is given one 32-bit number. create must return 0 on success and otherwise leave its
// reason as the last error, because the loop decides from it whether to go on.
int qir_create_temp_file_name_format(const char* format, char* out, uint64_t size,
                                     int (*create)(const char*)) {
  if (!format || !out || size == 0 || !create) return Fail(EINVAL);
  const char* name_format = format;
  size_t dir_len = 0;
  const char* slash = strrchr(format, '/');
  if (slash) {
    size_t part = static_cast<size_t>(slash - format);
    // Room for the folder, the slash and a NUL: "/var/t%u" has part = 4 and needs at least 6
    // bytes.
    if (size < part + 2) {
      qir_set_last_error(QIR_ERROR_INSUFFICIENT_BUFFER);
      return -1;
    }
    memcpy(out, format, part);
    out[part] = '\0';
    if (part) qir_directory_create(out);
    out[part] = '/';
    out[part + 1] = '\0';
    dir_len = part + 1;
    name_format = slash + 1;
  } else {
    qir_get_temp_dir(out, size);
    size_t len = strlen(out);
    if (len && out[len - 1] != '/' && len + 1 < size) {
      out[len] = '/';
      out[len + 1] = '\0';
    }
    dir_len = strlen(out);
  }

  uint64_t ft = qir_get_filetime();
  uint32_t value = static_cast<uint32_t>(ft >> 32) ^ static_cast<uint32_t>(ft);
  uint32_t pid = static_cast<uint32_t>(getpid());
  // The bytes of the process id fold into a signed step, so processes starting from the same time
  // value can part after the first candidate. Id 200 folds to -56 and counts down by 56; id 4626
  // (0x1212) folds to 0, which would repeat one name, so the step becomes 1.
  int8_t folded = static_cast<int8_t>((pid ^ (pid >> 8) ^ (pid >> 16) ^ (pid >> 24)) & 0xFF);
  uint32_t step = folded == 0 ? 1U : static_cast<uint32_t>(static_cast<int32_t>(folded));

  for (int attempt = 0; attempt < 32; ++attempt) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    sprintf_m(out + dir_len, size - dir_len, name_format, value);
#pragma GCC diagnostic pop
    if (create(out) == 0) return 0;
    // Only a taken name is worth another candidate; a permission error or a
    // missing folder would fail for every one.
    int cause = qir_get_last_error();
    if (cause != QIR_ERROR_EXIST && cause != QIR_ERROR_EXISTS) {
      out[0] = '\0';
      return -1;
    }
    value += step;
  }
  out[0] = '\0';
  qir_set_last_error(QIR_ERROR_EXISTS);
  return -1;
}

int qir_copy_file(const char* from, const _qir_filename_attrs_t_*, const char* to,
                  const _qir_filename_attrs_t_*, uint64_t flags) {
  return qir_copy_file_common(from, nullptr, to, nullptr, flags);
}

int qir_copy_file_common(const char* from, const _qir_filename_attrs_t_* attrs, const char* to,
                         const _qir_filename_attrs_t_* attrs2, uint64_t flags) {
  _qir_file_t_* src = qir_file_open(from, attrs, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
  if (!src) return -1;
  bool append = flags & QIR_COPY_APPEND;
  if (flags & (QIR_COPY_APPEND | QIR_COPY_REPLACE)) {
    // A destination that is the source itself would be emptied before it is
    // read (replace) or would grow without end (append): refuse it.
    struct stat from_st, to_st;
    // Device and inode are compared because two different paths can lead to one file. Without
    // either flag the test is not needed: create-new refuses an existing destination.
    int fd = qir_file_fileno(src);
    if (fd >= 0 && fstat(fd, &from_st) == 0 && linkstat64(to, &to_st, nullptr) == 0 &&
        from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino) {
      qir_file_close(src);
      return Fail(EINVAL);
    }
  }
  uint64_t disposition = append                       ? QIR_FILE_OPEN_EXISTING
                         : (flags & QIR_COPY_REPLACE) ? QIR_FILE_CREATE_ALWAYS
                                                      : QIR_FILE_CREATE_NEW;
  _qir_file_t_* dst = qir_file_open(to, attrs2, QIR_FILE_WRITE, disposition);
  if (!dst) {
    // Closing the source could overwrite errno, and the caller should see the reason the
    // destination did not open.
    int e = errno;
    qir_file_close(src);
    errno = e;
    return -1;
  }
  int result = 0;
  // The destination gets its final size before data is copied: 100 source bytes appended to 40 set
  // it to 140, and writing starts at 40. A failure here skips the copy loop.
  if (append) {
    int64_t src_size = 0, dst_size = 0;
    if (qir_file_get_info(src, nullptr, &src_size, nullptr) != 0 ||
        qir_file_get_info(dst, nullptr, &dst_size, nullptr) != 0 ||
        qir_file_truncate(dst, src_size + dst_size) != 0 || qir_file_seek(dst, dst_size, 0) < 0)
      result = -1;
  }
  std::vector<char> chunk(4096);
  while (result == 0) {
    int64_t n = qir_file_read(src, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0 || qir_file_write(dst, chunk.data(), static_cast<uint64_t>(n)) != n) result = -1;
  }
  if (qir_file_close(dst) != 0) result = -1;
  qir_file_close(src);

  // Permission bits, times and owner follow the source.
  char raw[4096];
  uint64_t raw_size = sizeof raw;
  // Done after the close, since writing would change the times again. A failure here does not
  // change the result.
  if (qir_filename_get_raw_info(from, nullptr, raw, &raw_size) == 0)
    qir_filename_set_raw_info(to, nullptr, raw, raw_size);
  return result;
}

// The buffer must be null or come from malloc, as it may be moved by realloc, and it stays the
// caller's even after a failure. The count includes the delimiter; 0 means the end of the file
// came before any byte.
int64_t qir_file_getdelim(_qir_file_t_* file, char** line, uint64_t* size, int delimiter) {
  if (!file || !line || !size) return Fail(EINVAL);
  if (!*line) {
    *line = static_cast<char*>(malloc(1024));
    if (!*line) return Fail(ENOMEM);
    *size = 1024;
  }
  if (*size == 0) return Fail(EINVAL);
  uint64_t i = 0;
  for (;;) {
    char c;
    int64_t r = qir_file_read(file, &c, 1);
    if (r < 0) return -1;
    if (r == 0) break;
    // One byte is kept for the NUL: with a size of 4 three characters fit, and the fourth first
    // doubles the buffer to 8.
    if (i + 1 >= *size) {
      char* bigger = static_cast<char*>(realloc(*line, *size * 2));
      if (!bigger) return Fail(ENOMEM);
      *line = bigger;
      *size *= 2;
    }
    (*line)[i++] = c;
    if (static_cast<unsigned char>(c) == static_cast<unsigned char>(delimiter)) break;
  }
  (*line)[i] = '\0';
  return static_cast<int64_t>(i);
}

int64_t qir_file_paste(_qir_file_t_* file, int64_t offset, const void* data, uint64_t length) {
  if (length == 0) return 0;
  int64_t size = 0;
  if (qir_file_get_info(file, nullptr, &size, nullptr) != 0) return -1;
  if (offset < 0 || offset > size) return Fail(EINVAL);
  int64_t len = static_cast<int64_t>(length);
  if (qir_file_truncate(file, size + len) != 0) return -1;
  char chunk[2048];
  int64_t end = size;
  // The tail moves from its end backwards; forwards, it would overwrite bytes not yet read. With
  // size 5000, offset 1000 and length 100, bytes 2952 to 4999 go to 3052, then 1000 to 2951 go to
  // 1100.
  while (end > offset) {
    int64_t n = end - offset < 2048 ? end - offset : 2048;
    int64_t from = end - n;
    if (qir_file_seek(file, from, 0) != from || qir_file_read(file, chunk, n) != n ||
        qir_file_seek(file, from + len, 0) != from + len || qir_file_write(file, chunk, n) != n)
      return -1;
    end = from;
  }
  if (qir_file_seek(file, offset, 0) != offset || qir_file_write(file, data, length) != len) return -1;
  return len;
}

int64_t qir_file_cut(_qir_file_t_* file, int64_t offset, uint64_t length) {
  if (length == 0) return 0;
  int64_t size = 0;
  if (qir_file_get_info(file, nullptr, &size, nullptr) != 0) return -1;
  int64_t len = static_cast<int64_t>(length);
  if (offset < 0 || len < 0 || offset + len > size) return Fail(EINVAL);
  char chunk[2048];
  int64_t from = offset + len;
  int64_t to = offset;
  // Here the tail moves down, so it is copied front to back. With size 5000, offset 1000 and
  // length 100, 2048 bytes go from 1100 to 1000, then 1852 from 3148 to 3048, and the file is cut
  // to 4900.
  while (from < size) {
    int64_t n = size - from < 2048 ? size - from : 2048;
    // Seeking from the end lands on from because the file keeps its length until the truncate
    // below.
    if (qir_file_seek(file, -(size - from), 2) != from || qir_file_read(file, chunk, n) != n ||
        qir_file_seek(file, to, 0) != to || qir_file_write(file, chunk, n) != n)
      return -1;
    from += n;
    to += n;
  }
  if (qir_file_truncate(file, size - len) != 0) return -1;
  return len;
}

// A result of 0 does not mean that the program started: execv runs in the grandchild, which is not
// waited for. argv must end with a null pointer.
int qir_execute(const char* path, const char* const* argv) {
  if (!path || !argv) return Fail(EINVAL);
  chmod(path, 0755);
  pid_t child = fork();
  if (child == -1) return Fail(errno);
  if (child == 0) {
    // The middle child exits at once and is reaped below. The orphaned grandchild is taken over by
    // the system, so it leaves the caller no zombie.
    pid_t grandchild = fork();
    QIR_ASSERT_EXIT(grandchild != -1, "_EXIT", 1);
    if (grandchild > 0) _exit(0);
    // A process group of its own keeps the program from terminal signals sent to the caller's
    // group.
    QIR_ASSERT(setpgid(0, 0) == 0);
    execv(path, const_cast<char* const*>(argv));
    QIR_ASSERT_EXIT(!"execv returned", "_EXIT", 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return Fail(errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(ENOMEM);
  return 0;
}
