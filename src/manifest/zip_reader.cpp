// The manifest's reader over a ZIP archive: lists the archive once, extracts
// a member when it is first asked for and hands out a copy of its bytes.
#include <new>

#include "manifest/reader.h"
#include "platform/zip/archive_extractor.h"

namespace Manifest {

namespace {

// Logs why the archive could not be listed.
void logNotReady(const Logger& logger, const ArchiveExtractorZIP* extractor) {
  if (extractor == nullptr) {
    logger.error("ZipReader: out of memory");
  } else if (!extractor->Refusal().empty()) {
    logger.error("ZipReader: archive refused: %s", extractor->Refusal().c_str());
  } else {
    logger.error("ZipReader: cannot list the archive");
  }
}

}  // namespace

ZipReader::ZipReader(Logger& logger, const void* data, size_t size)
    : Reader(logger), m_extractor(new (std::nothrow) ArchiveExtractorZIP()) {
  m_ready = m_extractor && data != nullptr && m_extractor->LoadMemory(data, size, true);
  if (!m_ready) logNotReady(logger, m_extractor.get());
}

ZipReader::ZipReader(Logger& logger, const std::string& path)
    : Reader(logger), m_extractor(new (std::nothrow) ArchiveExtractorZIP()) {
  m_ready = m_extractor && m_extractor->LoadFile(path.c_str(), true);
  if (!m_ready) logNotReady(logger, m_extractor.get());
}

ZipReader::~ZipReader() = default;

std::string ZipReader::read(const std::string& name) {
  if (!m_ready) return std::string();
  ArchiveEntry* entry = m_extractor->FileByMask(name.c_str());
  if (entry == nullptr) return std::string();
  if (!entry->IsExtracted() && !m_extractor->Extract(entry)) {
    // Each extraction opens the archive again and checks it again.
    if (!m_extractor->Refusal().empty()) {
      logger().error("ZipReader: archive refused: %s", m_extractor->Refusal().c_str());
    }
    return std::string();
  }
  if (entry->Data() == nullptr) return std::string();
  try {
    return std::string(reinterpret_cast<const char*>(entry->Data()), static_cast<size_t>(entry->Size()));
  } catch (const std::bad_alloc&) {
    // The logger may need memory too; the result stays empty either way.
    try {
      logger().error("ZipReader: out of memory reading %s", name.c_str());
    } catch (const std::exception&) {
    }
    return std::string();
  }
}

}  // namespace Manifest
