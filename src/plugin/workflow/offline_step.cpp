// The workflow's offline step: the manifest and both packages from the
// offline data archive instead of the management answer's repository.
#include <memory>
#include <new>
#include <string>

#include "macos/dispatch_queue.h"
#include "manifest/manifest.h"
#include "manifest/reader.h"
#include "platform/os/settings.h"
#include "plugin/archive/offline_data.h"
#include "plugin/archive/zip_extractor.h"
#include "plugin/workflow/live_installer_pane.h"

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
  if (!zip.getEntryData(OSKAL_MANIFEST_ENTRY, data, "", OfflineData::kMaxManifestEntry)) {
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
  if (!zip.getEntryData(OSKAL_KORV_PACKAGE_ENTRY, korvText, "", OfflineData::kMaxRecordEntry)) {
    log(LogObject::kError, "Offline: Cannot locate package korv info entry");
    return false;
  }
  if (!zip.getEntryData(OSKAL_APP_PACKAGE_ENTRY, appText, "", OfflineData::kMaxRecordEntry)) {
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
