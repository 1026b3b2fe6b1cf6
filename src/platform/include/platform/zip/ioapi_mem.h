// minizip file functions over a memory region. The region is named by a text
// "%p+%llx": its address, '+', its length in hexadecimal.
#pragma once

#include <cstdint>

#include <ioapi.h>
#include <unzip.h>

voidpf ZCALLBACK fopen_mem_func(voidpf opaque, const char* filename, int mode);
uLong ZCALLBACK fread_mem_func(voidpf opaque, voidpf stream, void* buf, uLong size);
uLong ZCALLBACK fwrite_mem_func(voidpf opaque, voidpf stream, const void* buf, uLong size);
long ZCALLBACK ftell_mem_func(voidpf opaque, voidpf stream);
long ZCALLBACK fseek_mem_func(voidpf opaque, voidpf stream, uLong offset, int origin);
int ZCALLBACK fclose_mem_func(voidpf opaque, voidpf stream);
int ZCALLBACK ferror_mem_func(voidpf opaque, voidpf stream);

void fill_memory_filefunc(zlib_filefunc_def* table);
void fill_memory_filefunc64_32(zlib_filefunc64_32_def* table);

// Opens an archive held in memory; null when it cannot be opened.
unzFile unzOpenBuffer(const void* buffer, uint64_t length);
