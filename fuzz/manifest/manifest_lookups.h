// Asks every lookup of a loaded manifest and walks what they return; shared
// by the manifest fuzz targets.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/manifest.h"

namespace manifest_fuzz {

// Drives the read side of a manifest on which the caller has already called load(). AskEverything
// prints it, reads the policy and string table, then uses the names from getInstall as keys for
// the per-collection lookups. Results are dropped, since the aim is to run the code behind them.
// QuietLogger still formats each message before discarding it, so format strings and arguments are
// exercised too.
class QuietLogger : public Manifest::Logger {
 public:
  void log(Level, const char* format, va_list args) const override {
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
  }
};

inline void AskEverything(const Manifest::Manifest& manifest) {
  std::ostringstream dump;
  manifest.print(dump, 0);
  manifest.getComponents();
  manifest.getResources();
  manifest.getEula();
  Manifest::UvoPolicy policy = manifest.getPolicy();
  (void)(policy == manifest.getPolicy());
  Manifest::toStdString(policy.getProxy().getIpAddress());
  Manifest::toStdString(policy.getRepository().getServer().getBeta());
  Manifest::StringTable table = manifest.getStringTable("");
  (void)(table == manifest.getStringTable(""));
  for (const std::string& language : table.getLanguages()) {
    Manifest::UvoStringTable uvo(table.getStringTable(language));
    uvo.getStringValue(Manifest::UvoStringTable::scServerValue);
  }
  std::vector<std::string> install = manifest.getInstall();
  // The extra entry makes the loop run at least once, even when the manifest lists no collections.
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
    // Reads at most filters 0 to 63, so a huge count cannot stall a run.
    for (int i = 0; i < update.getFilterCount() && i < 64; ++i) {
      Manifest::AppPolicy::Update::Filter f = update.getFilter(i);
      Manifest::toStdString(f.getKey());
      Manifest::toStdString(f.getValue());
      f.getOption();
    }
    app.getParameters().getKeys();
  }
}

}  // namespace manifest_fuzz
