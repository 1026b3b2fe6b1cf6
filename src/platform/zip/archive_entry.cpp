// ArchiveEntry: one archive member's data, its reads, writes and seeks, and
// its writing into a folder that stays inside the target.
#include <cstring>
#include <new>

#include "platform/os/qir_dir.h"
#include "platform/os/qir_file.h"
#include "platform/zip/archive_extractor.h"

// Holds one archive member: its folder, name and size, a byte buffer and a position in it. An
// entry starts without data; BufferPrepare allocates m_size bytes or BufferAssign borrows the
// caller's memory, and before that Read, Write, Seek and Flush fail. Read and Write share
// m_position, while Flush writes the whole buffer to disk whatever the position. m_ownsData
// decides whether BufferRelease, called by the destructor, Clear and move assignment, frees the
// memory.
ArchiveEntry::ArchiveEntry(const std::string& path, uint64_t size)
    : m_ownsData(false), m_data(nullptr), m_size(size), m_position(0) {
  // Splits at the last '/': "a/b/c.txt" gives "a/b" and "c.txt". "dir/" gives an empty name, which
  // Flush refuses unless it is passed a file name.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    m_name = path;
  } else {
    m_directory = path.substr(0, slash);
    m_name = path.substr(slash + 1);
  }
}

ArchiveEntry::ArchiveEntry(const std::string& directory, const std::string& name, uint64_t size)
    : m_directory(directory), m_name(name), m_ownsData(false), m_data(nullptr), m_size(size), m_position(0) {
  // Path and Flush put in the '/' themselves.
  if (!m_directory.empty() && m_directory.back() == '/') m_directory.pop_back();
}

ArchiveEntry::~ArchiveEntry() { BufferRelease(); }

ArchiveEntry& ArchiveEntry::operator=(ArchiveEntry&& other) noexcept {
  if (&other == this) return *this;
  // The old buffer has to go before m_data is overwritten, or it would leak; on self-assignment
  // this would drop the entry's own data.
  BufferRelease();
  m_directory.swap(other.m_directory);
  m_name.swap(other.m_name);
  other.m_directory.clear();
  other.m_name.clear();
  // Ownership moves with the pointer, and other gives up its flag below, so the memory is freed
  // once.
  m_ownsData = other.m_ownsData;
  m_data = other.m_data;
  m_size = other.m_size;
  m_position = other.m_position;
  other.m_ownsData = false;
  other.m_size = 0;
  other.m_position = 0;
  return *this;
}

std::string ArchiveEntry::Path() const {
  if (m_directory.empty()) return m_name;
  return m_directory + "/" + m_name;
}

int64_t ArchiveEntry::Read(void* dst, uint64_t n) {
  if (m_data == nullptr || dst == nullptr) return -1;
  // Seek may leave the position past the end; avail is then 0 instead of wrapping, and the read
  // returns 0.
  uint64_t avail = m_position < m_size ? m_size - m_position : 0;
  uint64_t count = n < avail ? n : avail;
  if (count != 0) memcpy(dst, m_data + m_position, count);
  m_position += count;
  return static_cast<int64_t>(count);
}

// Does not grow the buffer: bytes beyond m_size are dropped, and the count returned is then below
// n.
int64_t ArchiveEntry::Write(const void* src, uint64_t n) {
  if (m_data == nullptr || src == nullptr) return -1;
  uint64_t avail = m_position < m_size ? m_size - m_position : 0;
  uint64_t count = n < avail ? n : avail;
  if (count != 0) memcpy(m_data + m_position, src, count);
  m_position += count;
  return static_cast<int64_t>(count);
}

// Origins 0, 1 and 2 count from the start, the position and the end. The last counts backwards:
// with size 100 an offset of 10 gives 90. The result is not limited to the size; Read and Write
// deal with that.
int64_t ArchiveEntry::Seek(int64_t offset, int origin) {
  if (m_data == nullptr || m_size == 0) return -1;
  switch (origin) {
    case 0: m_position = static_cast<uint64_t>(offset); break;
    case 1: m_position += static_cast<uint64_t>(offset); break;
    case 2: m_position = m_size - static_cast<uint64_t>(offset); break;
    default: return -1;
  }
  return static_cast<int64_t>(m_position);
}

bool ArchiveEntry::BufferPrepare() {
  if (m_data != nullptr) return false;
  if (m_size > SIZE_MAX) return false;
  // An empty member still gets one byte, since the other methods take a null m_data as having no
  // buffer.
  m_data = new (std::nothrow) unsigned char[m_size ? m_size : 1];
  if (m_data == nullptr) return false;
  m_ownsData = true;
  return true;
}

// Borrows p: the caller frees it and must keep it alive while the entry uses it. n replaces the
// size given at construction.
bool ArchiveEntry::BufferAssign(unsigned char* p, uint64_t n) {
  if (m_data != nullptr || p == nullptr) return false;
  m_data = p;
  m_size = n;
  m_ownsData = false;
  return true;
}

// m_size stays, so BufferPrepare can allocate the same size again.
void ArchiveEntry::BufferRelease() {
  if (m_ownsData) delete[] m_data;
  m_data = nullptr;
  m_ownsData = false;
}

namespace {

// A member directory that stays inside the target folder: relative, and no
// component "..".
bool SafeDirectory(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return false;
  size_t start = 0;
  while (start <= dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    // Compares whole components: "a/../b" is refused, "a..b" is not.
    if (dir.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool SafeName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

// Without keep_tree the member's own folder is left out of the target path; file_name, if given,
// takes the place of m_name. Exceptions, such as a failed string allocation, come back as false.
bool ArchiveEntry::Flush(const char* folder, bool keep_tree, const char* file_name) {
  if (m_data == nullptr) return false;
  try {
    std::string target = folder ? folder : "";
    if (!target.empty() && target.back() != '/') target += '/';
    if (keep_tree && !m_directory.empty()) {
      if (!SafeDirectory(m_directory)) return false;
      target += m_directory;
      target += '/';
      if (qir_directory_create(target.c_str()) != 0) return false;
    }
    if (file_name != nullptr) {
      target += file_name;
    } else {
      if (!SafeName(m_name)) return false;
      target += m_name;
    }
    _qir_file_t_* f = qir_file_open(target.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_ALWAYS);
    if (f == nullptr) return false;
    // An empty member skips the write, but its file has been created by the open.
    int64_t written = m_size == 0 ? 0 : qir_file_write(f, m_data, m_size);
    // A full disk or an I/O error may first show when the buffered bytes are
    // written out at the close.
    bool closed = qir_file_close(f) == 0;
    // A short write counts as a failure too, and the partial file is removed.
    if (!closed || written < 0 || static_cast<uint64_t>(written) != m_size) {
      qir_delete_file(target.c_str(), nullptr);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void ArchiveEntry::Clear() {
  m_directory.clear();
  m_name.clear();
  BufferRelease();
  m_size = 0;
  m_position = 0;
}
