// Internal pieces of the file API shared by the file, stream, directory and
// long-path files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

#include "platform/os/qir_file.h"

namespace qir::detail {

// Named streams live in extended attributes "user.<name>". These helpers work
// on a path (following links) or, with fd >= 0, on a descriptor, and emulate
// a position inside the stream: a read returns the bytes from the position on,
// a write keeps the bytes before the position and replaces the rest.
// They set errno and return -1 on failure; they store no last error.
// XattrGet is the named-stream get: with buf null the stream's size, else the
// bytes from the position on, or ERANGE when they do not fit into size bytes
// (as the system's own call fails on a short buffer). XattrRead, the read of
// a stream handle, stores as many of them as fit.
int64_t XattrGet(int fd, const char* path, const char* name, void* buf, uint64_t size, uint32_t position);
int64_t XattrRead(int fd, const char* name, void* buf, uint64_t size, uint32_t position);
int XattrSet(int fd, const char* path, const char* name, const void* data, uint64_t size, uint32_t position);
int XattrRemove(int fd, const char* path, const char* name);

// True when the path is too long to be handed to the system directly.
inline bool IsLongPath(const char* path) { return path && strlen(path) > QIR_SHORT_PATH_MAX; }

// The long-path helper's operations. Each returns what the system call in
// the helper returned, with errno set to the helper's error number; a
// failure of the helper itself gives -1 with errno EACCES.
int LongOpen(const char* path, int flags);
int LongRemove(const char* path);
int LongAccess(const char* path);
int LongRename(const char* path, const char* to);
int LongLinkStat(const char* path, struct stat* out, int* is_link);
int64_t LongFreeSpace(const char* path);
int LongGetRawInfo(const char* path, raw_info_t* out);
int LongSetRawInfo(const char* path, const raw_info_t& in);
// -1 with the child's error, or -2 (EACCES) when the helper itself failed.
int LongUtimes(const char* path, const struct timeval times[2]);
int64_t LongGetXattr(const char* path, const char* name, void* buf, uint64_t size, uint32_t position);
int LongSetXattr(const char* path, const char* name, const void* data, uint64_t size, uint32_t position);
int LongRemoveXattr(const char* path, const char* name);

// The stream name of an attribute list, cut at an embedded NUL; false when
// the list names none.
bool StreamName(const _qir_filename_attrs_t_* attrs, std::string* name);

void LastFilename(char* out, size_t size);
void SetLastFilename(const char* path);

// Stores the fields of info into the out-parameters that are not null.
inline void StoreInfo(const _qir_file_info& info, uint64_t* mtime, int64_t* size, int* attributes) {
  if (mtime) *mtime = info.mtime;
  if (size) *size = info.size;
  if (attributes) *attributes = static_cast<int>(info.attributes);
}

}  // namespace qir::detail
