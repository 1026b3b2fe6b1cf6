// ZipExtractor: reads entries of a ZIP archive (a file, or bytes in memory
// that outlive the extractor). minizip locates an entry and hands over its
// stored bytes raw; they are decrypted with the ZIP stream cipher (the check
// bytes of the header are not looked at), inflated (or taken as they are for
// a stored entry) and checked against the entry's CRC and size here.
//
// Failures to locate, open or read an entry and to get an entry's
// information are logged at warning level, all others at error level;
// nothing without a logger. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <unzip.h>

#include "plugin/log/log_object.h"
#include "repository/download_storage.h"

class ZipExtractor {
 public:
  // Codes of getEntryChunk besides minizip's own negative ones.
  static constexpr int kDataError = UNZ_BADZIPFILE;  // the data do not inflate
  static constexpr int kCrcError = UNZ_CRCERROR;     // CRC or size differ from the entry's

  // Opens the archive file. An empty password argument of the calls below
  // means defaultPassword; when that is empty too, entries are opened
  // without a password (an encrypted one then cannot be opened).
  ZipExtractor(LogObject* logger, std::string path, std::string defaultPassword);
  // Reads an archive held in memory, not copied.
  ZipExtractor(LogObject* logger, const void* data, size_t length, std::string defaultPassword);
  ~ZipExtractor();
  ZipExtractor(const ZipExtractor&) = delete;
  ZipExtractor& operator=(const ZipExtractor&) = delete;

  bool isOpen() const { return m_unz != nullptr; }

  // Locates the entry (ASCII letters compared without regard to case) and
  // opens it.
  bool openEntry(const std::string& name, const std::string& password);
  // Closes the open entry; false when it was read to its end and its CRC or
  // size differ, or when reading it failed.
  bool closeEntry();
  // Up to size bytes of the open entry: their count, 0 at its end, a
  // negative code on failure.
  int getEntryChunk(char* buffer, unsigned int size);

  // Appends the whole entry to out; false when any part of it cannot be
  // read, decrypted or inflated, when its CRC differs, or when it declares
  // more than maxSize bytes (refused unread; a longer one than it declares
  // fails its check).
  bool getEntryData(const std::string& name, std::string& out, const std::string& password, uint64_t maxSize);
  // Writes the entry into target in pieces of 4096 bytes, then closes the
  // entry (its CRC and size checked) and asks the target for its answer
  // (its digest check and the file under its name). The target's own bound
  // (its record's size) is the entry's. False on any failure; the target's
  // file is then not in place.
  bool getEntryFile(const std::string& name, Repository::DownloaderPackageStorage& target,
                    const std::string& password);

  bool isLocatedEntry(const std::string& name);
  // Entry count and comment length; all zero when the archive is not open.
  unz_global_info64 getGlobalInfo();
  // The entry's record; all zero when it cannot be had.
  unz_file_info64 getEntryInfo(const std::string& name);

 private:
  struct Entry;
  void logAt(LogObject::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Fills the entry's input buffer with the next raw bytes, decrypted.
  int fillInput();
  // Reads the open entry to its end into sink, refusing one that declares
  // more than limit bytes; false at the first failure (logged) or refusal
  // of sink.
  bool readEntry(const std::string& name, uint64_t limit,
                 const std::function<bool(const char*, size_t)>& sink);

  LogObject* m_logger;
  void* m_unz;
  std::string m_defaultPassword;
  std::unique_ptr<Entry> m_entry;
};
