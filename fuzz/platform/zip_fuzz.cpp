// Lists and extracts arbitrary bytes as a ZIP archive held in memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/zip/archive_extractor.h"

// Loads one copy of the input into two separate extractors, the flag reversed for the second, and
// walks entries only if the first load succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  {
    ArchiveExtractorZIP x;
    if (x.LoadMemory(bytes.data(), bytes.size(), true)) {
      for (ArchiveEntry* e : x) {
        if (x.Extract(e)) (void)e->Path();
        // Stays 64 bytes whatever the entry's size, so longer entries meet a short buffer.
        std::vector<uint8_t> out(64);
        x.ExtractTo(e, out.data(), out.size());
      }
      (void)x.FileByMask("*.json");
    }
  }
  {
    ArchiveExtractorZIP all;
    all.LoadMemory(bytes.data(), bytes.size(), false);
  }
  return 0;
}
