#include "manifest/reader.h"

#include "platform/zip/archive_extractor.h"

namespace Manifest {

ZipReader::ZipReader(Logger& logger, const void* data, size_t size)
    : Reader(logger), m_extractor(new ArchiveExtractorZIP()) {
  m_ready = data != nullptr && m_extractor->LoadMemory(data, size, true);
}

ZipReader::ZipReader(Logger& logger, const std::string& path)
    : Reader(logger), m_extractor(new ArchiveExtractorZIP()) {
  m_ready = m_extractor->LoadFile(path.c_str(), true);
}

ZipReader::~ZipReader() = default;

std::string ZipReader::read(const std::string& name) {
  if (!m_ready) return std::string();
  ArchiveEntry* entry = m_extractor->FileByMask(name.c_str());
  if (entry == nullptr) return std::string();
  if (!entry->IsExtracted() && !m_extractor->Extract(entry)) return std::string();
  if (entry->Data() == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(entry->Data()), static_cast<size_t>(entry->Size()));
}

}  // namespace Manifest
