// Directories, enumeration and wildcard search.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_internal.h"
#include "os_internal.h"
#include "platform/os/qir_dir.h"

using qir::detail::Fail;

// Creates, removes, lists and searches folders. A create makes missing parents by calling itself
// on the shortened path, and accepts a folder that is already there. Listing and searching each
// use a heap handle that is opened, stepped until -1 and then closed; the names they hand out
// point into storage behind the handle, so a caller that needs one after the close must copy it.
// Both fill in entry information through qir_fill_info.
int qir_directory_create(const char* path) { return qir_directory_create_set_access(path, 0777, ~0U, ~0U); }

namespace {

// The answer to a create that found the path taken: success only when it
// names a directory (or a link to one), else the system's EEXIST, so that a
// caller does not go on to use a file as a folder.
int Existing(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return Fail(EEXIST);
}

}  // namespace

int qir_directory_create_set_access(const char* path, int mode, uint32_t uid, uint32_t gid) {
  if (!path || !*path) return Fail(ENOENT);
  mode_t m = static_cast<mode_t>(mode & 0xFFFF);
  if (mkdir(path, m) != 0) {
    int e = errno;
    if (e == EEXIST) return Existing(path);
    const char* slash = strrchr(path, '/');
    // Only a missing parent is worth another try. Without a slash, or with just the leading one,
    // there is no parent to make.
    if (e != ENOENT || !slash || slash == path) return Fail(e);
    // A plain heap copy: running out of memory is an error result here, not
    // an exception out of the layer.
    char* parent = strndup(path, static_cast<size_t>(slash - path));
    if (!parent) return Fail(ENOMEM);
    // For a/b/c with only a present, this call makes a/b and the mkdir below then makes c. Each
    // new level gets the same mode and owner.
    int pr = qir_directory_create_set_access(parent, mode, uid, gid);
    free(parent);
    if (pr != 0) return -1;
    // With a trailing slash, as in a/b/, the recursion on a/b has already made the folder. EEXIST
    // here means that it appeared in the meantime.
    if (slash[1] != '\0' && mkdir(path, m) != 0) {
      if (errno == EEXIST) return Existing(path);
      return Fail(errno);
    }
  }
  // An id of ~0U tells chown to leave that id as it is, which is what qir_directory_create passes
  // for both. A folder that already existed never gets here and keeps its owner.
  if (chown(path, uid, gid) != 0) return Fail(errno);
  return 0;
}

int qir_directory_delete(const char* path) {
  if (!path) return Fail(EINVAL);
  return rmdir(path) == 0 ? 0 : Fail(errno);
}

struct _qir_dir_t_ {
  DIR* stream;
  char path[1];  // NUL-terminated copy, allocated to its length
};

_qir_dir_t_* qir_dir_open(const char* path, const _qir_filename_attrs_t_*) {
  if (!path) {
    Fail(EINVAL);
    return nullptr;
  }
  size_t n = strlen(path);
  // The structure already holds one byte of path, so n more leave room for the NUL.
  auto* d = static_cast<_qir_dir_t_*>(malloc(sizeof(_qir_dir_t_) + n));
  if (!d) {
    Fail(ENOMEM);
    return nullptr;
  }
  d->stream = opendir(path);
  if (!d->stream) {
    // The error is saved first because free may change errno.
    int e = errno;
    free(d);
    Fail(e);
    return nullptr;
  }
  memcpy(d->path, path, n + 1);
  return d;
}

int qir_fill_info2(const char* dir, const char* name, _qir_file_info* info) {
  if (!info) return 0;
  size_t dn = strlen(dir), nn = strlen(name);
  // The 2 extra bytes hold the separator and the NUL: a and bc need 1 + 2 + 2 = 5.
  char* full = static_cast<char*>(malloc(dn + nn + 2));
  if (!full) return Fail(ENOMEM);
  memcpy(full, dir, dn);
  full[dn] = qir_osdata.dir_separator;
  memcpy(full + dn + 1, name, nn + 1);
  int r = qir_fill_info(full, -1, info);
  free(full);
  return r;
}

int qir_dir_next(_qir_dir_t_* d, const char** name, _qir_file_info* info) {
  for (;;) {
    // readdir gives null both at the end and on failure, and only errno tells them apart. At the
    // end the stored error is therefore 0.
    errno = 0;
    struct dirent* e = readdir(d->stream);
    if (!e) {
      qir_set_errno(QIR_ETYPE_ERRNO, errno);
      return -1;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (name) *name = e->d_name;
    // The result is not checked, so an entry that vanished since readdir is still returned by
    // name.
    if (info) qir_fill_info2(d->path, e->d_name, info);
    return 0;
  }
}

int qir_dir_close(_qir_dir_t_* d) {
  if (!d) return 0;
  int r = closedir(d->stream);
  int e = errno;
  free(d);
  return r == 0 ? 0 : Fail(e);
}

struct _qir_findfile_t_ {
  glob_t matches;
  uint64_t next;
};

_qir_findfile_t_* qir_find_begin(const char* pattern, const _qir_filename_attrs_t_*) {
  if (!pattern) return nullptr;
  auto* f = static_cast<_qir_findfile_t_*>(calloc(1, sizeof(_qir_findfile_t_)));
  if (!f) return nullptr;
  int fd = qir_fd_parse(pattern);
  if (fd >= 0) {
    // One match: the descriptor's own path.
    f->matches.gl_pathv = static_cast<char**>(calloc(2, sizeof(char*)));
    char* one = static_cast<char*>(malloc(32));
    if (!f->matches.gl_pathv || !one) {
      free(f->matches.gl_pathv);
      free(one);
      free(f);
      return nullptr;
    }
    // The prefix has 8 characters, the number at most 10 digits, and the NUL makes 19, so 32 bytes
    // are enough.
    snprintf(one, 32, "/dev/fd/%i", fd);
    f->matches.gl_pathv[0] = one;
    f->matches.gl_pathc = 1;
    f->matches.gl_offs = ~static_cast<size_t>(0);  // marks our own list
    return f;
  }
  if (glob(pattern, 0, nullptr, &f->matches) != 0) {
    globfree(&f->matches);
    free(f);
    return nullptr;
  }
  return f;
}

int qir_find_next(_qir_findfile_t_* f, const char** name, _qir_file_info* info) {
  if (!f || f->next >= f->matches.gl_pathc) return -1;
  const char* match = f->matches.gl_pathv[f->next++];
  if (name) *name = qir_basename(match);
  if (info) {
    // A descriptor path is examined through the descriptor itself. If that fails, qir_fill_info
    // leaves its failure values in info and the match is still returned.
    int fd = qir_fd_parse(match);
    qir_fill_info(fd >= 0 ? nullptr : match, fd, info);
  }
  return 0;
}

int qir_find_close(_qir_findfile_t_* f) {
  if (!f) return 0;
  // A list built in qir_find_begin did not come from glob, so it is freed piece by piece and kept
  // away from globfree.
  if (f->matches.gl_offs == ~static_cast<size_t>(0)) {
    free(f->matches.gl_pathv[0]);
    free(f->matches.gl_pathv);
  } else {
    globfree(&f->matches);
  }
  free(f);
  return 0;
}

void qir_append_dir_separator_m(char* path, uint64_t size) {
  if (!path) return;
  size_t len = strlen(path);
  // An empty path stays empty, as a separator would turn it into the root. Size 0 is tested before
  // size - 1 is formed, which would wrap. With size 5, abc still gets its separator and abcd does
  // not.
  if (len == 0 || path[len - 1] == '/' || size == 0 || len >= size - 1) return;
  path[len] = '/';
  path[len + 1] = '\0';
}

namespace {
template <typename C>
uint64_t AppendSeparator(C* path, uint64_t size) {
  if (!path) return 0;
  uint64_t len = 0;
  while (path[len]) ++len;
  if (len == 0 || path[len - 1] == C('/') || size == 0 || len >= size - 1) return len;
  path[len] = C('/');
  path[len + 1] = C(0);
  return len;
}
}  // namespace

uint64_t qir_append_dir_separator_m(wchar_t* path, uint64_t size) { return AppendSeparator(path, size); }
uint64_t qir_append_dir_separator_m(char16_t* path, uint64_t size) { return AppendSeparator(path, size); }
