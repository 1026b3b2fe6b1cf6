// Named streams of a file (extended attributes "user.<name>") and the
// filename-attribute lists that name them.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "file_internal.h"
#include "os_internal.h"
#include "platform/os/qir_file.h"

namespace qir::detail {
int HandleFd(_qir_file_t_* f);
}

namespace {

const char kPrefix[] = "user.";
constexpr size_t kPrefixLen = sizeof kPrefix - 1;

std::string AttrName(const char* name) { return std::string(kPrefix) + (name ? name : ""); }

// A descriptor of 0 or more wins and the path is then ignored, so callers pass -1 to go by path.
ssize_t RawGet(int fd, const char* path, const std::string& n, void* buf, size_t size) {
  return fd >= 0 ? fgetxattr(fd, n.c_str(), buf, size) : getxattr(path, n.c_str(), buf, size);
}

int RawSet(int fd, const char* path, const std::string& n, const void* data, size_t size) {
  return fd >= 0 ? fsetxattr(fd, n.c_str(), data, size, 0) : setxattr(path, n.c_str(), data, size, 0);
}

// The whole value of an attribute.
bool ReadValue(int fd, const char* path, const std::string& n, std::vector<char>* out) {
  // The size is asked first and the value read second, so it can change in between. A longer value
  // gives ERANGE and another round, at most 8; a shorter one is cut to what was read.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t len = RawGet(fd, path, n, nullptr, 0);
    if (len < 0) return false;
    out->resize(static_cast<size_t>(len));
    // A second call with size 0 would be another size query, so an empty value is finished here.
    if (len == 0) return true;
    ssize_t got = RawGet(fd, path, n, out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // the value grew meanwhile: again
  }
  errno = ERANGE;
  return false;
}

// Records in an attribute list are not padded, so a field can start at any address; memcpy avoids
// a misaligned load.
uint32_t Get32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void Put32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }

// The bytes of the value from the position on into buf; when they do not
// fit, ERANGE (whole) or as many as fit. With buf null, the value's size.
int64_t GetAt(int fd, const char* path, const char* name, void* buf, uint64_t size, uint32_t position,
              bool whole) {
  std::string n = AttrName(name);
  if (!buf) {
    ssize_t len = RawGet(fd, path, n, nullptr, 0);
    return len < 0 ? -1 : static_cast<int64_t>(len);
  }
  std::vector<char> value;
  if (!ReadValue(fd, path, n, &value)) return -1;
  // A position at or past the end reads as 0 bytes, not as an error, and the subtraction below
  // cannot wrap.
  if (position >= value.size()) return 0;
  uint64_t count = value.size() - position;
  // With a 10-byte value, position 4 and size 3, 6 bytes remain: whole fails and leaves buf
  // untouched, otherwise the first 3 of them are copied.
  if (count > size) {
    if (whole) {
      errno = ERANGE;
      return -1;
    }
    count = size;
  }
  memcpy(buf, value.data() + position, count);
  return static_cast<int64_t>(count);
}

}  // namespace

namespace qir::detail {

int64_t XattrGet(int fd, const char* path, const char* name, void* buf, uint64_t size, uint32_t position) {
  return GetAt(fd, path, name, buf, size, position, true);
}

int64_t XattrRead(int fd, const char* name, void* buf, uint64_t size, uint32_t position) {
  return GetAt(fd, nullptr, name, buf, size, position, false);
}

// At position 0 the data becomes the whole value. At a later one the old value is brought to
// exactly that length, padded with NULs if shorter, and the data is appended, so the result is
// position + size bytes long.
int XattrSet(int fd, const char* path, const char* name, const void* data, uint64_t size, uint32_t position) {
  std::string n = AttrName(name);
  if (position == 0) return RawSet(fd, path, n, size ? data : "", size);
  std::vector<char> value;
  if (!ReadValue(fd, path, n, &value)) {
    // A missing attribute counts as an empty value; other read errors end the call before anything
    // is written.
    if (errno != ENODATA) return -1;
    value.clear();
  }
  value.resize(position, '\0');
  const char* p = static_cast<const char*>(data);
  value.insert(value.end(), p, p + size);
  return RawSet(fd, path, n, value.data(), value.size());
}

int XattrRemove(int fd, const char* path, const char* name) {
  std::string n = AttrName(name);
  return fd >= 0 ? fremovexattr(fd, n.c_str()) : removexattr(path, n.c_str());
}

// Returns false and leaves name unchanged when the list has no stream name. The text ends at the
// first NUL or at the stored length, so the stored name needs no terminator.
bool StreamName(const _qir_filename_attrs_t_* attrs, std::string* name) {
  const void* data = nullptr;
  uint64_t len = 0;
  if (qir_filename_attrs_get_attr(attrs, QIR_FNATTR_STREAM_NAME, &data, &len) != 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t n = 0;
  while (n < len && p[n] != '\0') ++n;
  name->assign(p, n);
  return true;
}

}  // namespace qir::detail

int64_t qir_ads_get(int fd, const char* name, void* buf, uint64_t size, uint32_t position) {
  int64_t r = qir::detail::XattrGet(fd, nullptr, name, buf, size, position);
  // The functions in detail report through errno, which is handed on at once, before another call
  // can change it.
  if (r < 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return r;
}

int64_t qir_ads_get(const char* path, const char* name, void* buf, uint64_t size, uint32_t position) {
  int64_t r = qir::detail::IsLongPath(path) ? qir::detail::LongGetXattr(path, name, buf, size, position)
                                            : qir::detail::XattrGet(-1, path, name, buf, size, position);
  if (r < 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return r;
}

int qir_ads_set(int fd, const char* name, const void* data, uint64_t size, uint32_t position) {
  int r = qir::detail::XattrSet(fd, nullptr, name, data, size, position);
  if (r != 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return r == 0 ? 0 : -1;
}

int qir_ads_set(const char* path, const char* name, const void* data, uint64_t size, uint32_t position) {
  int r = qir::detail::IsLongPath(path) ? qir::detail::LongSetXattr(path, name, data, size, position)
                                        : qir::detail::XattrSet(-1, path, name, data, size, position);
  if (r != 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return r == 0 ? 0 : -1;
}

int qir_ads_remove(int fd, const char* name) {
  int r = qir::detail::XattrRemove(fd, nullptr, name);
  if (r != 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return r == 0 ? 0 : -1;
}

int qir_ads_remove(const char* path, const char* name) {
  int r = qir::detail::IsLongPath(path) ? qir::detail::LongRemoveXattr(path, name)
                                        : qir::detail::XattrRemove(-1, path, name);
  if (r != 0) qir_set_errno(QIR_ETYPE_ERRNO, errno);
  return r == 0 ? 0 : -1;
}

namespace {

// The stream names of a listing: the "user." attributes without the prefix,
// NUL-terminated and back to back.
std::string StreamNames(const std::vector<char>& list) {
  std::string out;
  size_t i = 0;
  while (i < list.size()) {
    const char* n = list.data() + i;
    size_t len = strnlen(n, list.size() - i);
    // The strict comparison drops a bare "user.", which would leave an empty name. From "user.a",
    // "security.x" and "user.bc" the result is "a" and "bc", each with its NUL.
    if (len > kPrefixLen && strncmp(n, kPrefix, kPrefixLen) == 0) {
      out.append(n + kPrefixLen, len - kPrefixLen);
      out.push_back('\0');
    }
    i += len + 1;
  }
  return out;
}

bool List(int fd, const char* path, std::vector<char>* out) {
  // Same scheme as ReadValue: size first, then the names, and another round when the list grew in
  // between.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t len = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
    if (len < 0) return false;
    out->resize(static_cast<size_t>(len));
    if (len == 0) return true;
    ssize_t got = fd >= 0 ? flistxattr(fd, out->data(), out->size())
                          : listxattr(path, out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  errno = ERANGE;
  return false;
}

}  // namespace

// One walk over the streams of a file. list and path are owned and freed by qir_ads_close; cursor
// points into list. A null list means there is nothing to walk, and qir_ads_next then reports the
// end at once.
struct _qir_ads_t_ {
  char* list;
  const char* cursor;
  size_t list_len;
  char* path;
  size_t path_len;
  size_t room;
};

int qir_ads_detect(_qir_file_t_* f) {
  if (!f) return 0;
  std::vector<char> list;
  if (!List(qir::detail::HandleFd(f), nullptr, &list)) return 0;
  return StreamNames(list).empty() ? 0 : 1;
}

// Failures return null with an error set; a non-directory without streams returns null with no
// error set here. A directory gets a handle with an empty list.
_qir_ads_t_* qir_ads_open(const char* path, const _qir_filename_attrs_t_*) {
  if (!path) {
    qir_set_errno(QIR_ETYPE_ERRNO, EINVAL);
    return nullptr;
  }
  std::string target = path;
  struct stat st;
  bool info = lstat(path, &st) == 0;
  // For a link the streams are listed on its destination, and st is filled again through the link
  // so that the directory test below sees the target.
  if (info && S_ISLNK(st.st_mode)) {
    std::vector<char> dest(PATH_MAX + 1);
    if (qir_get_link_destination(path, nullptr, dest.data(), dest.size()) == 0) target = dest.data();
    info = stat(path, &st) == 0;
  }
  std::string names;
  if (info && !S_ISDIR(st.st_mode)) {
    std::vector<char> list;
    if (!List(-1, target.c_str(), &list)) {
      qir_set_errno(QIR_ETYPE_ERRNO, errno);
      return nullptr;
    }
    names = StreamNames(list);
    if (names.empty()) return nullptr;
  }
  while (target.size() > 1 && target.back() == '/') target.pop_back();

  auto* a = static_cast<_qir_ads_t_*>(calloc(1, sizeof(_qir_ads_t_)));
  if (!a) {
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    return nullptr;
  }
  a->room = 256;
  // The 257 bytes are the 256 of room plus the NUL, which calloc supplies because the memcpy below
  // does not copy one.
  a->path = static_cast<char*>(calloc(1, target.size() + 257));
  if (!a->path) {
    free(a);
    qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
    return nullptr;
  }
  memcpy(a->path, target.data(), target.size());
  a->path_len = target.size();
  if (!names.empty()) {
    a->list = static_cast<char*>(malloc(names.size()));
    if (!a->list) {
      free(a->path);
      free(a);
      qir_set_errno(QIR_ETYPE_ERRNO, ENOMEM);
      return nullptr;
    }
    memcpy(a->list, names.data(), names.size());
    a->list_len = names.size();
    a->cursor = a->list;
  }
  return a;
}

// Both results are borrowed from the handle and end with qir_ads_close: path is the same for each
// stream, name points into list. Either out pointer may be null.
int qir_ads_next(_qir_ads_t_* a, const char** path, const char** name) {
  if (!a || !a->list || a->cursor >= a->list + a->list_len) {
    qir_set_last_error(QIR_ERROR_EOF);
    return -1;
  }
  if (path) *path = a->path;
  if (name) *name = a->cursor;
  a->cursor += strlen(a->cursor) + 1;
  return 0;
}

int qir_ads_close(_qir_ads_t_* a) {
  if (!a) return 0;
  free(a->list);
  free(a->path);
  free(a);
  return 0;
}

// Filename-attribute lists.

uint64_t qir_filename_attrs_get_size(const _qir_filename_attrs_t_* list) {
  if (!list) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(list);
  // A record is a 4-byte id, a 4-byte length and that many data bytes; an end record closes the
  // list, so the list must be initialised before it is measured. A single 3-byte attribute gives
  // off = 11 and a size of 19.
  uint64_t off = 0;
  while (Get32(p + off) != QIR_FNATTR_END) off += 8 + Get32(p + off + 4);
  return off + 8;
}

// The eight zero bytes are the end record of an empty list. Adding needs them, since it measures
// the list first.
int qir_filename_attrs_init(_qir_filename_attrs_t_* list, uint64_t capacity) {
  if (capacity < 8) return QIR_FNATTR_BUFFER_TOO_SMALL;
  memset(list, 0, 8);
  return QIR_FNATTR_OK;
}

int qir_filename_attrs_add_attr(_qir_filename_attrs_t_* list, uint64_t capacity, uint32_t id,
                                const void* data, uint64_t length) {
  QIR_ASSERT(list != nullptr);
  uint64_t size = qir_filename_attrs_get_size(list);
  // The length is bounded first so that the sum cannot wrap. Adding 4 bytes of data to a list of
  // 19 needs 19 + 8 + 4 = 31.
  if (length > 0xFFFFFFFFULL || capacity < size + 8 + length) return QIR_FNATTR_BUFFER_TOO_SMALL;
  auto* p = reinterpret_cast<unsigned char*>(list);
  // The whole list, end record included, moves up and the new record goes in front, so of several
  // records with one id Find meets the latest. The ranges can overlap, hence memmove.
  memmove(p + 8 + length, p, size);
  Put32(p, id);
  Put32(p + 4, static_cast<uint32_t>(length));
  if (length) memcpy(p + 8, data, length);
  return QIR_FNATTR_OK;
}

namespace {

// Offset of the first record with the id, or -1.
int64_t Find(const _qir_filename_attrs_t_* list, uint32_t id) {
  const auto* p = reinterpret_cast<const unsigned char*>(list);
  uint64_t off = 0;
  for (;;) {
    uint32_t rid = Get32(p + off);
    if (rid == QIR_FNATTR_END) return -1;
    if (rid == id) return static_cast<int64_t>(off);
    off += 8 + Get32(p + off + 4);
  }
}

}  // namespace

// Takes out the first match only; an older record with the same id then becomes visible.
int qir_filename_attrs_remove_attr(_qir_filename_attrs_t_* list, uint32_t id) {
  if (!list) return QIR_FNATTR_INVALID_ARGUMENT;
  int64_t off = Find(list, id);
  if (off < 0) return QIR_FNATTR_NOT_FOUND;
  uint64_t size = qir_filename_attrs_get_size(list);
  auto* p = reinterpret_cast<unsigned char*>(list);
  uint64_t rec = 8 + Get32(p + off + 4);
  // Closes the gap with all that follows, end record included: for size 31, off 0 and rec 12, 19
  // bytes move to the front.
  memmove(p + off, p + off + rec, size - off - rec);
  return QIR_FNATTR_OK;
}

int qir_filename_attrs_has_attr(const _qir_filename_attrs_t_* list, uint32_t id) {
  if (!list || id == QIR_FNATTR_END) return 0;
  return Find(list, id) >= 0 ? 1 : 0;
}

// On success data points into the list, not to a copy, so adding or removing an attribute can move
// the bytes under it.
int qir_filename_attrs_get_attr(const _qir_filename_attrs_t_* list, uint32_t id, const void** data,
                                uint64_t* length) {
  if (!list || !data || !length) return QIR_FNATTR_INVALID_ARGUMENT;
  if (id == QIR_FNATTR_END) return QIR_FNATTR_NOT_FOUND;
  int64_t off = Find(list, id);
  if (off < 0) return QIR_FNATTR_NOT_FOUND;
  const auto* p = reinterpret_cast<const unsigned char*>(list);
  *length = Get32(p + off + 4);
  *data = p + off + 8;
  return QIR_FNATTR_OK;
}
