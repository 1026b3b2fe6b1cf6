// File API of the platform layer: opaque file handles, path operations,
// filename-attribute lists and named streams (extended attributes).
//
// Failures return -1 (or null) and leave the calling thread's last error set.
// A path longer than QIR_SHORT_PATH_MAX bytes is handled by the long-path
// helper process instead of being given to the system directly.
// "/dev/fd/N" (N decimal) names the caller's open descriptor N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct _qir_file_t_;
struct _qir_ads_t_;

// Platform data: the system's name and its directory separator.
struct qir_osdata_t {
  const char* os_name;
  char dir_separator;
};
extern const qir_osdata_t qir_osdata;

constexpr size_t QIR_SHORT_PATH_MAX = 1024;

// Access word of the open calls.
enum : uint64_t {
  QIR_FILE_READ = 1,
  QIR_FILE_WRITE = 2,
  QIR_FILE_READWRITE = 3,
  QIR_FILE_ACCESS_MASK = 3,
  QIR_FILE_LOCK = 0x100,  // shared lock for reading, exclusive for writing
  QIR_FILE_UNBUFFERED = 0x1000000,
  // Accepted and without effect here.
  QIR_FILE_IGNORED_BITS = 0x10 | 0x20 | 0xFF0000,
};

// Disposition of the open calls.
enum : uint64_t {
  QIR_FILE_CREATE_NEW = 1,
  QIR_FILE_CREATE_ALWAYS = 2,
  QIR_FILE_OPEN_EXISTING = 3,
  QIR_FILE_OPEN_ALWAYS = 4,
  QIR_FILE_TRUNCATE_EXISTING = 5,
};

// Filename-attribute list: packed records {u32 id; u32 length; data},
// ending with a record whose id is 0. Caller memory.
struct _qir_filename_attrs_t_;
enum _qir_filename_attr_ids_t_ : uint32_t {
  QIR_FNATTR_END = 0,
  QIR_FNATTR_STREAM_NAME = 25,  // data: name of a named stream of the file
};

// Codes of the filename-attribute functions.
enum : int {
  QIR_FNATTR_OK = 0,
  QIR_FNATTR_BUFFER_TOO_SMALL = 7009,
  QIR_FNATTR_INVALID_ARGUMENT = 7010,
  QIR_FNATTR_NOT_FOUND = 7016,
};

// File information attributes.
enum : uint32_t {
  QIR_FILE_ATTR_DIRECTORY = 0x8,
  QIR_FILE_ATTR_SYMLINK = 0x10,
  QIR_FILE_ATTR_REGULAR = 0x40,
};

struct _qir_file_info {
  uint64_t mtime;  // file time
  int64_t size;
  uint32_t attributes;
};

#pragma pack(push, 1)
struct QIR_FILE_UTIMENS {
  int64_t atime_sec;
  int32_t atime_nsec;
  int64_t mtime_sec;
  int32_t mtime_nsec;
};

constexpr uint32_t QIR_RAW_INFO_TAG = 0x58494E55;  // "UNIX" in memory order
struct raw_info_t {
  uint32_t tag;
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
  QIR_FILE_UTIMENS times;
};
#pragma pack(pop)
static_assert(sizeof(QIR_FILE_UTIMENS) == 24, "time pair layout");
static_assert(sizeof(raw_info_t) == 40, "raw information layout");

enum qir_hfile_buffering_mode : int { QIR_BUFFER_FULL = 0, QIR_BUFFER_LINE = 1, QIR_BUFFER_NONE = 2 };

// Byte-range lock types.
enum : int {
  QIR_LOCK_SHARED_NOWAIT = 1,
  QIR_LOCK_SHARED_WAIT = 2,
  QIR_LOCK_EXCLUSIVE_NOWAIT = 3,
  QIR_LOCK_EXCLUSIVE_WAIT = 4,
  QIR_LOCK_TEST_SHARED = 5,
  QIR_LOCK_TEST_EXCLUSIVE = 6,
};

// Opening.
_qir_file_t_* qir_file_open(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t access,
                            uint64_t disposition);
_qir_file_t_* qir_file_open_timeout(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t access,
                                    uint64_t disposition, int ms);
_qir_file_t_* qir_file_fdopen(int fd, const char* mode);
int qir_fd_parse(const char* path);

// Handle operations.
int64_t qir_file_read(_qir_file_t_* file, void* buf, uint64_t n);
int64_t qir_file_write(_qir_file_t_* file, const void* data, uint64_t n);
int64_t qir_file_seek(_qir_file_t_* file, int64_t offset, int whence);
int qir_file_flush(_qir_file_t_* file);
int qir_file_truncate(_qir_file_t_* file, int64_t length);
int64_t qir_file_get_size(_qir_file_t_* file);
int qir_file_get_mtime(_qir_file_t_* file, uint64_t* out);
int qir_file_get_info(_qir_file_t_* file, uint64_t* mtime, int64_t* size, int* attributes);
int qir_file_fileno(_qir_file_t_* file);
int qir_file_set_fileno(_qir_file_t_* file, int fd);
int qir_file_setvbuf(_qir_file_t_* file, qir_hfile_buffering_mode mode, uint64_t size, void* buffer);
int qir_file_lock(_qir_file_t_* file, int type, int64_t offset, int64_t length);
int qir_file_unlock(_qir_file_t_* file, int64_t offset, int64_t length);
int qir_file_get_raw_info(_qir_file_t_* file, void* out, uint64_t* size);
int qir_file_set_raw_info(_qir_file_t_* file, const void* data, uint64_t length);
int qir_file_close(_qir_file_t_* file);

// Path operations.
int qir_delete_file(const char* path, const _qir_filename_attrs_t_* attrs);
int qir_rename_file(const char* from, const _qir_filename_attrs_t_* attrs, const char* to,
                    const _qir_filename_attrs_t_* attrs2, uint64_t flags);
int qir_filename_get_info(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t* mtime,
                          int64_t* size, int* attributes);
int qir_get_file_mtime(const char* path, const _qir_filename_attrs_t_* attrs, uint64_t* out);
int qir_filename_get_attributes(const char* path, const _qir_filename_attrs_t_* attrs, int* out);
int qir_filename_get_raw_info(const char* path, const _qir_filename_attrs_t_* attrs, void* out,
                              uint64_t* size);
int qir_filename_set_raw_info(const char* path, const _qir_filename_attrs_t_* attrs, const void* data,
                              uint64_t length);
int qir_utimens(int fd, const char* path, const QIR_FILE_UTIMENS* times);
int qir_fd_get_utimens(int fd, QIR_FILE_UTIMENS* out);
int64_t qir_disk_free_space(const char* path);
int qir_get_link_destination(const char* path, const _qir_filename_attrs_t_* attrs, char* buf, uint64_t size);
int64_t qir_get_long_path_name(const char* path, const _qir_filename_attrs_t_* attrs, char* buf,
                               uint64_t size);
int qir_set_file_attributes(const char* path, const _qir_filename_attrs_t_* attrs, uint32_t attributes);
void qir_setfd_noatime(int fd);
const char* qir_basename(const char* path);

// The last successfully opened path (cut to size - 1 bytes).
void qir_get_last_filename(char* buf, size_t size);

// Named streams.
// qir_ads_get: with buf null the stream's size; else the stream's bytes from
// the position on, or -1 with ERANGE when they do not fit into size bytes.
int64_t qir_ads_get(int fd, const char* name, void* buf, uint64_t size, uint32_t position);
int64_t qir_ads_get(const char* path, const char* name, void* buf, uint64_t size, uint32_t position);
int qir_ads_set(int fd, const char* name, const void* data, uint64_t size, uint32_t position);
int qir_ads_set(const char* path, const char* name, const void* data, uint64_t size, uint32_t position);
int qir_ads_remove(int fd, const char* name);
int qir_ads_remove(const char* path, const char* name);
int qir_ads_detect(_qir_file_t_* file);
_qir_ads_t_* qir_ads_open(const char* path, const _qir_filename_attrs_t_* attrs);
int qir_ads_next(_qir_ads_t_* ads, const char** path, const char** name);
int qir_ads_close(_qir_ads_t_* ads);

// Filename-attribute lists (results are codes; the last error is untouched).
int qir_filename_attrs_init(_qir_filename_attrs_t_* list, uint64_t capacity);
int qir_filename_attrs_add_attr(_qir_filename_attrs_t_* list, uint64_t capacity, uint32_t id,
                                const void* data, uint64_t length);
int qir_filename_attrs_remove_attr(_qir_filename_attrs_t_* list, uint32_t id);
int qir_filename_attrs_has_attr(const _qir_filename_attrs_t_* list, uint32_t id);
int qir_filename_attrs_get_attr(const _qir_filename_attrs_t_* list, uint32_t id, const void** data,
                                uint64_t* length);
uint64_t qir_filename_attrs_get_size(const _qir_filename_attrs_t_* list);

// Primitives shared by the short-path branches and the long-path helper.
int open_int(const char* path, int flags);
int remove_int(const char* path);
int access_int(const char* path);
int64_t disk_free_space_int(const char* path);
void qir_fill_utimens_int(const struct stat* st, QIR_FILE_UTIMENS* out);
int fn_get_raw_info_int(const char* path, raw_info_t& out);
int fd_get_raw_info_int(int fd, raw_info_t& out);
int fn_set_raw_info_int(const char* path, const raw_info_t& in);
int fd_set_raw_info_int(int fd, const raw_info_t& in);
int qir_fill_info(const char* path, int fd, _qir_file_info* info);
int linkstat64(const char* path, struct stat* out, int* is_link);
