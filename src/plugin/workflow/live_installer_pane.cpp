// The installation workflow of the plug-in's panes.
#include "plugin/workflow/live_installer_pane.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"
#include "platform/l10n/getstring.h"
#include "plugin/config/product_configuration.h"
#include "plugin/core/pane_ref.h"
#include "plugin/process/terminate.h"
#include "plugin/selection/package_selection.h"
#include "plugin/tasks/tasks.h"
#include "plugin/token/pkg_token.h"
#include "plugin/workflow/work_dir.h"

namespace {

// Drives an installation as a chain of steps, each started by the one before it: prepare the work
// directory, read the token from the package, fetch the data for it, register two products, fetch
// their metadata, then download their packages. Requests run as tasks whose callbacks re-enter the
// pane through guarded and carry a PaneRef. The plug-in object holds the products and the mode
// between steps, while the activeDownloads counter tells when a pair of requests is complete; the
// metadata and the package step both use it, one after the other. Failures go to
// fatalErrorWithDescription, which moves the Installer to the error pane.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // A message longer than 1023 bytes is cut there, since vsnprintf keeps within the buffer and
  // ends it with a zero. Long paths or names can therefore lose their tail in the log.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

}  // namespace

TRVornLiveInstallerPane::TRVornLiveInstallerPane(InstallerSection* section) : TRInstallerPane(section) {}

// performGetPackages binds this object's progress keys to m_progressSum. The unbinding happens in
// the destructor's body, while the members still exist.
TRVornLiveInstallerPane::~TRVornLiveInstallerPane() { macos::Unbind(this, std::string()); }

// Null both when there is no plug-in object and when it is of another type, so callers test the
// result before using it. The shared pointer also keeps the object alive for as long as the caller
// holds it.
std::shared_ptr<TRVornPlugin> TRVornLiveInstallerPane::vornPlugin() const {
  return std::dynamic_pointer_cast<TRVornPlugin>(plugin());
}

void TRVornLiveInstallerPane::log(LogObject::Level level, const char* format, ...) const {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  // With no logger the message is dropped without notice. The check stands before va_start, so
  // this return owes no va_end.
  if (!p || !p->getLogger()) return;
  va_list args;
  va_start(args, format);
  p->getLogger()->logv(level, format, args);
  va_end(args);
}

// No exception leaves this method. Building the message can itself throw when memory is short,
// which is why Format is called inside the try as well.
void TRVornLiveInstallerPane::failGuarded(const char* where, const char* what) {
  try {
    fatalErrorWithDescription(Format("%s: %s", where, what));
  } catch (...) {
    // Not even the error pane could be reached; the Installer ends.
    try {
      terminate();
    } catch (...) {
    }
  }
}

// --- step 1

void TRVornLiveInstallerPane::performInit() {
  guarded("Init", [&] {
    log(LogObject::kInfo, "Preparing working directory");
    WorkDirResult code = prepareWorkDir();
    // Taken right after prepareWorkDir, which leaves its error in errno; the logging and pane
    // calls below could overwrite it.
    const char* error = strerror(errno);
    switch (code) {
      // The next step runs inside this guard, so an exception in performGetToken is caught under
      // the name "Init".
      case kWorkDirReady: performGetToken(); break;
      case kWorkDirAlreadyRunning:
        log(LogObject::kWarning, "Installer already running");
        showAlreadyRunningAlert();
        break;
      // No system error is appended: the ownership check reports this code with error 0.
      case kWorkDirOtherOwner: fatalErrorWithDescription("Installer dir owned by other user"); break;
      case kWorkDirUnusable:
        fatalErrorWithDescription(Format("Failed to create open or lock file: %s", error));
        break;
      case kWorkDirCannotCreate:
        fatalErrorWithDescription(Format("Failed to make work directory: %s", error));
        break;
      case kWorkDirCannotCanonize:
        fatalErrorWithDescription(Format("Failed to canonize path: %s", error));
        break;
      case kWorkDirNoFileLimit: fatalErrorWithDescription(Format("Failed to call sysctl: %s", error)); break;
      // Also the result when the lock file was replaced under its name in each of the eight
      // rounds; the error is then ENOENT and its text ends the message.
      case kWorkDirCannotOpenLock:
      default: fatalErrorWithDescription(Format("Error to open file: %s", error)); break;
    }
  });
}

// Adapts the free function of the same name, whose error comes back through a pointer, to callers
// that read errno. The leading :: is needed, as the plain name would find this member. Without a
// plug-in only the logging is lost.
WorkDirResult TRVornLiveInstallerPane::prepareWorkDir() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  int error = 0;
  WorkDirResult code = ::prepareWorkDir(p ? p->getLogger() : nullptr, &error);
  errno = error;
  return code;
}

void TRVornLiveInstallerPane::showAlreadyRunningAlert() {
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleWarning);
  alert->setMessageText(getstring("IDUS_MIVRA_ALREADY_RUNNING_TITLE|Another installation already running"));
  alert->setInformativeText(getstring(
      "IDUS_MIVRA_ALREADY_RUNNING_INFO|Another installation of VORN Live Installer is already running. Only one "
      "instance is allowed to run at a time. Click Exit to end this installation."));
  alert->addButtonWithTitle(getstring("IDUS_DLG_BUTTON_EXIT|Exit"));
  // In simulation the alert is a sheet with an empty handler: the call returns at once and the
  // process is not ended. Outside it, runModal waits for an answer. Neither way starts a further
  // step.
  if (isSimulationActive()) {
    alert->beginSheetModalForWindow(window(), [](NSModalResponse) {});
    return;
  }
  // Exit is the only button added, so it is the first one. Another response leaves the process
  // running, with the workflow stopped here.
  if (alert->runModal() == NSAlertFirstButtonReturn) terminate();
}

// --- step 2

void TRVornLiveInstallerPane::performGetToken() {
  log(LogObject::kInfo, "GetToken");
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  std::string path = (p ? p->pkgSourceFolder() : std::string()) + "/" +
                     (p ? p->pkgSourceName() : std::string());
  std::vector<unsigned char> token;
  // Three outcomes: negative for a failed read, zero for a file without a token, and positive when
  // the token is in the vector.
  int found = pkg_token_read_file(path.c_str(), token);
  if (found < 0) {
    // The argument is evaluated before the call, so strerror sees errno as the reading left it,
    // not as the pane switch or the log might.
    fatalErrorWithDescription(Format("Reading pkg file failed: %s", strerror(errno)));
    return;
  }
  if (found == 0) {
    fatalErrorWithDescription("Token not found");
    return;
  }
  log(LogObject::kDebug, "Token size: %zu bytes", token.size());
  performGetTokenRelatedData(token);
}

// --- step 3

void TRVornLiveInstallerPane::performGetTokenRelatedData(const std::vector<unsigned char>& token) {
  log(LogObject::kInfo, "GetTokenRelatedData");
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  // Built from iterators rather than a C string, so zero bytes inside the token are kept.
  std::string bytes(token.begin(), token.end());
  std::shared_ptr<GetTokenRelatedDataTask> task = GetTaskFactory().tokenRelatedDataTask(
      std::move(bytes), p ? p->getLogger() : nullptr);
  // The flag is ignored because the outcome is in task->result.status. The callback holds the
  // task, which keeps that result alive while r refers to it, and stores the PaneRef for as long
  // as it may use this.
  AsyncTask::spawnTask(task, [this, task, keep = PaneRef(this)](bool) {
    guarded("GetTokenRelatedData", [&] {
      const wyr::BasicCommunicator::TokenRelatedData& r = task->result;
      log(LogObject::kDebug, "GetTokenRelatedData: result=%s responseCode=%d, responseMsg=%s",
          wyr::StatusName(r.status), static_cast<int>(r.code), r.message ? r.message->c_str() : "No message");
      switch (r.status) {
        case wyr::Success: {
          std::shared_ptr<TRVornPlugin> plugin = vornPlugin();
          // A successful request is not enough: the plug-in must also accept the data. A missing
          // plug-in ends in the same message as data it rejects.
          if (plugin && plugin->setTokenRelatedData(r))
            preinitMetaData();
          else
            fatalErrorWithDescription("Error parsing token-related data");
          break;
        }
        case wyr::InvalidChannel:
          fatalErrorWithDescription("Error getting token-related data: Invalid channel");
          break;
        case wyr::InvalidResponse:
          fatalErrorWithDescription("Error getting token-related data: Invalid response");
          break;
        case wyr::HttpError: fatalErrorWithDescription("Error getting token-related data: HTTP error"); break;
        case wyr::HttpRetryAfter:
          fatalErrorWithDescription("Error getting token-related data: HTTP retry after");
          break;
        case wyr::InvalidParams:
          fatalErrorWithDescription("Error getting token-related data: Invalid parameters");
          break;
        default:
          // A status the communicator does not give; no step can follow.
          fatalErrorWithDescription(Format("Error getting token-related data: status %u", r.status));
          break;
      }
    });
  });
}

// --- after step 4

void TRVornLiveInstallerPane::preinitMetaData() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->isOfflineMode()) {
    // A failure of the registration step inside has been reported already.
    if (!initOfflineMetadata() && !p->hasError()) fatalErrorWithDescription("Offline metadata failed");
    // initOfflineMetadata calls initMetaData itself once the archive's manifest is in place. Going
    // on from here would register the products a second time.
    return;
  }
  initMetaData();
}

// --- step 5

void TRVornLiveInstallerPane::initMetaData() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p || !p->registerProducts()) {
    fatalErrorWithDescription("Error processing packages: 2 packages expected");
    return;
  }
  Repository::RepositoryProduct* korv = p->getProductById(p->getKorvProduct().id);
  // The lookup can succeed with the wrong product in this place, so the id is compared as well as
  // the pointer.
  if (p->getKorvProduct().id != Repository::productKorvId || korv == nullptr) {
    fatalErrorWithDescription("KORV product missing");
    return;
  }
  log(LogObject::kDebug, "Initializing data for %s", korv->name.c_str());
  // Sorts each listed name into document, application or unknown. A document is tried as the
  // configuration only while the product has none; once hasConfiguration is set, further documents
  // just get a warning. Unknown names do not stop the run.
  for (const std::string& name : p->getAppInstall(korv->name)) {
    if (p->isDocument(name, korv->name)) {
      if (korv->hasConfiguration) {
        log(LogObject::kWarning, "Extra configuration file (%s) for application %s", name.c_str(),
            korv->name.c_str());
      } else if (!setConfiguration(name, *korv)) {
        // Fatal for this product, whereas the same failure below for the security product is only
        // logged.
        fatalErrorWithDescription(
            Format("Couldn't create configuration file for application %s", korv->name.c_str()));
        return;
      }
    } else if (!p->isApplication(name, korv->name)) {
      log(LogObject::kWarning, "Unknown meta element '%s' in application %s", name.c_str(),
          korv->name.c_str());
    }
  }

  const Repository::RepositoryProduct& security_ref = p->getSecurityProduct();
  Repository::RepositoryProduct* security = p->getProductById(security_ref.id);
  if (!security_ref.isSecurityProduct() || security == nullptr) {
    fatalErrorWithDescription("Security product missing");
    return;
  }
  log(LogObject::kDebug, "Initializing data for %s", security->name.c_str());
  for (const std::string& name : p->getAppInstall(security->name)) {
    if (p->isDocument(name, security->name)) {
      if (security->hasConfiguration) {
        log(LogObject::kWarning, "Extra configuration file (%s) for application %s", name.c_str(),
            security->name.c_str());
      } else if (!setConfiguration(name, *security)) {
        // The run goes on without this file, in line with validateMetaData, which also accepts a
        // security product that has no configuration.
        log(LogObject::kWarning, "Couldn't create configuration file for application %s",
            security->name.c_str());
      }
    } else if (!p->isApplication(name, security->name)) {
      log(LogObject::kWarning, "Unknown meta element '%s' in application %s", name.c_str(),
          security->name.c_str());
    }
  }

  // Checked before the offline return so that both modes are covered. Offline, the caller learns
  // of a failure here through hasError(), as this method returns nothing.
  if (!validateMetaData()) {
    fatalErrorWithDescription("Invalid meta data");
    return;
  }
  // Offline, the finish is queued once the packages are out of the archive.
  if (p->isOfflineMode()) return;
  performGetPackagesMetaData();
}

bool TRVornLiveInstallerPane::validateMetaData() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return false;
  const Repository::RepositoryProduct& korv = p->getKorvProduct();
  // Only this product's configuration is required; for the security product a missing one costs a
  // warning and the result stays true.
  if (!korv.hasConfiguration) {
    log(LogObject::kError, "Application %s is missing configuration file", korv.name.c_str());
    return false;
  }
  const Repository::RepositoryProduct& security = p->getSecurityProduct();
  if (!security.hasConfiguration)
    log(LogObject::kWarning, "Application %s is missing configuration file", security.name.c_str());
  return true;
}

bool TRVornLiveInstallerPane::setConfiguration(const std::string& document,
                                               Repository::RepositoryProduct& product) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return false;
  return TRProductConfiguration(*p).setConfiguration(document, product);
}

// --- step 6

void TRVornLiveInstallerPane::performGetPackagesMetaData() {
  log(LogObject::kInfo, "Get packages meta data");
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  Repository::RepositoryProduct* korv = p ? p->getProductById(p->getKorvProduct().id) : nullptr;
  Repository::RepositoryProduct* security = p ? p->getProductById(p->getSecurityProduct().id) : nullptr;
  if (!korv || korv->id != Repository::productKorvId || !security || !security->isSecurityProduct()) {
    // A null description opens the error pane without writing a log line.
    fatalErrorWithDescription(nullptr);
    return;
  }
  // Set before either task is spawned, so an early answer cannot bring the count to zero while the
  // other request is still to be started.
  setActiveDownloads(2);
  spawnGetProductMetaData(korv);
  spawnGetProductMetaData(security);
}

std::shared_ptr<AsyncTask> TRVornLiveInstallerPane::spawnGetProductMetaData(
    Repository::RepositoryProduct* product) {
  log(LogObject::kDebug, "GetMeta: productId='%s'", product->id.c_str());
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  std::shared_ptr<Repository::RepositoryAgent> agent = p->getRepositoryAgentForProduct(*product);
  std::shared_ptr<GetProductMetaDataTask> task = GetTaskFactory().productMetaDataTask(agent, *product);
  // The callback keeps a copy of the id instead of the product pointer, and setProductMetaData
  // works from that id.
  std::string id = product->id;
  return AsyncTask::spawnTask(task, [this, task, id, keep = PaneRef(this)](bool ok) {
    guarded("GetMeta", [&] {
      if (!ok) {
        // Returning without counting off is what stops the chain: if one request fails and the
        // other succeeds, the count goes from 2 to 1 and performExecute is not reached.
        fatalErrorWithDescription("Download of meta data failed");
        return;
      }
      if (!setProductMetaData(id, task->path, task->packages)) {
        fatalErrorWithDescription("Processing of meta data failed");
        return;
      }
      // Must follow setProductMetaData, which may add a request. If the last answer brings a
      // language switch, the count goes from 1 to 2 and back to 1 here, so performExecute waits;
      // counting off first would pass through 0.
      setActiveDownloads(activeDownloads() - 1);
      if (activeDownloads() == 0) performExecute();
    });
  });
}

bool TRVornLiveInstallerPane::setProductMetaData(const std::string& id, const std::string& path,
                                                 std::vector<Repository::PackageInfo>& packages) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return false;
  // A language switch: one more request to wait for, started before this
  // answer is counted off.
  return PackageSelection::setProductMetaData(*p, id, path, packages,
                                              [this](Repository::RepositoryProduct& product) {
                                                // Raised before the spawn, so the extra answer is
                                                // already counted however soon it arrives.
                                                setActiveDownloads(activeDownloads() + 1);
                                                spawnGetProductMetaData(&product);
                                              });
}

// --- step 8

void TRVornLiveInstallerPane::performGetPackages() {
  log(LogObject::kInfo, "Get Packages");
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  Repository::RepositoryProduct* korv = p ? p->getProductById(p->getKorvProduct().id) : nullptr;
  Repository::RepositoryProduct* security = p ? p->getProductById(p->getSecurityProduct().id) : nullptr;
  if (!korv || korv->id != Repository::productKorvId || !security || !security->isSecurityProduct()) {
    fatalErrorWithDescription(nullptr);
    return;
  }
  // The counter starts afresh for the package downloads, again before the first task is spawned.
  setActiveDownloads(2);
  std::shared_ptr<AsyncTask> a = spawnGetProduct(korv);
  if (!a) {
    fatalErrorWithDescription(
        Format("Error getting packages: failed to get package for %s", korv->id.c_str()));
    return;
  }
  std::shared_ptr<AsyncTask> b = spawnGetProduct(security);
  if (!b) {
    fatalErrorWithDescription(
        Format("Error getting packages: failed to get package for %s", security->id.c_str()));
    return;
  }
  // ProgressSum is given raw pointers, so the pane keeps its own references to both tasks.
  m_downloadA = a;
  m_downloadB = b;
  m_progressSum = ProgressSum::progressSumWithProgressA(a.get(), b.get());
  // Without a sum the downloads continue; only the progress bindings are left out.
  if (!m_progressSum) return;
  macos::Bind(this, "progress", m_progressSum.get(), "progress");
  NSBindingOptions max_options;
  // Stands in while the sum has no maximum to give. It is a uint64_t, the type setValueForKey
  // stores without conversion.
  max_options.nullPlaceholder = uint64_t(100);
  macos::Bind(this, "progress_max", m_progressSum.get(), "progress_max", max_options);
}

// Returns null, with nothing spawned, for a product without a file name or without a selected
// package. performGetPackages turns that null into a fatal error, so the reason is logged here.
std::shared_ptr<AsyncTask> TRVornLiveInstallerPane::spawnGetProduct(Repository::RepositoryProduct* product) {
  std::string file = getApplicationFileName(product->id);
  log(LogObject::kDebug, "GetProduct: productId='%s' filename='%s'", product->id.c_str(), file.c_str());
  if (file.empty()) {
    log(LogObject::kError, "GetProduct: Unknown productId '%s'", product->id.c_str());
    return nullptr;
  }
  if (product->metaPackage == nullptr) {
    log(LogObject::kError, "GetProduct: No packages found for selected filter");
    return nullptr;
  }
  log(LogObject::kDebug, "GetProduct: Selected package: '%s' '%s'", product->metaPackage->displayName.c_str(),
      product->metaPackage->version.c_str());
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  std::shared_ptr<Repository::DownloaderStorage> storage = GetTaskFactory().packageStorage(
      *p->getLogger(), file, *product->metaPackage);
  std::shared_ptr<RepoDownloadTask> task = GetTaskFactory().repoDownloadTask(
      p->getRepositoryAgentForProduct(*product), storage, product->metaPath, *product->metaPackage,
      Repository::PackageInfoItem::Path);
  return AsyncTask::spawnTask(task, [this, task, keep = PaneRef(this)](bool ok) {
    guarded("GetProduct", [&] {
      if (!ok) {
        fatalErrorWithDescription("GetProduct: Download of package failed");
        return;
      }
      setActiveDownloads(activeDownloads() - 1);
      // Decided by order of completion, not by product: the first download to end takes the count
      // from 2 to 1 and reports a partial download, the second takes it to 0 and finishes.
      if (activeDownloads() != 0)
        performPartialDownload();
      else
        performFinishDownload();
    });
  });
}

// --- the error pane

void TRVornLiveInstallerPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  std::shared_ptr<TRPlugin> p = plugin();
  // A failure that arrives late, when another pane is already showing, must not move the Installer
  // on again.
  if (!p || p->currentPane() != pane) return;
  // Set before the move, so the error state is in place when the next pane is entered.
  p->setErrorState(TRErrorInitial);
  gotoNextPane();
}

// Returns normally, so a caller has to leave its step itself after this call. The text goes
// through "%s" because it may contain percent signs, for example from a file name, which would
// otherwise be read as format directives.
void TRVornLiveInstallerPane::fatalErrorWithDescription(const char* text) {
  showErrorStatus(this);
  if (text != nullptr) log(LogObject::kError, "%s", text);
}

// The offline step writes its packages under these same names, so both modes leave them in the
// same place. The six security product ids share one file name. An empty result means an unknown
// id, which spawnGetProduct reports as an error.
std::string TRVornLiveInstallerPane::getApplicationFileName(const std::string& id) {
  if (id == Repository::productKorvId) return std::string(kWorkDirectory) + "/korv_agent";
  if (id == Repository::productWibId || id == Repository::productWibG2Id || id == Repository::productPikId ||
      id == Repository::productPikG2Id || id == Repository::productHalmId || id == Repository::productDraskId)
    return std::string(kWorkDirectory) + "/wibm";
  return std::string();
}

// --- properties

void TRVornLiveInstallerPane::setActiveDownloads(int64_t count) {
  // Observers learn of a change through this pair of calls, so the counter is changed through this
  // setter and not by assigning the field.
  willChangeValueForKey("activeDownloads");
  m_activeDownloads = count;
  didChangeValueForKey("activeDownloads");
}

macos::Value TRVornLiveInstallerPane::valueForKey(const std::string& key) {
  if (key == "activeDownloads") return m_activeDownloads;
  if (key == "progress") return m_progress;
  if (key == "progress_max") return m_progressMax;
  return TRInstallerPane::valueForKey(key);
}

void TRVornLiveInstallerPane::setValueForKey(const std::string& key, const macos::Value& value) {
  // The two keys that performGetPackages binds to the progress sum. Their values may come in
  // different number types, so 64-bit integers are taken directly and the rest go through
  // NumberOf.
  if (key == "progress" || key == "progress_max") {
    uint64_t v = 0;
    if (auto u = std::get_if<uint64_t>(&value))
      v = *u;
    else if (auto i = std::get_if<int64_t>(&value))
      v = static_cast<uint64_t>(*i);
    else
      v = static_cast<uint64_t>(macos::NumberOf(value));
    willChangeValueForKey(key);
    (key == "progress" ? m_progress : m_progressMax) = v;
    didChangeValueForKey(key);
    return;
  }
  if (key == "activeDownloads") {
    // The setter sends the change notifications itself; sending them here too would announce one
    // change twice.
    setActiveDownloads(static_cast<int64_t>(macos::NumberOf(value)));
    return;
  }
  TRInstallerPane::setValueForKey(key, value);
}
