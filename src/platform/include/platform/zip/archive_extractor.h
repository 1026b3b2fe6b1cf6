// ZIP archive reader: lists the members of an archive held in memory (the
// caller's buffer, not copied), in a copy of a file, or in a file on disk, and
// extracts members on demand. The archive is walked through minizip.
//
// Every operation reports failure as false, null or -1; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One member: its directory, its name, its size and, once extracted, its data.
class ArchiveEntry {
 public:
  // Splits path at its last '/'.
  ArchiveEntry(const std::string& path, uint64_t size);
  // One trailing '/' of the directory is dropped.
  ArchiveEntry(const std::string& directory, const std::string& name, uint64_t size);
  ~ArchiveEntry();
  ArchiveEntry(const ArchiveEntry&) = delete;
  ArchiveEntry& operator=(const ArchiveEntry&) = delete;
  ArchiveEntry& operator=(ArchiveEntry&& other) noexcept;

  const std::string& Directory() const { return directory_; }
  const std::string& Name() const { return name_; }
  // Directory + '/' + name, or the name alone.
  std::string Path() const;

  bool IsExtracted() const { return data_ != nullptr; }
  unsigned char* Data() { return data_; }
  const unsigned char* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  uint64_t Tell() const { return position_; }

  // Stream access to the data; -1 without data.
  int64_t Read(void* dst, uint64_t n);
  int64_t Write(const void* src, uint64_t n);
  // Origin 0 from the start, 1 from the position, 2 back from the end.
  int64_t Seek(int64_t offset, int origin);

  // Allocates Size() bytes as owned data; false when data is present.
  bool BufferPrepare();
  // Adopts p (not owned) as the data with size n.
  bool BufferAssign(unsigned char* p, uint64_t n);
  // Frees owned data (the entry is then not extracted).
  void BufferRelease();

  // Writes the data to folder[/directory]/(file_name or name). A member path
  // that would leave the folder ("..", an absolute directory) is refused.
  bool Flush(const char* folder, bool keep_tree, const char* file_name);
  void Clear();

 private:
  std::string directory_;
  std::string name_;
  bool owns_data_;
  unsigned char* data_;
  uint64_t size_;
  uint64_t position_;
};

class ArchiveExtractor {
 public:
  enum Mode : int32_t {
    MODE_NONE = 0,
    MODE_LIST = 1,
    MODE_LIST_DATA = 2,
    MODE_EXTRACT = 3,
    MODE_EXTRACT_TO = 4,
  };
  enum SourceKind : int32_t { SOURCE_PATH = 0, SOURCE_MEMORY = 1 };

  typedef std::vector<ArchiveEntry*>::iterator iterator;
  typedef std::vector<ArchiveEntry*>::const_iterator const_iterator;

  ArchiveExtractor();
  virtual ~ArchiveExtractor();
  ArchiveExtractor(const ArchiveExtractor&) = delete;
  ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

  // Walks the archive in the current mode.
  virtual bool ProcessArchive() = 0;

  // keep true: list members without data, keeping the source for Extract
  // (the caller's buffer must then outlive the extractor's use of it);
  // keep false: read every member's data now and forget the source.
  bool LoadMemory(const void* data, uint64_t length, bool keep);
  bool LoadFile(const char* path, bool keep);
  bool ReadFile(const char* path, bool keep);

  bool Extract(ArchiveEntry* entry);
  bool ExtractTo(ArchiveEntry* entry, void* buffer, uint64_t size);

  void IncludeFilter(const char* mask);
  void ExcludeFilter(const char* mask);
  void ClearFilters();

  size_t EntryCount() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // First entry whose Path() matches the mask (case-insensitive wildcards).
  ArchiveEntry* FileByMask(const char* mask) const;
  // Every entry whose Name() matches; true when one was appended.
  bool FilesByMask(std::vector<ArchiveEntry*>& out, const char* mask) const;
  // Hands the entry over to the caller.
  bool Detach(ArchiveEntry* entry);
  bool FilterFile(const char* name) const;
  void Clear();

 protected:
  void SetCurrentFile(const char* name, uint64_t size);
  bool FilterCurrentFile() const;
  // Bytes of the archive (for checking declared member sizes).
  uint64_t SourceSize() const;

  unsigned char* owned_copy_;
  const unsigned char* source_data_;
  uint64_t source_length_;
  std::string source_path_;
  int32_t source_kind_;
  std::vector<std::string> include_;
  std::vector<std::string> exclude_;
  std::vector<ArchiveEntry*> entries_;
  int32_t mode_;
  bool found_;
  ArchiveEntry* target_;
  void* target_buffer_;
  uint64_t target_size_;
  const char* current_name_;
  bool current_is_folder_;
  uint64_t current_size_;

 private:
  // One walk in an extract mode for entry (into buffer when one is given),
  // after which the target is forgotten.
  bool WalkForTarget(int32_t mode, ArchiveEntry* entry, void* buffer, uint64_t size);
};

class ArchiveExtractorZIP : public ArchiveExtractor {
 public:
  ArchiveExtractorZIP();
  ~ArchiveExtractorZIP() override;
  bool ProcessArchive() override;
  // Closes an open archive handle, then clears the extractor.
  void Clear();

 private:
  bool Walk();
  bool EntryCreateOnly();
  bool EntryCreateExtract();
  bool EntryMatchExtract();
  bool EntryMatchExtractTo();
  // Reads the current member (already checked) into dst, size bytes.
  bool ReadCurrent(unsigned char* dst, uint64_t size);
  // Whether the current member's declared size fits what the archive holds.
  bool PlausibleSize() const;

  void* handle_;
  uint64_t current_compressed_;
  int current_method_;
};
