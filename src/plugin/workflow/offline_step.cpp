// The panes' side of the offline data archive: the intro pane's discovery of
// the archive beside the package, the summary pane's Store button, and the
// workflow's offline step, which takes the manifest and both packages from
// the archive instead of the repository.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"
#include "manifest/manifest.h"
#include "manifest/reader.h"
#include "platform/settings.h"
#include "platform/text/getstring.h"
#include "plugin/archive/offline_data.h"
#include "plugin/archive/zip_extractor.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"

namespace {

std::string T(const char* literal) {
  const char* s = getstring(literal);
  return s ? s : "";
}

// The user's Desktop: $HOME/Desktop, the home folder of the password
// database when HOME is not set.
std::string DesktopFolder() {
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    struct passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr) return std::string();
  return std::string(home) + "/Desktop";
}

}  // namespace

// --- discovery

bool oSKAL_IntroPane::checkFileExist(const std::string& path) { return OfflineData::checkFileExist(path); }

bool oSKAL_IntroPane::searchOfflineDataFile() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  return p && OfflineData::searchOfflineDataFile(*p);
}

// --- Store

void oSKAL_InfoPane::StoreButtonClicked() {
  guarded("StoreButtonClicked", [&] {
    std::shared_ptr<TRVornPlugin> p = vornPlugin();
    if (!p || !p->hasManifest() || p->isOfflineMode()) return;
    if (storeToFile(getZipFilename())) return;
    auto alert = std::make_shared<NSAlert>();
    alert->setAlertStyle(NSAlertStyleInformational);
    alert->setMessageText("");
    alert->setInformativeText(T("IDUS_ERROR_QIR_FILE_WRITE|Cannot write to file"));
    alert->addButtonWithTitle(T("IDUS_DLG_BUTTON4|Close"));
    // The pane's window; before the pane was shown in one, the Installer's.
    NSWindow* sheetOn = window() != nullptr ? window() : NSApplication::sharedApplication()->mainWindow();
    alert->beginSheetModalForWindow(sheetOn, [](NSModalResponse) {});
  });
}

std::string oSKAL_InfoPane::getZipFilename() { return DesktopFolder() + "/" + OSKAL_VORN_DATA_ZIP_FILE; }

bool oSKAL_InfoPane::storeToFile(const std::string& path) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return false;
  const Repository::RepositoryProduct& korv = p->getKorvProduct();
  const Repository::RepositoryProduct& app = p->getSecurityProduct();
  OfflineData::ArchiveContents c;
  c.manifest = &p->getRawManifestData();
  c.korvPackage = korv.metaPackage;
  c.appPackage = app.metaPackage;
  c.korvFile = getApplicationFileName(korv.id);
  c.appFile = getApplicationFileName(app.id);
  return OfflineData::storeArchive(p->getLogger(), path, c, qir::settings::ArchivePassword());
}

std::string oSKAL_InfoPane::package2string(const Repository::PackageInfo* info) {
  return OfflineData::package2string(info);
}

// --- the offline step

bool TRVornLiveInstallerPane::writeOfflinePackage(ZipExtractor& zip, const char* entry,
                                                  const std::string& target,
                                                  const Repository::PackageInfo& record, const char* missing,
                                                  const char* mismatch) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  LogObject* logger = p ? p->getLogger() : nullptr;
  if (logger == nullptr) return false;
  // The package takes its name only once the record's hash (and size, when
  // the record gives one) holds; on any failure nothing is left of it.
  Repository::DownloaderPackageStorage file(
      *logger, target,
      [&](sha1_data_struct* digest) { return OfflineData::checkHash(logger, record.hash, digest); },
      record.size);
  if (zip.getEntryFile(entry, file, "")) return true;
  log(LogObject::kError, "%s",
      file.failure() == Repository::DownloaderPackageStorage::Failure::Digest ? mismatch : missing);
  return false;
}

bool TRVornLiveInstallerPane::initOfflineMetadata() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return false;
  LogObject* logger = p->getLogger();
  ZipExtractor zip(logger, p->offlineDataFilename(), qir::settings::ArchivePassword());

  std::string data;
  if (!zip.getEntryData(OSKAL_MANIFEST_ENTRY, data, "")) {
    log(LogObject::kError, "Offline: Cannot locate manifest from offline zip file");
    return false;
  }
  // The reader reads the bytes in place; the plug-in object keeps them at
  // the same address once they are handed over.
  std::unique_ptr<Manifest::ZipReader> reader(new (std::nothrow)
                                                  Manifest::ZipReader(*logger, data.data(), data.size()));
  if (!reader || !reader->isReady()) {
    log(LogObject::kError, "Offline: Cannot unpack manifest value");
    return false;
  }
  std::unique_ptr<Manifest::Manifest> manifest(new (std::nothrow) Manifest::Manifest(*reader, *logger));
  if (!manifest || !manifest->load()) {
    log(LogObject::kError, "Offline: Cannot parse manifest");
    return false;
  }
  Manifest::Manifest* server = p->getManifest();
  if (server == nullptr || !(manifest->getPolicy() == server->getPolicy())) {
    log(LogObject::kError, "Offline: Policy do not match");
    return false;
  }
  if (!(manifest->getStringTable(std::string()) == server->getStringTable(std::string()))) {
    log(LogObject::kError, "Offline: StringTable do not match");
    return false;
  }
  p->setManifest(std::move(manifest), std::move(reader), std::move(data));
  if (!p->hasManifest()) return false;

  // Registration and configuration files on the archive's manifest; a
  // failure there has been reported, and nothing is written.
  initMetaData();
  if (p->hasError()) return false;

  std::string korvText, appText;
  if (!zip.getEntryData(OSKAL_KORV_PACKAGE_ENTRY, korvText, "")) {
    log(LogObject::kError, "Offline: Cannot locate package korv info entry");
    return false;
  }
  if (!zip.getEntryData(OSKAL_APP_PACKAGE_ENTRY, appText, "")) {
    log(LogObject::kError, "Offline: Cannot locate package app info entry");
    return false;
  }
  Repository::PackageInfo korvRecord = OfflineData::string2package(korvText);
  Repository::PackageInfo appRecord = OfflineData::string2package(appText);

  Repository::RepositoryProduct* korv = p->getProductById(p->getKorvProduct().id);
  Repository::RepositoryProduct* app = p->getProductById(p->getSecurityProduct().id);
  if (korv == nullptr || app == nullptr) return false;
  if (!writeOfflinePackage(zip, OSKAL_KORV_DATA_ENTRY, getApplicationFileName(korv->id), korvRecord,
                           "Offline: Cannot locate korv package entry",
                           "Offline: Hash of korv package do not match"))
    return false;
  if (!writeOfflinePackage(zip, OSKAL_APP_DATA_ENTRY, getApplicationFileName(app->id), appRecord,
                           "Offline: Cannot locate app package entry",
                           "Offline: Hash of app package do not match"))
    return false;
  korv->setMetaPackage(std::move(korvRecord));
  app->setMetaPackage(std::move(appRecord));

  // Only now, with both packages written and checked, the run may finish.
  dispatch_async(dispatch_get_main_queue(),
                 [this] { guarded("FinishDownload", [&] { performFinishDownload(); }); });
  return true;
}
