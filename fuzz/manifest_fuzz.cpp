// Loads a deployment manifest from arbitrary archive bytes and asks every
// lookup of it.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "manifest/manifest.h"

namespace {

// Feeds the input to a ZipReader, loads a manifest through it and queries the result. The lookups
// run however load() ends, so they must cope with a manifest that is empty or partly filled.
// QuietLogger formats messages into a local buffer and drops them, which keeps runs silent.
class QuietLogger : public Manifest::Logger {
 public:
  void log(Level, const char* format, va_list args) const override {
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Declared first so that it is destroyed last, after the reader and manifest that were given it.
  QuietLogger log;
  Manifest::ZipReader reader(log, data, size);
  Manifest::Manifest manifest(reader, log);
  manifest.load();
  std::ostringstream dump;
  manifest.print(dump, 0);
  manifest.getComponents();
  manifest.getResources();
  manifest.getEula();
  Manifest::UvoPolicy policy = manifest.getPolicy();
  (void)(policy == manifest.getPolicy());
  Manifest::StringTable table = manifest.getStringTable("");
  (void)(table == manifest.getStringTable(""));
  std::vector<std::string> install = manifest.getInstall();
  // One added name keeps the per-collection lookups running when getInstall returns none.
  install.push_back("");
  for (const std::string& collection : install) {
    manifest.getAppInstall(collection);
    manifest.getAppId(collection);
    manifest.getAppDevStage(collection);
    manifest.getAppDocument(collection, "");
    manifest.isDocument(collection, "");
    manifest.isApplication(collection, "");
    Manifest::AppPolicy app = manifest.getAppPolicy(collection);
    Manifest::AppPolicy::Update update = app.getUpdate();
    update.getAppPresence().getName();
    // The cap bounds the work: a count of 1000 stops after index 63.
    for (int i = 0; i < update.getFilterCount() && i < 64; ++i) {
      Manifest::AppPolicy::Update::Filter f = update.getFilter(i);
      Manifest::toStdString(f.getKey());
      Manifest::toStdString(f.getValue());
      f.getOption();
    }
  }
  return 0;
}
