// minizip's file functions over a memory region, and the opening of an
// archive held in memory.
#include "platform/zip/ioapi_mem.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The stream state behind minizip's opaque pointer. It refers to the region without owning it.
// Reads and writes stop at size and seeks beyond it are refused, so offset stays at or below size.
struct MemFile {
  unsigned char* base;
  uint64_t size;
  uint64_t limit;   // furthest point written; the size when opened for reading
  uint64_t offset;  // current position
};

}  // namespace

// Opens no file: the name encodes the region's address and length, as unzOpenBuffer writes them.
voidpf ZCALLBACK fopen_mem_func(voidpf, const char* filename, int mode) {
  if (filename == nullptr) return nullptr;
  MemFile* m = static_cast<MemFile*>(calloc(1, sizeof(MemFile)));
  if (m == nullptr) return nullptr;
  void* base = nullptr;
  unsigned long long size = 0;
  // The full 64-bit length is carried in the name.
  if (sscanf(filename, "%p+%llx", &base, &size) != 2 || base == nullptr) {
    free(m);
    return nullptr;
  }
  m->base = static_cast<unsigned char*>(base);
  m->size = size;
  // A created stream starts with nothing written, so its end is 0 and grows with the writes.
  m->limit = (mode & ZLIB_FILEFUNC_MODE_CREATE) ? 0 : size;
  m->offset = 0;
  return m;
}

// Near the end the count is cut short: with 10 bytes left, a request for 64 returns 10.
uLong ZCALLBACK fread_mem_func(voidpf, voidpf stream, void* buf, uLong size) {
  MemFile* m = static_cast<MemFile*>(stream);
  uint64_t avail = m->offset < m->size ? m->size - m->offset : 0;
  uint64_t count = size < avail ? size : avail;
  if (count != 0) memcpy(buf, m->base + m->offset, count);
  m->offset += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK fwrite_mem_func(voidpf, voidpf stream, const void* buf, uLong size) {
  MemFile* m = static_cast<MemFile*>(stream);
  uint64_t avail = m->offset < m->size ? m->size - m->offset : 0;
  uint64_t count = size < avail ? size : avail;
  if (count != 0) memcpy(m->base + m->offset, buf, count);
  m->offset += count;
  if (m->offset > m->limit) m->limit = m->offset;
  return static_cast<uLong>(count);
}

long ZCALLBACK ftell_mem_func(voidpf, voidpf stream) {
  return static_cast<long>(static_cast<MemFile*>(stream)->offset);
}

// Returns 0 on success and nonzero on refusal, leaving the position unchanged. Seeking exactly to
// size is allowed.
long ZCALLBACK fseek_mem_func(voidpf, voidpf stream, uLong offset, int origin) {
  MemFile* m = static_cast<MemFile*>(stream);
  uint64_t pos;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: pos = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: pos = m->offset + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: pos = m->limit + offset; break;
    default: return -1;
  }
  if (pos > m->size) return 1;
  // Zeroes the gap past the written end: with limit 40, a seek to 60 clears bytes 40 to 59. limit
  // itself moves only at the next write.
  if (pos > m->limit) memset(m->base + m->limit, 0, pos - m->limit);
  m->offset = pos;
  return 0;
}

// Releases the stream state only; the region stays with its owner.
int ZCALLBACK fclose_mem_func(voidpf, voidpf stream) {
  free(stream);
  return 0;
}

int ZCALLBACK ferror_mem_func(voidpf, voidpf) { return 0; }

void fill_memory_filefunc(zlib_filefunc_def* table) {
  table->zopen_file = fopen_mem_func;
  table->zread_file = fread_mem_func;
  table->zwrite_file = fwrite_mem_func;
  table->ztell_file = ftell_mem_func;
  table->zseek_file = fseek_mem_func;
  table->zclose_file = fclose_mem_func;
  table->zerror_file = ferror_mem_func;
  table->opaque = nullptr;
}

void fill_memory_filefunc64_32(zlib_filefunc64_32_def* table) {
  // Also leaves the 64-bit tell pointer null, like the seek pointer set below.
  memset(table, 0, sizeof *table);
  table->zfile_func64.zopen64_file = reinterpret_cast<open64_file_func>(fopen_mem_func);
  table->zfile_func64.zread_file = fread_mem_func;
  table->zfile_func64.zwrite_file = fwrite_mem_func;
  table->zfile_func64.zseek64_file = nullptr;  // the 32-bit tell and seek below serve
  table->zfile_func64.zclose_file = fclose_mem_func;
  table->zfile_func64.zerror_file = ferror_mem_func;
  table->zfile_func64.opaque = nullptr;
  table->zopen32_file = fopen_mem_func;
  table->ztell32_file = ftell_mem_func;
  table->zseek32_file = fseek_mem_func;
}

// The buffer is not copied, so it must outlive the returned handle.
unzFile unzOpenBuffer(const void* buffer, uint64_t length) {
  if (buffer == nullptr) return nullptr;
  // With 64-bit pointers the longest text is 18 characters of address, '+', 16 hexadecimal digits
  // and the terminator, 36 in all.
  char name[48];
  snprintf(name, sizeof name, "%p+%" PRIx64, buffer, length);
  zlib_filefunc_def table;
  fill_memory_filefunc(&table);
  return unzOpen2(name, &table);
}
