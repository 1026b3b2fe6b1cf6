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

  const std::string& Directory() const { return m_directory; }
  const std::string& Name() const { return m_name; }
  // Directory + '/' + name, or the name alone.
  std::string Path() const;

  bool IsExtracted() const { return m_data != nullptr; }
  unsigned char* Data() { return m_data; }
  const unsigned char* Data() const { return m_data; }
  uint64_t Size() const { return m_size; }
  uint64_t Tell() const { return m_position; }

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
  std::string m_directory;
  std::string m_name;
  bool m_ownsData;
  unsigned char* m_data;
  uint64_t m_size;
  uint64_t m_position;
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

  size_t EntryCount() const { return m_entries.size(); }
  iterator begin() { return m_entries.begin(); }
  iterator end() { return m_entries.end(); }
  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.end(); }

  // First entry whose Path() matches the mask (case-insensitive wildcards).
  ArchiveEntry* FileByMask(const char* mask) const;
  // Every entry whose Name() matches; true when one was appended.
  bool FilesByMask(std::vector<ArchiveEntry*>& out, const char* mask) const;
  // Hands the entry over to the caller.
  bool Detach(ArchiveEntry* entry);
  bool FilterFile(const char* name) const;
  void Clear();

  // Why the last walk refused the archive as a whole (entries that share
  // bytes of the archive, more bytes uncompressed in all than the setting
  // zip.max_uncompressed allows); empty when it did not.
  const std::string& Refusal() const { return m_refusal; }

 protected:
  void SetCurrentFile(const char* name, uint64_t size);
  bool FilterCurrentFile() const;
  // Bytes of the archive (for checking declared member sizes).
  uint64_t SourceSize() const;

  unsigned char* m_ownedCopy;
  const unsigned char* m_sourceData;
  uint64_t m_sourceLength;
  std::string m_sourcePath;
  int32_t m_sourceKind;
  std::vector<std::string> m_include;
  std::vector<std::string> m_exclude;
  std::vector<ArchiveEntry*> m_entries;
  int32_t m_mode;
  bool m_found;
  ArchiveEntry* m_target;
  void* m_targetBuffer;
  uint64_t m_targetSize;
  const char* m_currentName;
  bool m_currentIsFolder;
  uint64_t m_currentSize;
  std::string m_refusal;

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
  // Checks the whole central directory before a walk: no two entries may
  // claim the same bytes of the archive (local header through data), every
  // entry's data lies inside it, and the members' uncompressed sizes add up
  // to at most zip.max_uncompressed. False with m_refusal set when the
  // archive breaks a rule, false with it empty when the check itself failed.
  // Leaves the handle on no particular entry.
  bool CheckLayout();

  void* m_handle;
  uint64_t m_currentCompressed;
  int m_currentMethod;
};
