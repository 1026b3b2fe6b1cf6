// Sources of the manifest's files: the deployment archive held in memory, an
// archive file, or a folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "manifest/json_text.h"
#include "manifest/manifest_logger.h"

class ArchiveExtractorZIP;

namespace Manifest {

class Reader {
 public:
  explicit Reader(Logger& logger) : m_logger(logger) {}
  virtual ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  virtual bool isReady() const = 0;
  // The bytes of the named file; empty when it cannot be read.
  virtual std::string read(const std::string& name) = 0;

  // The manifest file of a folder ("" is the top of the source).
  std::string readManifest(const std::string& folder);
  std::string readFile(const std::string& path);
  // The text as a parsed JSON document; undefined when it is no JSON.
  tavrinjson::value toJson(const std::string& text) const;

  Logger& logger() const { return m_logger; }

  static const std::string _manifestFilename;

 private:
  Logger& m_logger;
};

// Reads the members of a ZIP archive. Over memory the caller's bytes are read
// in place: they must stay alive and unchanged as long as this reader lives.
class ZipReader : public Reader {
 public:
  ZipReader(Logger& logger, const void* data, size_t size);
  ZipReader(Logger& logger, const std::string& path);
  ~ZipReader() override;

  bool isReady() const override { return m_ready; }
  std::string read(const std::string& name) override;

 private:
  std::unique_ptr<ArchiveExtractorZIP> m_extractor;
  bool m_ready = false;
};

// Reads files of a folder.
class DirReader : public Reader {
 public:
  DirReader(Logger& logger, const std::string& folder) : Reader(logger), m_folder(folder) {}

  bool isReady() const override;
  std::string read(const std::string& name) override;

 private:
  std::string m_folder;
};

class LocalReader : public Reader {
 public:
  struct Item {
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
  };

  LocalReader(Logger& logger, const std::string& folder) : Reader(logger), m_folder(folder) {}

  bool isReady() const override;
  std::string read(const std::string& name) override;

 private:
  std::string m_folder;
  std::string m_current;
};

}  // namespace Manifest
