// The offline data archive reader over any bytes held in memory: every entry
// the offline run reads, whole and into a file, under the archive's password.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "plugin/archive/offline_data.h"
#include "plugin/archive/zip_extractor.h"

namespace {

const std::string& TargetPath() {
  static const std::string path = [] {
    std::string t = "/tmp/fuzz_offline_zip.XXXXXX";
    if (mkdtemp(&t[0]) == nullptr) abort();
    return t + "/out";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZipExtractor x(nullptr, data, size, "vorn_secret");
  for (const char* name : {OSKAL_MANIFEST_ENTRY, OSKAL_KORV_PACKAGE_ENTRY, OSKAL_APP_PACKAGE_ENTRY}) {
    std::string out;
    if (x.getEntryData(name, out, "")) OfflineData::string2package(out);
  }
  for (const char* name : {OSKAL_KORV_DATA_ENTRY, OSKAL_APP_DATA_ENTRY}) {
    sha1_data_struct ctx;
    if (x.getEntryFile(name, TargetPath(), "", &ctx)) OfflineData::checkHash(nullptr, "", &ctx);
  }
  x.getEntryInfo("MANIFEST");
  x.getGlobalInfo();
  return 0;
}
