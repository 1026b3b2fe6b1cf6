// Loads a deployment manifest from arbitrary archive bytes and asks every
// lookup of it.
#include <cstddef>
#include <cstdint>

#include "manifest_lookups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  manifest_fuzz::QuietLogger log;
  Manifest::ZipReader reader(log, data, size);
  Manifest::Manifest manifest(reader, log);
  manifest.load();
  manifest_fuzz::AskEverything(manifest);
  return 0;
}
