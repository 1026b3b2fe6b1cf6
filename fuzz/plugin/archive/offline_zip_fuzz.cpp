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

// The file the package entries are written to, in a folder of its own that
// is removed when the process ends.
struct Target {
  std::string dir = "/tmp/fuzz_offline_zip.XXXXXX";
  std::string file;
  Target() {
    if (mkdtemp(&dir[0]) == nullptr) abort();
    file = dir + "/out";
  }
  ~Target() {
    unlink(file.c_str());
    rmdir(dir.c_str());
  }
};

const std::string& TargetPath() {
  static Target target;
  return target.file;
}

class QuietLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;

 private:
  void Log(Repository::LogLevel, const char*, va_list) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZipExtractor x(nullptr, data, size, "vorn_secret");
  for (const char* name : {OSKAL_MANIFEST_ENTRY, OSKAL_KORV_PACKAGE_ENTRY, OSKAL_APP_PACKAGE_ENTRY}) {
    std::string out;
    if (x.getEntryData(name, out, "", OfflineData::kMaxRecordEntry)) OfflineData::string2package(out);
  }
  QuietLogger log;
  for (const char* name : {OSKAL_KORV_DATA_ENTRY, OSKAL_APP_DATA_ENTRY}) {
    Repository::DownloaderPackageStorage file(
        log, TargetPath(),
        [](sha1_data_struct* digest) { return OfflineData::checkHash(nullptr, "", digest); }, 1 << 20);
    x.getEntryFile(name, file, "");
  }
  x.getEntryInfo("MANIFEST");
  x.getGlobalInfo();
  return 0;
}
