// Path operations of the file API: delete, rename, information, raw
// information, times, free space, link destination.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "file_internal.h"
#include "os_internal.h"
#include "platform/os/qir_file.h"
#include "platform/os/qir_time.h"
#include "platform/text/tutils.h"

namespace {

using qir::detail::Fail;

// Clears the user-immutable flag of a regular file. 0 when the flag is not
// (or no longer) set; -1 when it is set and cannot be cleared.
int ClearImmutable(const char* path) {
  // O_NONBLOCK keeps the open from hanging if the path has become a pipe, and O_NOFOLLOW refuses a
  // link.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  // A file that cannot be opened counts as not flagged, and the unlink in remove_int then gives
  // the real answer.
  if (fd == -1) return 0;
  int flags = 0;
  int r = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags &= ~FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) r = -1;
  }
  close(fd);
  return r;
}

}  // namespace

// Deletes a plain path. A symbolic link is only unlinked, its target left
// alone. A regular file loses a user-immutable flag first, and its content is
// emptied only once its last name is gone (so other hard links keep their
// data and a refused unlink loses nothing); emptying it frees the space even
// while someone still holds it open. The result is that of the unlink.
int remove_int(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  int fd = -1;
  if (S_ISREG(st.st_mode)) {
    if (ClearImmutable(path) != 0) {
      errno = EPERM;
      return -1;
    }
    // Opened before the unlink, since no name may lead to the file afterwards. If this fails, the
    // emptying is skipped and the delete goes on.
    fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  }
  int r = unlink(path);
  int e = errno;
  if (fd != -1) {
    struct stat now;
    if (r == 0 && fstat(fd, &now) == 0 && now.st_nlink == 0) (void)ftruncate(fd, 0);
    close(fd);
  }
  // The calls after the unlink may have changed errno, and the caller needs the unlink's own.
  errno = e;
  return r;
}

// access follows links, so a link whose target is missing counts as absent.
int access_int(const char* path) { return access(path, F_OK) == 0 ? 0 : -1; }

int64_t disk_free_space_int(const char* path) {
  struct statvfs vfs;
  if (statvfs(path, &vfs) != 0) return -1;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. Both are widened before the multiplication.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

void qir_fill_utimens_int(const struct stat* st, QIR_FILE_UTIMENS* out) {
  out->atime_sec = st->st_atim.tv_sec;
  out->atime_nsec = static_cast<int32_t>(st->st_atim.tv_nsec);
  out->mtime_sec = st->st_mtim.tv_sec;
  out->mtime_nsec = static_cast<int32_t>(st->st_mtim.tv_nsec);
}

namespace {

void RawFromStat(const struct stat& st, raw_info_t& out) {
  // The record is later copied out as plain bytes, so any gaps between its fields are cleared too.
  memset(&out, 0, sizeof out);
  // The setters refuse a record without this tag.
  out.tag = QIR_RAW_INFO_TAG;
  out.mode = st.st_mode & 0xFFFF;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  qir_fill_utimens_int(&st, &out.times);
}

void ToTimeval(const QIR_FILE_UTIMENS& t, struct timeval tv[2]) {
  tv[0].tv_sec = t.atime_sec;
  // Division drops what is below a microsecond: 999999999 gives 999999, still short of a full
  // second.
  tv[0].tv_usec = t.atime_nsec / 1000;
  tv[1].tv_sec = t.mtime_sec;
  tv[1].tv_usec = t.mtime_nsec / 1000;
}

}  // namespace

// Describes the target of a link, as stat follows it. Failures are left in errno for the caller to
// store.
int fn_get_raw_info_int(const char* path, raw_info_t& out) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  RawFromStat(st, out);
  return 0;
}

int fd_get_raw_info_int(int fd, raw_info_t& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  RawFromStat(st, out);
  return 0;
}

// Carries on after a failed step so that the remaining values are still applied; the last failure
// among mode and times is the one reported.
int fn_set_raw_info_int(const char* path, const raw_info_t& in) {
  if (in.tag != QIR_RAW_INFO_TAG) {
    errno = EINVAL;
    return -1;
  }
  int r = 0;
  int e = 0;
  // The stored mode includes the file type bits, which the mask drops: 0100644 becomes 0644.
  if (chmod(path, in.mode & 07777) != 0) {
    e = errno;
    r = -1;
  }
  struct timeval tv[2];
  ToTimeval(in.times, tv);
  if (utimes(path, tv) != 0) {
    e = errno;
    r = -1;
  }
  if (chown(path, in.uid, in.gid) != 0) { /* an owner change is best effort */
  }
  if (r != 0) errno = e;
  return r;
}

// Works like fn_set_raw_info_int, but stores the last error itself, because its callers return the
// result as it is.
int fd_set_raw_info_int(int fd, const raw_info_t& in) {
  if (in.tag != QIR_RAW_INFO_TAG) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    errno = EINVAL;
    return -1;
  }
  int r = 0;
  int e = 0;
  if (fchmod(fd, in.mode & 07777) != 0) {
    e = errno;
    r = -1;
  }
  if (qir_utimens(fd, nullptr, &in.times) != 0) {
    e = errno;
    r = -1;
  }
  if (fchown(fd, in.uid, in.gid) != 0) { /* an owner change is best effort */
  }
  if (r != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, e);
    errno = e;
  }
  return r;
}

// Fills out for the target of a link and tells through is_link that a link was passed on the way.
// Trailing slashes are cut because lstat on link/ would follow the link and hide it; a lone /
// stays. For a link without a target the result is -1 with is_link already 1.
int linkstat64(const char* path, struct stat* out, int* is_link) {
  if (is_link) *is_link = 0;
  // A plain heap copy without the trailing separators: running out of
  // memory is an error result, not an exception out of the layer.
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;
  char* p = strndup(path, n);
  if (!p) {
    errno = ENOMEM;
    return -1;
  }
  int r;
  if (n > QIR_SHORT_PATH_MAX) {
    r = qir::detail::LongLinkStat(p, out, is_link);
  } else {
    r = lstat(p, out);
    if (r == 0 && S_ISLNK(out->st_mode)) {
      if (is_link) *is_link = 1;
      r = stat(p, out);
    }
  }
  int e = errno;
  free(p);
  errno = e;
  return r;
}

// Reads from path, or from fd when path is null. On failure info gets an all-ones time, size -1
// and all-ones attributes, so a caller that ignores the result can still recognise it. Such
// attributes have each flag set, so they must be ruled out before a flag is tested.
int qir_fill_info(const char* path, int fd, _qir_file_info* info) {
  if (!info) return 0;
  struct stat st;
  int is_link = 0;
  int r = path ? linkstat64(path, &st, &is_link) : fstat(fd, &st);
  if (r != 0) {
    qir_set_errno(QIR_ETYPE_ERRNO, errno);
    info->mtime = ~0ULL;
    info->size = -1;
    info->attributes = ~0U;
    return -1;
  }
  info->mtime = qir_time_to_filetime(st.st_mtim.tv_sec);
  info->size = st.st_size;
  // Neither a folder nor a regular file, a pipe for example, keeps 0. A link to a folder gets the
  // folder and the link flag together.
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes = QIR_FILE_ATTR_DIRECTORY;
  if (S_ISREG(st.st_mode)) attributes = QIR_FILE_ATTR_REGULAR;
  info->attributes = attributes;
  if (is_link) info->attributes |= QIR_FILE_ATTR_SYMLINK;
  return 0;
}

int qir_delete_file(const char* path, const _qir_filename_attrs_t_* attrs) {
  if (!path || !*path) return Fail(EPERM);
  std::string stream;
  bool has_stream = qir::detail::StreamName(attrs, &stream);
  int dfd = qir_fd_parse(path);
  if (has_stream) {
    // With a stream name only the stream goes, and the file itself stays.
    int r = dfd >= 0                        ? qir::detail::XattrRemove(dfd, nullptr, stream.c_str())
            : qir::detail::IsLongPath(path) ? qir::detail::LongRemoveXattr(path, stream.c_str())
                                            : qir::detail::XattrRemove(-1, path, stream.c_str());
    return r == 0 ? 0 : Fail(errno);
  }
  // A descriptor path gives no name to unlink, so the file behind it is emptied.
  if (dfd >= 0) return ftruncate(dfd, 0) == 0 ? 0 : Fail(errno);
  int r = qir::detail::IsLongPath(path) ? qir::detail::LongRemove(path) : remove_int(path);
  return r == 0 ? 0 : Fail(errno);
}

int qir_rename_file(const char* from, const _qir_filename_attrs_t_* attrs, const char* to,
                    const _qir_filename_attrs_t_* /*attrs2*/, uint64_t flags) {
  if (!from || !to) return Fail(EINVAL);
  std::string stream;
  // A stream cannot be renamed, and below, a descriptor path cannot be either end of a rename.
  if (qir::detail::StreamName(attrs, &stream)) return Fail(EPERM);
  if (qir_fd_parse(from) >= 0 || qir_fd_parse(to) >= 0) return Fail(EXDEV);
  bool replace = flags & 1;
  bool long_to = qir::detail::IsLongPath(to);
  if (!replace) {
    int exists = long_to ? qir::detail::LongAccess(to) : access_int(to);
    if (exists == 0) return Fail(EEXIST);
    // For a long destination EACCES leaves open whether it exists, so the rename is refused.
    if (long_to && errno == EACCES) return Fail(EACCES);
  }
  if (qir::detail::IsLongPath(from) || long_to)
    return qir::detail::LongRename(from, to) == 0 ? 0 : Fail(errno);
  if (!replace) {
    // The existence test above and the rename are not one step; let the
    // system refuse a destination that appeared in between.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean that the file system or the kernel does not know the flag. The plain
    // rename then rests on the existence test above.
    if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
  }
  return rename(from, to) == 0 ? 0 : Fail(errno);
}

int qir_filename_get_info(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t* mtime,
                          int64_t* size, int* attributes) {
  if (!path) return Fail(EINVAL);
  _qir_file_info info;
  int dfd = qir_fd_parse(path);
  if (qir_fill_info(dfd >= 0 ? nullptr : path, dfd, &info) != 0) return -1;
  std::string stream;
  if (qir::detail::StreamName(attrs, &stream)) {
    // A null buffer asks for the stream's size, which replaces that of the file; time and
    // attributes stay the file's.
    int64_t n = dfd >= 0 ? qir_ads_get(dfd, stream.c_str(), nullptr, 0, 0)
                         : qir_ads_get(path, stream.c_str(), nullptr, 0, 0);
    if (n < 0) return -1;
    info.size = n;
  }
  qir::detail::StoreInfo(info, mtime, size, attributes);
  return 0;
}

int qir_get_file_mtime(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t* out) {
  return qir_filename_get_info(path, attrs, out, nullptr, nullptr);
}

int qir_filename_get_attributes(const char* path, const _qir_filename_attrs_t_* attrs, int* out) {
  return qir_filename_get_info(path, attrs, nullptr, nullptr, out);
}

int qir_filename_get_raw_info(const char* path, const _qir_filename_attrs_t_* attrs, void* out,
                              uint64_t* size) {
  // The room given is kept aside because size is overwritten with the needed size before any test,
  // even when the call then fails.
  uint64_t given = *size;
  *size = sizeof(raw_info_t);
  if (given < sizeof(raw_info_t)) {
    qir_set_last_error(QIR_ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  if (!path || !out) return Fail(EINVAL);
  std::string stream;
  if (qir::detail::StreamName(attrs, &stream)) return Fail(EPERM);
  raw_info_t info;
  int dfd = qir_fd_parse(path);
  int r = dfd >= 0                        ? fd_get_raw_info_int(dfd, info)
          : qir::detail::IsLongPath(path) ? qir::detail::LongGetRawInfo(path, &info)
                                          : fn_get_raw_info_int(path, info);
  // None of the three ways above stores a last error, so it is done here from errno.
  if (r != 0) return Fail(errno);
  memcpy(out, &info, sizeof info);
  return 0;
}

int qir_filename_set_raw_info(const char* path, const _qir_filename_attrs_t_* attrs, const void* data,
                              uint64_t length) {
  if (length != sizeof(raw_info_t)) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return -1;
  }
  if (!path || !data) return Fail(EINVAL);
  std::string stream;
  if (qir::detail::StreamName(attrs, &stream)) return Fail(EPERM);
  raw_info_t info;
  memcpy(&info, data, sizeof info);
  // Tested before the ways part, so a wrong tag gives the same error for a descriptor, a long path
  // and a plain one.
  if (info.tag != QIR_RAW_INFO_TAG) {
    qir_set_last_error(QIR_ERROR_INVALID_ARG);
    return -1;
  }
  int dfd = qir_fd_parse(path);
  // Returned directly, as the descriptor form has already stored its error.
  if (dfd >= 0) return fd_set_raw_info_int(dfd, info);
  int r = qir::detail::IsLongPath(path) ? qir::detail::LongSetRawInfo(path, info)
                                        : fn_set_raw_info_int(path, info);
  return r == 0 ? 0 : Fail(errno);
}

// Sets the times through path, or through fd when path is null. A failure is 1 or -1, so callers
// must test for nonzero and not for a negative result.
int qir_utimens(int fd, const char* path, const QIR_FILE_UTIMENS* times) {
  if (!times) {
    Fail(EINVAL);
    return 1;
  }
  struct timeval tv[2];
  ToTimeval(*times, tv);
  int r;
  if (path && qir::detail::IsLongPath(path)) {
    r = qir::detail::LongUtimes(path, tv);
    if (r == -2) {
      // The helper itself failed.
      Fail(EACCES);
      return -1;
    }
  } else {
    r = path ? utimes(path, tv) : futimes(fd, tv);
  }
  if (r != 0) {
    Fail(errno);
    return 1;
  }
  return 0;
}

int qir_fd_get_utimens(int fd, QIR_FILE_UTIMENS* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Fail(errno);
    // A failure is 1, as in qir_utimens, and not -1.
    return 1;
  }
  qir_fill_utimens_int(&st, out);
  return 0;
}

int64_t qir_disk_free_space(const char* path) {
  if (!path) return Fail(EINVAL);
  int64_t r = qir::detail::IsLongPath(path) ? qir::detail::LongFreeSpace(path) : disk_free_space_int(path);
  if (r < 0) return Fail(errno);
  return r;
}

int qir_get_link_destination(const char* path, const _qir_filename_attrs_t_*, char* buf, uint64_t size) {
  if (!path || !buf) return Fail(EINVAL);
  // realpath resolves each link along the path, not just the last one, and needs the destination
  // to exist. A path without links comes back in absolute form.
  char* real = realpath(path, nullptr);
  if (!real) return Fail(errno);
  size_t n = strlen(real);
  // The NUL needs a byte as well: /tmp/a has 6 characters and takes a size of 7.
  if (n >= size) {
    // A cut path would name another file.
    free(real);
    if (size) buf[0] = '\0';
    qir_set_last_error(QIR_ERROR_INSUFFICIENT_BUFFER);
    return -1;
  }
  memcpy(buf, real, n + 1);
  free(real);
  return 0;
}

// Copies the path as it stands, without expanding it, and returns the length of what is then in
// buf.
int64_t qir_get_long_path_name(const char* path, const _qir_filename_attrs_t_*, char* buf, uint64_t size) {
  if (size == 0 || !buf) return -1;
  strcpy_m(buf, size, path);
  return static_cast<int64_t>(strlen(buf));
}

int qir_set_file_attributes(const char*, const _qir_filename_attrs_t_*, uint32_t) { return 0; }

void qir_setfd_noatime(int) {}

// The result points into path, so it lives as long as that does and is not freed. A path without a
// separator is returned whole, and a/b/ gives an empty name.
const char* qir_basename(const char* path) {
  if (!path) return path;
  const char* slash = strrchr(path, qir_osdata.dir_separator);
  return slash ? slash + 1 : path;
}
