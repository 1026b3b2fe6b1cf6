// ZipCreator: writes a ZIP archive entry by entry. The container is minizip's;
// each entry's data is deflated here (raw, window 15, memory level 8) and,
// under a password, encrypted with the ZIP stream cipher, then handed to
// minizip as a raw entry. Entries carry no time stamp, attributes, extra
// fields or comments.
//
// Every failure is a false result with one error-level line through the
// logger (none without one). Nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class LogObject;

class ZipCreator {
 public:
  // Creates the archive file at path, replacing an existing one. An empty
  // password argument of the calls below means defaultPassword; when that is
  // empty too, entries are written without encryption.
  ZipCreator(LogObject* logger, std::string path, std::string defaultPassword);
  // Writes the archive into fd, an open file that stays the caller's: the
  // archive goes through a duplicate of it, which close() closes. name is
  // the archive's name in the log lines.
  ZipCreator(LogObject* logger, int fd, const std::string& name, std::string defaultPassword);
  // Closes an open entry and the archive.
  ~ZipCreator();
  ZipCreator(const ZipCreator&) = delete;
  ZipCreator& operator=(const ZipCreator&) = delete;

  // Whether the archive file could be created.
  bool isOpen() const { return m_zip != nullptr; }
  // Closes the archive (writes its central directory); false when that
  // fails. Called by the destructor when not called before.
  bool close();

  bool openEntry(const std::string& name, const std::string& password);
  bool closeEntry();
  // One whole entry from bytes in memory.
  bool appendEntryData(const std::string& name, const std::string& data, const std::string& password);
  // One whole entry from a file, copied in pieces of 4096 bytes.
  bool appendEntryFile(const std::string& name, const std::string& path, const std::string& password);
  // Data into the open entry.
  bool appendEntryChunk(const std::string& data);
  bool appendEntryChunk(const char* data, unsigned int length);

 private:
  struct Entry;
  void logError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Hands n compressed bytes (encrypted first under a password) to minizip.
  int writeOut(unsigned char* data, size_t n);
  // Deflates input (flush: Z_NO_FLUSH or Z_FINISH) and writes the output.
  int deflateInput(const unsigned char* data, size_t n, int flush);

  LogObject* m_logger;
  void* m_zip;
  std::string m_defaultPassword;
  std::unique_ptr<Entry> m_entry;
};
