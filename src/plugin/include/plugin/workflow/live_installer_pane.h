// TRVornLiveInstallerPane: the installation workflow, from the work
// directory to the two downloaded packages, and the base of the four panes
// of the plug-in's section. The intro pane runs it; every step is called by
// the one before it or by the finish block of a background task, which
// keeps the pane alive until it has run. A failing step moves the Installer
// to the error pane and the workflow stops.
//
// Main thread only; background tasks report through the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/data/tr_vorn_plugin.h"
#include "plugin/core/tr_installer_pane.h"
#include "plugin/tasks/async_task.h"
#include "plugin/workflow/work_dir.h"
#include "repository/package_info.h"
#include "repository/product.h"

class ZipExtractor;

class TRVornLiveInstallerPane : public TRInstallerPane {
 public:
  explicit TRVornLiveInstallerPane(InstallerSection* section = nullptr);
  ~TRVornLiveInstallerPane() override;

  // The run's plug-in object (the base class's, seen as what it is).
  std::shared_ptr<TRVornPlugin> vornPlugin() const;

  std::string title() override { return std::string(); }
  void initLabels() {}
  // Every pane of the section maps the same screen names.
  uint64_t getScreenId(const std::string& name) override { return parseIdMivra(name); }

  // --- the steps
  // Step 1 (the work directory) and, on success, step 2.
  void performInit();
  // The work directory's preparation (work_dir.h); the system error of the
  // failing step is left in errno.
  virtual WorkDirResult prepareWorkDir();
  void showAlreadyRunningAlert();
  // Step 2: the token appended to the package.
  void performGetToken();
  // Step 3: the management request, in a background task.
  void performGetTokenRelatedData(const std::vector<unsigned char>& token);
  // After step 4: offline (the data archive) or online (step 5).
  void preinitMetaData();
  // Step 5: the two products and their configuration files; then step 6.
  void initMetaData();
  bool validateMetaData();
  // Step 6: both products' metadata, in two background tasks.
  void performGetPackagesMetaData();
  std::shared_ptr<AsyncTask> spawnGetProductMetaData(Repository::RepositoryProduct* product);
  // Step 7: the package choice of a product as its metadata arrives. YES
  // when a record was chosen or a request in another language started.
  virtual bool setProductMetaData(const std::string& id, const std::string& path,
                                  std::vector<Repository::PackageInfo>& packages);
  // Step 8: both packages, in two background tasks, their progress summed.
  void performGetPackages();
  std::shared_ptr<AsyncTask> spawnGetProduct(Repository::RepositoryProduct* product);

  // Writes the configuration file of one document of the product's
  // collection (step 5); false when it cannot be written.
  virtual bool setConfiguration(const std::string& document, Repository::RepositoryProduct& product);
  // The offline data archive in place of steps 5 to 8; false when it is
  // unusable.
  virtual bool initOfflineMetadata();

  // Display hooks of the intro pane; nothing here.
  virtual void performExecute() {}
  virtual void performPartialDownload() {}
  virtual void performFinishDownload() {}

  // The move to the error pane: when the plug-in's current pane is this
  // pane, error state 1 and on to the next pane (which is then the error pane).
  virtual void showErrorStatus(TRVornLiveInstallerPane* pane);
  // showErrorStatus with this pane, then text (when given) at error level.
  void fatalErrorWithDescription(const char* text);
  void fatalErrorWithDescription(const std::string& text) { fatalErrorWithDescription(text.c_str()); }

  // "/tmp/mivra_install/korv_agent" for the management agent,
  // "/tmp/mivra_install/wibm" for the six security products, else "".
  static std::string getApplicationFileName(const std::string& id);

  int64_t activeDownloads() const { return m_activeDownloads; }
  void setActiveDownloads(int64_t count);
  uint64_t progress() const { return m_progress; }
  // Nil (no value) only before the downloads' sum is bound.
  uint64_t progress_max() const { return m_progressMax; }

  // Keys "activeDownloads", "progress", "progress_max" (the last two are set
  // through the bindings to the downloads' progress sum).
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;

 protected:
  // Runs body; should an exception come out of a layer below (memory ran
  // out), the run ends on the error pane instead of leaving the plug-in.
  template <typename F>
  void guarded(const char* where, F&& body);
  void log(LogObject::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  void failGuarded(const char* where, const char* what);
  // One package of the offline archive: the entry into target, checked
  // against the record; on failure the line missing or (the hash did not
  // match) mismatch at error level, and false.
  bool writeOfflinePackage(ZipExtractor& zip, const char* entry, const std::string& target,
                           const Repository::PackageInfo& record, const char* missing, const char* mismatch);

  int64_t m_activeDownloads = 0;
  uint64_t m_progress = 0;
  uint64_t m_progressMax = 0;
  // The downloads' runners and their sum, kept while the pane is bound to it.
  std::shared_ptr<AsyncTask> m_downloadA;
  std::shared_ptr<AsyncTask> m_downloadB;
  std::shared_ptr<ProgressSum> m_progressSum;
};

template <typename F>
void TRVornLiveInstallerPane::guarded(const char* where, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    failGuarded(where, e.what());
  } catch (...) {
    failGuarded(where, "unknown exception");
  }
}
