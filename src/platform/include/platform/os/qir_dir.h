// Directories, wildcard search, temporary names, path buffers and the file
// utilities built on file handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/qir_file.h"

struct _qir_dir_t_;
struct _qir_findfile_t_;

// Directories, created with their missing parents. An existing directory (or
// a link to one) is success at once, its owner unchanged; an existing path
// that names anything else fails with EEXIST.
int qir_directory_create(const char* path);
int qir_directory_create_set_access(const char* path, int mode, uint32_t uid, uint32_t gid);
int qir_directory_delete(const char* path);

// Enumeration (without "." and ".."); *name stays valid until the next call.
// At the end, or on a read error, -1 with the system's error number (0 at a
// plain end) as last error.
_qir_dir_t_* qir_dir_open(const char* path, const _qir_filename_attrs_t_* attrs);
int qir_dir_next(_qir_dir_t_* dir, const char** name, _qir_file_info* info);
int qir_dir_close(_qir_dir_t_* dir);
int qir_fill_info2(const char* dir, const char* name, _qir_file_info* info);

// Wildcard search, matches sorted. Null when nothing matches (no last error).
_qir_findfile_t_* qir_find_begin(const char* pattern, const _qir_filename_attrs_t_* attrs);
int qir_find_next(_qir_findfile_t_* find, const char** name, _qir_file_info* info);
int qir_find_close(_qir_findfile_t_* find);

// Temporary names. dir null means TMPDIR or "/tmp".
int qir_get_temp_dir(char* buf, uint64_t size);
char* qir_get_temp_dir(const char* prefix, char* path, uint64_t size, const char* dir);
int qir_get_temp_fd(const char* prefix, char* path, uint64_t size, const char* dir);
int qir_get_temp_file_name(const char* prefix, char* path, uint64_t size, const char* dir);
_qir_file_t_* qir_get_temp_file(const char* prefix, char* path, uint64_t size, const char* dir);
// A unique name from a printf format taking one unsigned 32-bit number;
// create() makes the object (0, or -1 with the last error). A name that
// exists already is passed over, up to 32 candidates, then the call fails
// with QIR_ERROR_EXISTS; any other failure of create() ends the call at once
// with create()'s error. On failure out is the empty text.
int qir_create_temp_file_name_format(const char* format, char* out, uint64_t size,
                                     int (*create)(const char*));
int qir_get_temp_file_name_format(const char* format, char* out, uint64_t size);
int create_regular_file(const char* path);

// Appends '/' to a non-empty path without one when it fits.
void qir_append_dir_separator_m(char* path, uint64_t size);
uint64_t qir_append_dir_separator_m(wchar_t* path, uint64_t size);
uint64_t qir_append_dir_separator_m(char16_t* path, uint64_t size);

// Copy flags: bit 0 replace an existing destination, bit 1 append to it.
enum : uint64_t { QIR_COPY_REPLACE = 1, QIR_COPY_APPEND = 2 };
int qir_copy_file(const char* from, const _qir_filename_attrs_t_* attrs, const char* to,
                  const _qir_filename_attrs_t_* attrs2, uint64_t flags);
int qir_copy_file_common(const char* from, const _qir_filename_attrs_t_* attrs, const char* to,
                         const _qir_filename_attrs_t_* attrs2, uint64_t flags);

// Reads up to and including the delimiter into *line (malloc'ed, grown by
// doubling); the count stored, 0 at the end, -1 on failure.
int64_t qir_file_getdelim(_qir_file_t_* file, char** line, uint64_t* size, int delimiter);
// Inserts / removes bytes inside a file, moving the rest.
int64_t qir_file_paste(_qir_file_t_* file, int64_t offset, const void* data, uint64_t length);
int64_t qir_file_cut(_qir_file_t_* file, int64_t offset, uint64_t length);

// Starts a program detached (an orphan the caller never waits for).
int qir_execute(const char* path, const char* const* argv);
