// The intro pane's licence-agreement flow: the agreements' download, the
// sheet that shows them side by side, printing, saving as PDF and the
// user's answer. Runs only with the plug-in object's showEulaEnabled on.

#include "macos/AppKitText.h"
#include "macos/NSBundle.h"
#include "macos/NSLog.h"
#include "panes/pane_common.h"
#include "plugin/core/pane_ref.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/process/terminate.h"
#include "plugin/tasks/tasks.h"
#include "repository/download_storage.h"

#include <sys/stat.h>

using qir::plugin::detail::T;

namespace {

// Downloads both agreements, shows them in one sheet and acts on the answer. performGetEula starts
// one background task per product; each result goes into its text view, and the last success moves
// the pane to kIntroEulaDownloaded. Leaving the pane then opens the sheet, whose buttons end it
// with one of these two codes: kSheetContinue leads on to the next pane, any other response
// terminates the Installer. Printing and saving handle the two agreements one after the other, the
// KORV text first, with the completion of one step starting the next.
constexpr long kSheetContinue = -1002;
constexpr long kSheetStop = -1000;

const char* const kEulaReadError = "ERROR: there was problem with reading of EULA";

}  // namespace

void oSKAL_IntroPane::makeEulaPanel() {
  m_eulaPanel = std::make_unique<NSPanel>("");
  auto content = std::make_unique<NSView>("eulaView");
  NSView* v = content.get();
  // Hands the view to the content view and returns a plain pointer, taken before the move empties
  // the owner. The pane's members for these controls own nothing and are valid only as long as
  // m_eulaContent lives.
  auto add = [v](auto view) {
    auto* raw = view.get();
    v->addSubview(std::move(view));
    return raw;
  };
  eulaTitle = add(std::make_unique<NSTextField>("eulaTitle"));
  eulaTopInfo = add(std::make_unique<NSTextField>("eulaTopInfo"));
  eulaLangSelector = add(std::make_unique<NSPopUpButton>("eulaLangSelector"));
  auto split = std::make_unique<NSSplitView>("eulaSplitView");
  auto korv = std::make_unique<NSTextView>("eulaKORV");
  auto wib = std::make_unique<NSTextView>("eulaWIB6M");
  // The split view takes ownership of both text views below, so their pointers are stored first.
  eulaKORV = korv.get();
  eulaWIB6M = wib.get();
  split->addSubview(std::move(korv));
  split->addSubview(std::move(wib));
  eulaSplitView = add(std::move(split));
  eulaBottomInfo = add(std::make_unique<NSTextField>("eulaBottomInfo"));
  eulaPrintBtn = add(std::make_unique<NSButton>("eulaPrintBtn"));
  eulaSaveBtn = add(std::make_unique<NSButton>("eulaSaveBtn"));
  eulaExitBtn = add(std::make_unique<NSButton>("eulaExitBtn"));
  eulaAgreeBtn = add(std::make_unique<NSButton>("eulaAgreeBtn"));
  // The actions capture the pane without keeping it alive; the buttons belong to m_eulaContent,
  // which is itself a member of the pane.
  eulaPrintBtn->setAction([this] { PrintClicked(); });
  eulaSaveBtn->setAction([this] { SaveClicked(); });
  eulaExitBtn->setAction([this] { CancelBtnClick(); });
  eulaAgreeBtn->setAction([this] { OkBtnClicked(); });
  // The panel owns its content through the pane (the view outlives no window).
  m_eulaContent = std::move(content);
  m_eulaPanel->setContentView(v);
  eulaPanel = m_eulaPanel.get();
}

// --- download

void oSKAL_IntroPane::performGetEula() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p || !p->showEulaEnabled()) return;
  log(LogObject::kDebug, "GetEulas");
  // The completion runs only when both agreements have arrived; after a failure the state stays at
  // kIntroEulaDownloading.
  getProductEulas([this] { setDisplayState(kIntroEulaDownloaded); });
}

void oSKAL_IntroPane::getProductEulas(std::function<void()> completion) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return;
  setDisplayState(kIntroEulaDownloading);
  log(LogObject::kInfo, "Downloading product EULAs");
  // Set to the full count before the first task starts. Were it raised per product, an early
  // finish could bring it to zero and report completion with one agreement still to come.
  m_eulasOutstanding = 2;
  for (const Repository::RepositoryProduct* product : {&p->getKorvProduct(), &p->getSecurityProduct()}) {
    log(LogObject::kDebug, "GetEulas: app=%s", product->name.c_str());
    getProductEula(const_cast<Repository::RepositoryProduct*>(product), [this, completion](bool ok) {
      // A failed product does not lower the count, so the completion cannot run even if the other
      // download succeeds: 2 goes to 1 at most.
      if (!ok) {
        log(LogObject::kError, "GetEulas: EULA download failed");
        showErrorStatus(this);
        return;
      }
      // The decrement needs no lock because the tasks report on the main thread: the first success
      // makes it 1, the second 0.
      if (--m_eulasOutstanding == 0) {
        log(LogObject::kDebug, "GetEulas: All EULAs have been downloaded");
        completion();
      }
    });
  }
}

void oSKAL_IntroPane::getProductEula(Repository::RepositoryProduct* product,
                                     std::function<void(bool)> completion) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return;
  // The agreement is kept in memory, not in a file. The finish block shares ownership of the
  // storage, so the text is still there when the task has ended.
  auto storage = std::make_shared<Repository::DownloaderMemoryStorage>(*p->getLogger());
  // Without a chosen package record there is nothing to ask the server for. The error pane is
  // requested directly and the completion is not called, which leaves the caller's count above
  // zero.
  if (product->metaPackage == nullptr) {
    showErrorStatus(this);
    return;
  }
  log(LogObject::kDebug, "%s %s EULA found", product->metaPackage->displayName.c_str(),
      product->metaPackage->version.c_str());
  std::shared_ptr<RepoDownloadTask> task = GetTaskFactory().repoDownloadTask(
      p->getRepositoryAgentForProduct(*product), storage, product->metaPath, *product->metaPackage,
      Repository::PackageInfoItem::Eula);
  // Copied so that the finish block can pick the text view without touching the product again.
  std::string id = product->id;
  std::shared_ptr<AsyncTask> runner = AsyncTask::spawnTask(task, [this, storage, id, completion,
                                                                  keep = PaneRef(this)](bool ok) {
    guarded("GetEulas", [&] {
      // The text is put in its view before the completion runs, because the last completion lets
      // the user go on to the sheet. An exception in either step ends on the error pane.
      if (ok) setEula(storage->getData(), getEulaTextField(id));
      completion(ok);
    });
  });
  // With no runner the finish block will not run, so the failure is reported from here.
  if (!runner) completion(false);
}

NSTextView* oSKAL_IntroPane::getEulaTextField(const std::string& product_id) {
  // Every id other than the KORV one selects the second view, so the security products all share
  // it.
  return product_id == Repository::productKorvId ? eulaKORV : eulaWIB6M;
}

void oSKAL_IntroPane::setEula(const std::string& text, NSTextView* view) {
  if (!view) return;
  view->appendRTF(text);
  // A text that yields nothing readable leaves the view empty; the message then takes its place,
  // so that half of the sheet is not blank.
  if (view->string().empty()) view->appendString(kEulaReadError);
  view->scrollRangeToVisible();
  view->setNeedsDisplay();
}

// --- the sheet

void oSKAL_IntroPane::initEulaSheetLabels() {
  eulaTitle->setStringValue(T("IDUS_MIVRA_EULASHEET_TITLE|End User License Agreement"));
  eulaTopInfo->setStringValue(
      T("IDUS_MIVRA_EULASHEET_UPPER_INFO|To continue installing this software you must "
        "agree to the End User License Agreement."));
  // The labels are set each time the sheet is about to open, so the entries of the previous time
  // are cleared first.
  eulaLangSelector->removeAllItems();
  std::string english = T("IDUS_LANGUAGE|English");
  eulaLangSelector->addItemWithTitle(english);
  // The Installer's own name for English, from its bundle's default table
  // (the key itself where that table has none).
  if (english != "English") {
    NSBundle* installer = NSBundle::mainBundle();
    eulaLangSelector->addItemWithTitle(installer ? installer->localizedStringForKey("English", "", "")
                                                 : std::string("English"));
  }
  eulaPrintBtn->setTitle(T("IDUS_MIVRA_EULASHEET_BTN_PRINT|Print..."));
  eulaSaveBtn->setTitle(T("IDUS_MIVRA_EULASHEET_BTN_SAVE|Save..."));
  eulaExitBtn->setTitle(T("IDUS_MIVRA_EULASHEET_BTN_DISAGREE|Disagree"));
  eulaAgreeBtn->setTitle(T("IDUS_MIVRA_EULASHEET_BTN_AGREE|Agree"));
  eulaBottomInfo->setStringValue(T(
      "IDUS_MIVRA_EULASHEET_BOTTOM_INFO|Click Agree to continue or click Disagree to end the installation."));
}

void oSKAL_IntroPane::openEulaSheet(NSWindow* window) {
  if (!window) return;
  if (isSimulationActive()) {
    // In simulation the sheet is shown without a handler: closing it neither moves on nor
    // terminates.
    window->beginSheet(eulaPanel, nullptr);
    return;
  }
  window->beginSheet(eulaPanel, [this](long response) {
    log(LogObject::kDebug, "GetEulas: Exiting eula sheet");
    if (response == kSheetContinue) {
      NSLog("EULAs were agreed");
      isEulaAgreed = true;
      // The state has to change before the move: nextPane answers with this same pane until it is
      // kIntroEulaAgreed, and willExitPane would open the sheet again.
      setDisplayState(kIntroEulaAgreed);
      gotoNextPane();
    } else {
      NSLog("Warning: Skipping installation, user disagreed with product's EULAs");
      terminate();
    }
  });
}

void oSKAL_IntroPane::OkBtnClicked() {
  // Ending the sheet on its parent window hands the code to the handler given in openEulaSheet,
  // where the answer takes effect. Without a window the click does nothing.
  if (NSWindow* parent = window()) parent->endSheet(eulaPanel, kSheetContinue);
}

void oSKAL_IntroPane::CancelBtnClick() {
  if (NSWindow* parent = window()) parent->endSheet(eulaPanel, kSheetStop);
}

// --- printing

void oSKAL_IntroPane::setPrintInfo(NSPrintInfo* info) {
  // Shared by printing and PDF saving, so both give the same layout. The margins are in points;
  // the text is fitted to the page width and runs on over as many pages as it needs.
  if (!info) return;
  info->topMargin = 20;
  info->leftMargin = 15;
  info->rightMargin = 15;
  info->bottomMargin = 25;
  info->verticallyCentered = false;
  info->horizontallyCentered = true;
  info->horizontalPagination = NSPrintingPaginationModeFit;
  info->verticalPagination = NSPrintingPaginationModeAutomatic;
}

void oSKAL_IntroPane::PrintClicked() {
  // Works on a copy, so the margins do not change the print settings shared by the whole Installer
  // process.
  std::shared_ptr<NSPrintInfo> info = NSPrintInfo::sharedPrintInfo()->copy();
  setPrintInfo(info.get());
  std::shared_ptr<NSPrintOperation> op = NSPrintOperation::printOperationWithView(eulaKORV, info.get());
  if (!op) {
    NSLog("ERROR: printing KORV EULA failed.");
    return;
  }
  // Keeps the operation on the calling thread, since it draws from a view.
  op->canSpawnSeparateThread = false;
  NSLog("Printing KORV EULA ...");
  op->runOperationModalForWindow(eulaPrintBtn->window(),
                                 [this](bool ok) { printOperationDidRun(ok, "KORV_EULA"); });
}

void oSKAL_IntroPane::printOperationDidRun(bool success, const std::string& context) {
  // The context string tells which agreement has just been handled. The second one is started from
  // here and not from PrintClicked, so that its dialog comes up only after the first is closed,
  // and it is offered even when the first was not printed.
  if (context == "KORV_EULA") {
    if (!success) NSLog("ERROR occured during printing KORV EULA");
    std::shared_ptr<NSPrintInfo> info = std::make_shared<NSPrintInfo>();
    setPrintInfo(info.get());
    std::shared_ptr<NSPrintOperation> op = NSPrintOperation::printOperationWithView(eulaWIB6M, info.get());
    if (!op) {
      NSLog("ERROR: printing WIB6M EULA failed.");
      return;
    }
    op->canSpawnSeparateThread = false;
    NSLog("Printing WIB6M EULA ...");
    op->runOperationModalForWindow(eulaPrintBtn->window(),
                                   [this](bool ok) { printOperationDidRun(ok, "WIB6M_EULA"); });
  } else if (context == "WIB6M_EULA" && !success) {
    NSLog("ERROR occured during printing WIB6M EULA");
  }
}

// --- saving

void oSKAL_IntroPane::SaveClicked() {
  std::shared_ptr<NSOpenPanel> panel = NSOpenPanel::openPanel();
  // Only a single existing or newly made folder can be picked, because the two file names are
  // fixed in saveToFolder.
  panel->canChooseFiles = false;
  panel->canChooseDirectories = true;
  panel->canCreateDirectories = true;
  panel->allowsMultipleSelection = false;
  panel->showsHiddenFiles = false;
  panel->prompt = T("IDUS_INSTALL_REMOTE_BUTTON3|Save");
  // The handler belongs to the panel; a strong pointer in it would make the panel keep itself
  // alive.
  std::weak_ptr<NSOpenPanel> weak = panel;
  panel->beginSheetModalForWindow(eulaSaveBtn->window(), [this, weak](long response) {
    std::shared_ptr<NSOpenPanel> p = weak.lock();
    // A cancelled dialog, a panel that is already gone or an empty selection saves nothing.
    if (response != 1 || !p || p->URLs().empty()) return;
    saveToFolder(p->URLs().front());
  });
}

void oSKAL_IntroPane::saveToFolder(const std::string& folder) {
  const std::string korv = folder + "/TAVRIN-KORV-EULA.pdf";
  const std::string wib = folder + "/TAVRIN-WIB6M-EULA.pdf";
  // One question at a time: the second target is looked at once the first
  // is done with.
  auto second = [this, wib] {
    struct stat st;
    if (lstat(wib.c_str(), &st) == 0)
      openOverwriteSheetForFile(wib, eulaWIB6M);
    else
      writeEula(wib, eulaWIB6M);
  };
  struct stat st;
  // lstat does not follow links, so a link with this name, even a dangling one, also leads to the
  // question before anything is written.
  if (lstat(korv.c_str(), &st) == 0) {
    openOverwriteSheetForFile(korv, eulaKORV, second);
  } else {
    writeEula(korv, eulaKORV);
    second();
  }
}

bool oSKAL_IntroPane::openOverwriteSheetForFile(const std::string& path, NSView* view,
                                                std::function<void()> then) {
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleWarning);
  std::string message = T("IDUS_DLG_FILE_EXISTS_TEXT|File '%s' exists! Do you want to overwrite it?");
  size_t at = message.find("%s");
  // The path is inserted by hand and not through a format call, so a '%' in it is harmless. In the
  // default text "%s" is found at 6: the 6 characters before it, the path, and the rest from 8 on
  // are joined. A translation without "%s" is shown unchanged.
  if (at != std::string::npos) message = message.substr(0, at) + path + message.substr(at + 2);
  alert->setMessageText(message);
  // The order matters: the first button added is the one that answers NSAlertFirstButtonReturn,
  // which means overwrite.
  alert->addButtonWithTitle(T("IDUS_DLG2_BUTTON1|Yes"));
  alert->addButtonWithTitle(T("IDUS_DLG2_BUTTON2|No"));
  NSWindow* w = view ? view->window() : nullptr;
  alert->beginSheetModalForWindow(w, [this, path, view, then](NSModalResponse response) {
    if (response == NSAlertFirstButtonReturn) writeEula(path, view);
    // Runs after either answer, so declining to overwrite the first file does not skip the second.
    if (then) then();
  });
  // The result is always false and says nothing about the answer, which arrives later in the
  // handler.
  return false;
}

void oSKAL_IntroPane::writeEula(const std::string& path, NSView* view) { saveToPdf("file://" + path, view); }

void oSKAL_IntroPane::saveToPdf(const std::string& url, NSView* view) {
  // Starts from the shared settings but changes a copy; the save disposition and the target turn
  // the print job into a PDF file.
  std::map<std::string, std::string> dictionary = NSPrintInfo::sharedPrintInfo()->dictionary();
  dictionary[NSPrintJobDisposition] = NSPrintSaveJob;
  dictionary[NSPrintJobSavingURL] = url;
  NSPrintInfo info(dictionary);
  setPrintInfo(&info);
  std::shared_ptr<NSPrintOperation> op = NSPrintOperation::printOperationWithView(
      dynamic_cast<NSTextView*>(view), &info);
  std::string path = url.compare(0, 7, "file://") == 0 ? url.substr(7) : url;
  if (!op) {
    NSLog("ERROR: saving '%s' failed.", path.c_str());
    return;
  }
  // With both panels off the file is written without further questions. runOperation returns when
  // the job is done, so the local print info lives long enough and saveToFolder handles the files
  // in turn.
  op->showsPrintPanel = false;
  op->showsProgressPanel = false;
  NSLog("Saving EULA to: '%s' ...", path.c_str());
  op->runOperation();
}
