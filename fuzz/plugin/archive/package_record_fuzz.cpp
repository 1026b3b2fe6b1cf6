// Package record texts of any content: the record read from them is written
// and read back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "plugin/archive/offline_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Repository::PackageInfo a = OfflineData::string2package(text);
  std::string written = OfflineData::package2string(&a);
  Repository::PackageInfo b = OfflineData::string2package(written);
  if (OfflineData::package2string(&b) != written || b.hash != a.hash || b.description != a.description ||
      b.size != a.size || b.severity != a.severity || b.legacy != a.legacy)
    abort();
  return 0;
}
