#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <new>

#include "platform/zip/ioapi_mem.h"
#include "platform/text/maskutils.h"
#include "platform/qir_file.h"
#include "platform/text/tutils.h"
#include "platform/zip/archive_extractor.h"

namespace {

// The walk's name buffer; a member name that does not fit is refused.
const size_t kNameBuffer = 1024;
// Members of 2^31 bytes or more are not extracted.
const uint64_t kMaxMember = 0x7FFFFFFFull;
// Deflate cannot expand data by more than about 1032:1.
const uint64_t kMaxDeflateRatio = 1032;

}  // namespace

ArchiveExtractor::ArchiveExtractor()
    : owned_copy_(nullptr),
      source_data_(nullptr),
      source_length_(0),
      source_kind_(SOURCE_MEMORY),
      mode_(MODE_NONE),
      found_(false),
      target_(nullptr),
      target_buffer_(nullptr),
      target_size_(0),
      current_name_(nullptr),
      current_is_folder_(false),
      current_size_(0) {}

ArchiveExtractor::~ArchiveExtractor() {
  for (ArchiveEntry* e : entries_) delete e;
  delete[] owned_copy_;
}

void ArchiveExtractor::Clear() {
  delete[] owned_copy_;
  owned_copy_ = nullptr;
  source_data_ = nullptr;
  source_length_ = 0;
  source_path_.clear();
  source_kind_ = SOURCE_MEMORY;
  for (ArchiveEntry* e : entries_) delete e;
  entries_.clear();
  mode_ = MODE_NONE;
  found_ = false;
  target_ = nullptr;
  target_buffer_ = nullptr;
  target_size_ = 0;
  current_name_ = nullptr;
  current_is_folder_ = false;
  current_size_ = 0;
}

bool ArchiveExtractor::LoadMemory(const void* data, uint64_t length, bool keep) {
  if (data == nullptr || length == 0) return false;
  source_data_ = static_cast<const unsigned char*>(data);
  source_length_ = length;
  source_kind_ = SOURCE_MEMORY;
  mode_ = keep ? MODE_LIST : MODE_LIST_DATA;
  bool ok = ProcessArchive();
  mode_ = MODE_NONE;
  if (!keep) {
    source_data_ = nullptr;
    source_length_ = 0;
  }
  return ok;
}

bool ArchiveExtractor::LoadFile(const char* path, bool keep) {
  if (path == nullptr) return false;
  _qir_file_t_* f = qir_file_open(path, nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
  if (f == nullptr) return false;
  int64_t size = qir_file_seek(f, 0, 2);
  if (size < 0 || qir_file_seek(f, 0, 0) != 0 || static_cast<uint64_t>(size) > SIZE_MAX) {
    qir_file_close(f);
    return false;
  }
  unsigned char* copy = new (std::nothrow) unsigned char[size ? size : 1];
  if (copy == nullptr) {
    qir_file_close(f);
    return false;
  }
  if (source_data_ == owned_copy_) {
    source_data_ = nullptr;
    source_length_ = 0;
  }
  delete[] owned_copy_;
  owned_copy_ = copy;
  uint64_t got = 0;
  while (got < static_cast<uint64_t>(size)) {
    int64_t r = qir_file_read(f, copy + got, static_cast<uint64_t>(size) - got);
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  qir_file_close(f);
  if (got != static_cast<uint64_t>(size) || size == 0) {
    delete[] owned_copy_;
    owned_copy_ = nullptr;
    return false;
  }
  source_data_ = owned_copy_;
  source_length_ = static_cast<uint64_t>(size);
  source_kind_ = SOURCE_MEMORY;
  mode_ = keep ? MODE_LIST : MODE_LIST_DATA;
  bool ok = ProcessArchive();
  mode_ = MODE_NONE;
  if (!keep) {
    delete[] owned_copy_;
    owned_copy_ = nullptr;
    source_data_ = nullptr;
    source_length_ = 0;
  }
  return ok;
}

bool ArchiveExtractor::ReadFile(const char* path, bool keep) {
  if (path == nullptr) return false;
  try {
    source_path_ = path;
  } catch (...) {
    return false;
  }
  source_kind_ = SOURCE_PATH;
  mode_ = keep ? MODE_LIST : MODE_LIST_DATA;
  bool ok = ProcessArchive();
  mode_ = MODE_NONE;
  return ok;
}

bool ArchiveExtractor::Extract(ArchiveEntry* entry) {
  if (entry == nullptr || entry->IsExtracted()) return false;
  return WalkForTarget(MODE_EXTRACT, entry, nullptr, 0);
}

bool ArchiveExtractor::ExtractTo(ArchiveEntry* entry, void* buffer, uint64_t size) {
  if (entry == nullptr) return false;
  if (entry->IsExtracted()) {
    if (buffer == nullptr) return false;
    uint64_t n = size < entry->Size() ? size : entry->Size();
    if (n != 0) memcpy(buffer, entry->Data(), n);
    return true;
  }
  if (buffer == nullptr) return false;
  return WalkForTarget(MODE_EXTRACT_TO, entry, buffer, size);
}

bool ArchiveExtractor::WalkForTarget(int32_t mode, ArchiveEntry* entry, void* buffer, uint64_t size) {
  mode_ = mode;
  target_ = entry;
  target_buffer_ = buffer;
  target_size_ = size;
  bool ok = ProcessArchive();
  mode_ = MODE_NONE;
  found_ = false;
  target_ = nullptr;
  target_buffer_ = nullptr;
  target_size_ = 0;
  return ok;
}

void ArchiveExtractor::IncludeFilter(const char* mask) {
  if (mask == nullptr) return;
  try {
    include_.push_back(mask);
  } catch (...) {
  }
}

void ArchiveExtractor::ExcludeFilter(const char* mask) {
  if (mask == nullptr) return;
  try {
    exclude_.push_back(mask);
  } catch (...) {
  }
}

void ArchiveExtractor::ClearFilters() {
  include_.clear();
  exclude_.clear();
}

ArchiveEntry* ArchiveExtractor::FileByMask(const char* mask) const {
  if (mask == nullptr) return nullptr;
  try {
    for (ArchiveEntry* e : entries_) {
      if (TestFileMaskICaseA(e->Path().c_str(), static_cast<uint64_t>(-1), mask)) return e;
    }
  } catch (...) {
  }
  return nullptr;
}

bool ArchiveExtractor::FilesByMask(std::vector<ArchiveEntry*>& out, const char* mask) const {
  if (mask == nullptr) return false;
  bool any = false;
  try {
    for (ArchiveEntry* e : entries_) {
      if (TestFileMaskICaseA(e->Name().c_str(), static_cast<uint64_t>(-1), mask)) {
        out.push_back(e);
        any = true;
      }
    }
  } catch (...) {
  }
  return any;
}

bool ArchiveExtractor::Detach(ArchiveEntry* entry) {
  if (entry == nullptr) return false;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (*it == entry) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool ArchiveExtractor::FilterFile(const char* name) const {
  if (name == nullptr) return false;
  bool accepted = include_.empty();
  for (const std::string& m : include_) {
    if (TestFileMaskICaseA(name, static_cast<uint64_t>(-1), m.c_str())) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return false;
  for (const std::string& m : exclude_) {
    if (TestFileMaskICaseA(name, static_cast<uint64_t>(-1), m.c_str())) return false;
  }
  return true;
}

void ArchiveExtractor::SetCurrentFile(const char* name, uint64_t size) {
  current_name_ = name;
  current_size_ = size;
  size_t n = name ? strlen(name) : 0;
  current_is_folder_ = n > 0 && name[n - 1] == '/';
}

bool ArchiveExtractor::FilterCurrentFile() const { return FilterFile(current_name_); }

uint64_t ArchiveExtractor::SourceSize() const {
  if (source_kind_ == SOURCE_MEMORY) return source_length_;
  struct stat st;
  if (stat(source_path_.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

ArchiveExtractorZIP::ArchiveExtractorZIP() : handle_(nullptr), current_compressed_(0), current_method_(0) {}

ArchiveExtractorZIP::~ArchiveExtractorZIP() {
  if (handle_ != nullptr) unzClose(handle_);
}

void ArchiveExtractorZIP::Clear() {
  if (handle_ != nullptr) {
    unzClose(handle_);
    handle_ = nullptr;
  }
  ArchiveExtractor::Clear();
}

bool ArchiveExtractorZIP::ProcessArchive() {
  try {
    return Walk();
  } catch (...) {
    if (handle_ != nullptr) unzClose(handle_);
    handle_ = nullptr;
    current_name_ = nullptr;
    current_is_folder_ = false;
    current_size_ = 0;
    return false;
  }
}

bool ArchiveExtractorZIP::Walk() {
  if (source_kind_ == SOURCE_MEMORY && (source_data_ == nullptr || source_length_ == 0)) return false;
  if (source_kind_ == SOURCE_PATH)
    handle_ = unzOpen64(source_path_.c_str());
  else
    handle_ = unzOpenBuffer(source_data_, source_length_);
  if (handle_ == nullptr || unzGoToFirstFile(handle_) != UNZ_OK) {
    if (handle_ != nullptr) unzClose(handle_);
    handle_ = nullptr;
    // Listing starts afresh; an extraction keeps the listed entries, so that
    // the caller's entry stays valid when the source went bad.
    if (mode_ == MODE_LIST || mode_ == MODE_LIST_DATA) ArchiveExtractor::Clear();
    return false;
  }

  char name[kNameBuffer];
  bool result = false;
  bool accepted = false;
  for (;;) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof name) {
      result = false;
      break;
    }
    name[info.size_filename] = 0;
    strreplacechr(name, '\\', '/');
    SetCurrentFile(name, info.uncompressed_size);
    current_compressed_ = info.compressed_size;
    current_method_ = static_cast<int>(info.compression_method);
    if (!current_is_folder_ && FilterCurrentFile()) {
      accepted = true;
      bool ok = false;
      switch (mode_) {
        case MODE_LIST:
          ok = EntryCreateOnly();
          break;
        case MODE_LIST_DATA:
          ok = EntryCreateExtract();
          break;
        case MODE_EXTRACT:
          ok = EntryMatchExtract();
          break;
        case MODE_EXTRACT_TO:
          ok = EntryMatchExtractTo();
          break;
        default:
          ok = false;
      }
      result = ok;
      if (!ok) break;
      if (found_) {
        result = true;
        break;
      }
    }
    if (unzGoToNextFile(handle_) != UNZ_OK) break;
  }
  unzClose(handle_);
  handle_ = nullptr;
  current_name_ = nullptr;
  current_is_folder_ = false;
  current_size_ = 0;
  if (!accepted) return false;
  if ((mode_ == MODE_EXTRACT || mode_ == MODE_EXTRACT_TO) && !found_) return false;
  return result;
}

bool ArchiveExtractorZIP::PlausibleSize() const {
  if (current_size_ > kMaxMember) return false;
  uint64_t archive = SourceSize();
  if (current_compressed_ > archive) return false;
  if (current_method_ == 0) return current_size_ == current_compressed_;
  return current_size_ <= current_compressed_ * kMaxDeflateRatio + 1024;
}

bool ArchiveExtractorZIP::ReadCurrent(unsigned char* dst, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    uint64_t want = size - got;
    if (want > (1u << 30)) want = 1u << 30;
    int r = unzReadCurrentFile(handle_, dst + got, static_cast<unsigned>(want));
    if (r <= 0) return false;
    got += static_cast<uint64_t>(r);
  }
  return true;
}

bool ArchiveExtractorZIP::EntryCreateOnly() {
  ArchiveEntry* e = new (std::nothrow) ArchiveEntry(current_name_, current_size_);
  if (e == nullptr) return false;
  try {
    entries_.push_back(e);
  } catch (...) {
    delete e;
    return false;
  }
  return true;
}

bool ArchiveExtractorZIP::EntryCreateExtract() {
  if (!PlausibleSize()) return false;
  if (unzOpenCurrentFile(handle_) != UNZ_OK) return false;
  ArchiveEntry* e = new (std::nothrow) ArchiveEntry(current_name_, current_size_);
  bool ok = e != nullptr && e->BufferPrepare() && ReadCurrent(e->Data(), current_size_);
  if (unzCloseCurrentFile(handle_) != UNZ_OK) ok = false;
  if (ok) {
    try {
      entries_.push_back(e);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) delete e;
  return ok;
}

namespace {

// The path an entry made from this member name reports (a leading '/' of a
// directory-less name is dropped, as the entry does).
bool SameMember(const char* name, const ArchiveEntry* target) {
  std::string path = ArchiveEntry(name, 0).Path();
  return path == target->Path();
}

}  // namespace

bool ArchiveExtractorZIP::EntryMatchExtract() {
  if (!SameMember(current_name_, target_)) return true;
  if (current_size_ != target_->Size() || !PlausibleSize()) return false;
  if (unzOpenCurrentFile(handle_) != UNZ_OK) return false;
  bool ok = target_->BufferPrepare() && ReadCurrent(target_->Data(), target_->Size());
  if (unzCloseCurrentFile(handle_) != UNZ_OK) ok = false;
  if (!ok) {
    target_->BufferRelease();
    return false;
  }
  found_ = true;
  return true;
}

bool ArchiveExtractorZIP::EntryMatchExtractTo() {
  if (!SameMember(current_name_, target_)) return true;
  // The buffer must hold the whole member.
  if (current_size_ > target_size_ || current_size_ > kMaxMember) return false;
  if (unzOpenCurrentFile(handle_) != UNZ_OK) return false;
  bool ok = ReadCurrent(static_cast<unsigned char*>(target_buffer_), current_size_);
  if (unzCloseCurrentFile(handle_) != UNZ_OK) ok = false;
  if (!ok) return false;
  found_ = true;
  return true;
}
