#include <cstring>
#include <new>

#include "platform/qir_dir.h"
#include "platform/qir_file.h"
#include "platform/zip/archive_extractor.h"

ArchiveEntry::ArchiveEntry(const std::string& path, uint64_t size)
    : owns_data_(false), data_(nullptr), size_(size), position_(0) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    name_ = path;
  } else {
    directory_ = path.substr(0, slash);
    name_ = path.substr(slash + 1);
  }
}

ArchiveEntry::ArchiveEntry(const std::string& directory, const std::string& name, uint64_t size)
    : directory_(directory), name_(name), owns_data_(false), data_(nullptr), size_(size), position_(0) {
  if (!directory_.empty() && directory_.back() == '/') directory_.pop_back();
}

ArchiveEntry::~ArchiveEntry() { BufferRelease(); }

ArchiveEntry& ArchiveEntry::operator=(ArchiveEntry&& other) noexcept {
  if (&other == this) return *this;
  BufferRelease();
  directory_.swap(other.directory_);
  name_.swap(other.name_);
  other.directory_.clear();
  other.name_.clear();
  owns_data_ = other.owns_data_;
  data_ = other.data_;
  size_ = other.size_;
  position_ = other.position_;
  other.owns_data_ = false;
  other.size_ = 0;
  other.position_ = 0;
  return *this;
}

std::string ArchiveEntry::Path() const {
  if (directory_.empty()) return name_;
  return directory_ + "/" + name_;
}

int64_t ArchiveEntry::Read(void* dst, uint64_t n) {
  if (data_ == nullptr || dst == nullptr) return -1;
  uint64_t avail = position_ < size_ ? size_ - position_ : 0;
  uint64_t count = n < avail ? n : avail;
  if (count != 0) memcpy(dst, data_ + position_, count);
  position_ += count;
  return static_cast<int64_t>(count);
}

int64_t ArchiveEntry::Write(const void* src, uint64_t n) {
  if (data_ == nullptr || src == nullptr) return -1;
  uint64_t avail = position_ < size_ ? size_ - position_ : 0;
  uint64_t count = n < avail ? n : avail;
  if (count != 0) memcpy(data_ + position_, src, count);
  position_ += count;
  return static_cast<int64_t>(count);
}

int64_t ArchiveEntry::Seek(int64_t offset, int origin) {
  if (data_ == nullptr || size_ == 0) return -1;
  switch (origin) {
    case 0:
      position_ = static_cast<uint64_t>(offset);
      break;
    case 1:
      position_ += static_cast<uint64_t>(offset);
      break;
    case 2:
      position_ = size_ - static_cast<uint64_t>(offset);
      break;
    default:
      return -1;
  }
  return static_cast<int64_t>(position_);
}

bool ArchiveEntry::BufferPrepare() {
  if (data_ != nullptr) return false;
  if (size_ > SIZE_MAX) return false;
  data_ = new (std::nothrow) unsigned char[size_ ? size_ : 1];
  if (data_ == nullptr) return false;
  owns_data_ = true;
  return true;
}

bool ArchiveEntry::BufferAssign(unsigned char* p, uint64_t n) {
  if (data_ != nullptr || p == nullptr) return false;
  data_ = p;
  size_ = n;
  owns_data_ = false;
  return true;
}

void ArchiveEntry::BufferRelease() {
  if (owns_data_) delete[] data_;
  data_ = nullptr;
  owns_data_ = false;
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
    if (dir.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool SafeName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

bool ArchiveEntry::Flush(const char* folder, bool keep_tree, const char* file_name) {
  if (data_ == nullptr) return false;
  try {
    std::string target = folder ? folder : "";
    if (!target.empty() && target.back() != '/') target += '/';
    if (keep_tree && !directory_.empty()) {
      if (!SafeDirectory(directory_)) return false;
      target += directory_;
      target += '/';
      if (qir_directory_create(target.c_str()) != 0) return false;
    }
    if (file_name != nullptr) {
      target += file_name;
    } else {
      if (!SafeName(name_)) return false;
      target += name_;
    }
    _qir_file_t_* f = qir_file_open(target.c_str(), nullptr, QIR_FILE_WRITE, QIR_FILE_CREATE_ALWAYS);
    if (f == nullptr) return false;
    int64_t written = size_ == 0 ? 0 : qir_file_write(f, data_, size_);
    qir_file_close(f);
    if (written < 0 || static_cast<uint64_t>(written) != size_) {
      qir_delete_file(target.c_str(), nullptr);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void ArchiveEntry::Clear() {
  directory_.clear();
  name_.clear();
  BufferRelease();
  size_ = 0;
  position_ = 0;
}
