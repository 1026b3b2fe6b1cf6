// The intro, summary, error and download panes of the plug-in's section.
#include "plugin/panes/intro_pane.h"

#include "macos/AppKitText.h"
#include "macos/NSLog.h"
#include "macos/NSProcessInfo.h"
#include "macos/NSThread.h"
#include "macos/dispatch_queue.h"
#include "manifest/string_table.h"
#include "platform/text/getstring.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/core/pane_ref.h"
#include "plugin/process/terminate.h"

namespace {

std::string T(const char* literal) {
  const char* s = getstring(literal);
  return s ? s : "";
}

// The localized text with its one "%s" replaced by value; the text is never
// read as a format.
std::string Substitute(const std::string& text, const std::string& value) {
  size_t at = text.find("%s");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + value + text.substr(at + 2);
}

bool WaitsForHost() {
  NSOperatingSystemVersion v = NSProcessInfo::processInfo()->operatingSystemVersion();
  return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion >= 15);
}

template <typename V>
V* Add(NSView* parent, const std::string& id) {
  auto view = std::make_unique<V>(id);
  V* raw = view.get();
  parent->addSubview(std::move(view));
  return raw;
}

const char* const kUndefined = "IDUS_MIVRA_INFO_VALUE_UNDEFINED|Undefined";
const char* const kUpperYorl =
    "IDUS_MIVRA_DOWNLOADER_UPPER_INFO_YORL|This installer will download the Tavrin Management Agent and Yorl "
    "Antivirus products.";
const char* const kUpperWib =
    "IDUS_MIVRA_DOWNLOADER_UPPER_INFO_WIB|This installer will download the Tavrin Management Agent and Wib "
    "Security products.";
const char* const kConnect = "IDUS_MIVRA_DOWNLOADER_PROGRESS_CONNECT|Connecting to server...";
const char* const kDownKorv = "IDUS_MIVRA_DOWNLOADER_DOWN_KORV_PKG|Downloading Tavrin Management Agent...";
const char* const kDownWib = "IDUS_MIVRA_DOWNLOADER_DOWN_WIB_PKG|Downloading Tavrin Wib Security package...";
const char* const kDownYorl =
    "IDUS_MIVRA_DOWNLOADER_DOWN_YORL_PKG|Downloading Tavrin Yorl Antivirus package...";
const char* const kOfflineFinished =
    "IDUS_MIVRA_OFFLINE_FINISHED|The pre-downloaded components have been found for this installation. Continue "
    "with this installation to speed up the deployment process.\n\nLocation: '%s'";
const char* const kFinished =
    "IDUS_MIVRA_DOWNLOADER_FINISHED|All packages have been downloaded, please continue with the installation.";
const char* const kAgreed =
    "IDUS_MIVRA_INTRO_PROGRESS_AGREED|Click Continue to continue in the installation.";
const char* const kTitleOffline = "IDUS_MIVRA_DOWNLOADER_TITLE_OFFLINE|Installation";
const char* const kTitle = "IDUS_MIVRA_DOWNLOADER_TITLE|Download";

}  // namespace

VornPaneRegistry& vornPanes() {
  static VornPaneRegistry* registry = new VornPaneRegistry();
  return *registry;
}

// --- intro pane

oSKAL_IntroPane::oSKAL_IntroPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("introView"));
  introUpperLabel = Add<NSTextField>(contentView(), "introUpperLabel");
  introStatusLabel = Add<NSTextField>(contentView(), "introStatusLabel");
  introProgressBar = Add<NSProgressIndicator>(contentView(), "introProgressBar");
  makeEulaPanel();
}

oSKAL_IntroPane::~oSKAL_IntroPane() {
  if (m_observingPath) removeObserver(this, "packagePath");
  if (introProgressBar) macos::Unbind(introProgressBar, std::string());
}

void oSKAL_IntroPane::awakeFromNib() {
  m_wasInitializeCalled = false;
  m_isPackagePathSet = !WaitsForHost();
}

std::string oSKAL_IntroPane::title() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->showEulaEnabled()) return T("IDUS_MIVRA_INTRO_TITLE|End User License Agreement");
  if (p && p->isOfflineMode()) return T(kTitleOffline);
  return T(kTitle);
}

void oSKAL_IntroPane::willEnterPane(InstallerSectionDirection direction) {
  guarded("willEnterPane", [&] {
    TRVornLiveInstallerPane::willEnterPane(direction);
    m_lastInstallerDirection = direction;
    if (direction != InstallerDirectionForward || m_isPackagePathSet) return;
    if (!m_observingPath) {
      addObserver(this, "packagePath", NSKeyValueObservingOptionNew, nullptr);
      m_observingPath = true;
    }
    setNextEnabled(false);
    setPreviousEnabled(false);
    HostViewDistributionPath::packagePath(this);
    // An answer given at once has already started the run.
    if (m_isPackagePathSet || m_timerArmed) return;
    m_timerArmed = true;
    uint64_t generation = ++m_timerGeneration;
    // The timer keeps its pane, as a timer keeps its target.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), dispatch_get_main_queue(),
                   [this, generation, keep = PaneRef(this)] {
                     if (m_timerArmed && generation == m_timerGeneration) packagePathTimeout();
                   });
  });
}

void oSKAL_IntroPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    m_lastInstallerDirection = direction;
    if (m_isPackagePathSet && !m_wasInitializeCalled) initialize();
  });
}

void oSKAL_IntroPane::observeValueForKeyPath(const std::string& key_path, NSObject*, bool prior, void*) {
  if (key_path != "packagePath" || prior) return;
  if (NSThread::isMainThread()) {
    packagePathArrived();
    return;
  }
  // The host answered on a thread of its own: the run belongs to the main thread.
  try {
    dispatch_async(dispatch_get_main_queue(), [this, keep = PaneRef(this)] { packagePathArrived(); });
  } catch (...) {
    // No memory for the block: the time-out ends the Installer.
  }
}

void oSKAL_IntroPane::packagePathArrived() {
  // Once the wait is over (the run started, or the time-out fired) a later
  // announcement changes nothing.
  if (!m_observingPath) return;
  guarded("packagePath", [&] {
    m_isPackagePathSet = true;
    initialize();
  });
}

void oSKAL_IntroPane::stopWaitingForPath() {
  if (m_observingPath) {
    removeObserver(this, "packagePath");
    m_observingPath = false;
  }
  if (m_timerArmed) {
    m_timerArmed = false;
    ++m_timerGeneration;
  }
}

void oSKAL_IntroPane::packagePathTimeout() {
  stopWaitingForPath();
  NSLog("Error: Package path fetching timeout");
  terminate();
}

void oSKAL_IntroPane::initialize() {
  m_wasInitializeCalled = true;
  if (WaitsForHost()) stopWaitingForPath();
  if (m_lastInstallerDirection == InstallerDirectionForward) {
    if (!plugin()) willEnterPlugin();
    searchOfflineDataFile();
  }
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return;
  if (m_lastInstallerDirection == InstallerDirectionBackward) {
    setFinalDisplay();
    return;
  }
  if (p->hasError()) {
    gotoNextPane();
    return;
  }
  if (displayState() != 0) return;
  setInitialDisplay();
  if (isSimulationActive()) return;
  macos::Bind(introProgressBar, "value", this, "progress");
  macos::Bind(introProgressBar, "maxValue", this, "progress_max");
  setDisplayState(p->showEulaEnabled() ? 1 : 5);
  isEulaAgreed = false;
  performInit();
}

void oSKAL_IntroPane::willEnterPlugin() {
  std::shared_ptr<TRVornPlugin> p = TRVornPlugin::pluginWithPane(this);
  setPlugin(p);
  if (!p) return;
  p->setShowEulaEnabled(false);
  p->setCurrentPane(this);
  VornPaneRegistry& r = vornPanes();
  r.intro = this;
  r.info = pOskalInfoPane.get();
  r.download = pOskalDownPane.get();
  r.error = pOskalErrPane.get();
  if (pOskalDownPane) pOskalDownPane->setPlugin(p);
  if (pOskalErrPane) pOskalErrPane->setPlugin(p);
  if (pOskalInfoPane) pOskalInfoPane->setPlugin(p);
}

void oSKAL_IntroPane::setInitialDisplay() {
  setNextEnabled(false);
  setPreviousEnabled(false);
  introProgressBar->setMinValue(0);
  introProgressBar->setMaxValue(100);
  introProgressBar->setHidden(false);
}

void oSKAL_IntroPane::setFinalDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(false);
  introProgressBar->stopAnimation(this);
  introProgressBar->setHidden(true);
}

void oSKAL_IntroPane::applyDisplayState(uint64_t state) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  bool antivirus = p && p->isAntivirus();
  switch (state) {
    case 1:
      setInitialDisplay();
      introUpperLabel->setStringValue(
          T("IDUS_MIVRA_INTRO_UPPER_INFO|The installer will download the End User License Agreement (EULA). "
            "Agreement with the EULA is needed to continue the installation."));
      introStatusLabel->setStringValue(T("IDUS_MIVRA_INTRO_PROGRESS_CONNECT|Connecting to server..."));
      introProgressBar->setIndeterminate(true);
      introProgressBar->startAnimation(this);
      break;
    case 2:
      introStatusLabel->setStringValue(
          T("IDUS_MIVRA_INTRO_PROGRESS_DOWN_EULAS|Downloading End-user license agreements..."));
      break;
    case 3:
    case 4:
      setFinalDisplay();
      introUpperLabel->setStringValue(T(
          "IDUS_MIVRA_INTRO_UPPER_INFO_2|The End User License Agreement (EULA) was downloaded. Agreement with "
          "the EULA is needed to continue the installation."));
      introStatusLabel->setStringValue(
          state == 3 ? T("IDUS_MIVRA_INTRO_PROGRESS_FINISHED|The End User License Agreement (EULA) was "
                         "downloaded. Click Continue to proceed.")
                     : T(kAgreed));
      break;
    case 5:
      setInitialDisplay();
      introUpperLabel->setStringValue(T(antivirus ? kUpperYorl : kUpperWib));
      introStatusLabel->setStringValue(T(kConnect));
      introProgressBar->setIndeterminate(false);
      introProgressBar->setDoubleValue(0);
      introProgressBar->startAnimation(this);
      break;
    case 6: introStatusLabel->setStringValue(T(kDownKorv)); break;
    case 7: introStatusLabel->setStringValue(T(kDownWib)); break;
    case 8: introStatusLabel->setStringValue(T(kDownYorl)); break;
    case 9:
      setFinalDisplay();
      introUpperLabel->setStringValue(
          p && p->isOfflineMode() ? Substitute(T(kOfflineFinished), p->offlineDataFilename()) : T(kFinished));
      introStatusLabel->setStringValue(T(kAgreed));
      break;
    default: break;
  }
}

void oSKAL_IntroPane::willExitPane(InstallerSectionDirection) {
  m_wasInitializeCalled = false;
  // With the licence-agreement flow on, leaving before the agreement opens its sheet.
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && !p->hasError() && p->showEulaEnabled() && displayState() != 4) {
    initEulaSheetLabels();
    openEulaSheet(window());
  }
}

InstallerPane* oSKAL_IntroPane::nextPane() {
  if (!isLoaded()) return nullptr;
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  VornPaneRegistry& r = vornPanes();
  if (p && p->hasError()) return r.error;
  if (!p || !p->showEulaEnabled()) return r.info;
  return displayState() == 4 ? static_cast<InstallerPane*>(r.info) : this;
}

void oSKAL_IntroPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  setNextEnabled(true);
  TRVornLiveInstallerPane::showErrorStatus(pane);
}

void oSKAL_IntroPane::performExecute() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->showEulaEnabled()) {
    performGetEula();
    return;
  }
  setDisplayState(6);
  performGetPackages();
}

void oSKAL_IntroPane::performPartialDownload() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  setDisplayState(p && p->isAntivirus() ? 8 : 7);
}

void oSKAL_IntroPane::performFinishDownload() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  setDisplayState(p && p->showEulaEnabled() ? 3 : 9);
}

// --- summary pane

namespace {

struct Row {
  const char* label;      // outlet of the label
  const char* labelText;  // its fixed text
  const char* value;      // outlet of the value ("" for none)
};

const Row kRows[] = {
    {"infoVornTitle", "IDUS_MIVRA_INFO_VORN_TITLE|Tavrin Remote Management", ""},
    {"infoVornServer", "IDUS_MIVRA_INFO_VORN_SERVER|Server:", "infoVornServerValue"},
    {"infoVornGroup", "IDUS_MIVRA_INFO_VORN_GROUP|Group:", "infoVornGroupValue"},
    {"infoVornCompany", "IDUS_MIVRA_INFO_VORN_COMPANY|Company:", "infoVornCompanyValue"},
    {"infoVornInfo", "IDUS_MIVRA_INFO_VORN_INFO|This computer will be managed remotely.", ""},
    {"infoAgentTitle", "IDUS_MIVRA_INFO_AGENT_TITLE|Tavrin Management Agent", ""},
    {"infoAgentVersion", "IDUS_MIVRA_INFO_AGENT_VERSION|Version:", "infoAgentVersionValue"},
    {"infoAgentConfig", "IDUS_MIVRA_INFO_AGENT_CONFIG|Configuration:", "infoAgentConfigValue"},
    {"infoWib6mTitle", nullptr, ""},
    {"infoWib6mVersion", "IDUS_MIVRA_INFO_PRODUCT_VERSION|Version:", "infoWib6mVersionValue"},
    {"infoWib6mConfig", "IDUS_MIVRA_INFO_PRODUCT_CONFIG|Configuration:", "infoWib6mConfigValue"},
    {"infoProductsInfo", "IDUS_MIVRA_INFO_PRODUCTS_INFO|These components will be installed.", ""},
};

}  // namespace

oSKAL_InfoPane::oSKAL_InfoPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("infoView"));
  for (const Row& row : kRows) {
    Add<NSTextField>(contentView(), row.label);
    if (*row.value) Add<NSTextField>(contentView(), row.value);
  }
  infoStoreButton = Add<NSButton>(contentView(), "infoStoreButton");
  infoStoreButton->setAction([this] { StoreButtonClicked(); });
  contentView()->setFrame(NSMakeRect(0, 0, 620, 420));
  infoStoreButton->setFrame(NSMakeRect(560, 16, 32, 32));
}

NSTextField* oSKAL_InfoPane::field(const std::string& outlet) const {
  return static_cast<NSTextField*>(contentView()->viewWithIdentifier(outlet));
}

std::string oSKAL_InfoPane::title() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  return p && p->isOfflineMode() ? T("IDUS_MIVRA_INFO_TITLE_OFFLINE|Installation Summary")
                                 : T("IDUS_MIVRA_INFO_TITLE|Download Summary");
}

void oSKAL_InfoPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    std::shared_ptr<TRVornPlugin> p = vornPlugin();
    if (!p) return;
    if (direction == InstallerDirectionBackward) {
      setFinalDisplay();
      return;
    }
    if (displayState() != 0) return;
    setDisplayState(1);
    if (p->hasManifest()) setDisplayState(2);
  });
}

void oSKAL_InfoPane::applyDisplayState(uint64_t state) {
  if (state == 1) setInitialDisplay();
  if (state == 2) setFinalDisplay();
}

void oSKAL_InfoPane::setInitialDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(true);
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  for (const Row& row : kRows) {
    const char* text = row.labelText;
    if (text == nullptr)
      text = p && p->isAntivirus() ? "IDUS_MIVRA_INFO_PRODUCT_YORL_TITLE|Tavrin Yorl Antivirus"
                                   : "IDUS_MIVRA_INFO_PRODUCT_WIB_TITLE|Tavrin Wib Security";
    field(row.label)->setStringValue(T(text));
    if (*row.value) field(row.value)->setStringValue(T(kUndefined));
  }
  setInfoButton();
}

void oSKAL_InfoPane::setInfoButton() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  infoStoreButton->setImageName("SaveIcon");
  infoStoreButton->setToolTip(Substitute(
      T("IDUS_MIVRA_INTRO_PROGRESS_STORE_TT|Save pre-downloaded components included in this Installer "
        "to speed up the deployment process when you have limited internet connection.\n\nThe '%s' "
        "will be saved to  your desktop."),
      "vorn_data.zip"));
  infoStoreButton->setHidden(p && p->isOfflineMode());
}

void oSKAL_InfoPane::setFinalDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(true);
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->hasManifest()) setFillDisplay();
}

void oSKAL_InfoPane::setFillDisplay() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return;
  Manifest::StringTable strings = p->getStringTable();
  const std::string language = "eo-eo";
  if (!strings.hasLanguage(language)) {
    p->log(LogObject::kWarning, "Language '%s' not found in strings", language.c_str());
    return;
  }
  Manifest::UvoStringTable table(strings.getStringTable(language));
  auto fill = [&](const char* outlet, const std::string& key) {
    if (table.hasKey(key)) field(outlet)->setStringValue(table.getStringValue(key));
  };
  auto package = [&](const Repository::RepositoryProduct& product, const char* title, const char* version) {
    if (product.metaPackage == nullptr) return;
    field(title)->setStringValue(product.metaPackage->displayName);
    field(version)->setStringValue(product.metaPackage->version);
  };
  using Manifest::UvoStringTable;
  fill("infoVornServer", UvoStringTable::scServerKey);
  fill("infoVornServerValue", UvoStringTable::scServerValue);
  fill("infoVornGroup", UvoStringTable::scGroupKey);
  fill("infoVornGroupValue", UvoStringTable::scGroupValue);
  fill("infoVornCompany", UvoStringTable::scCompanyKey);
  fill("infoVornCompanyValue", UvoStringTable::scCompanyValue);
  package(p->getKorvProduct(), "infoAgentTitle", "infoAgentVersionValue");
  fill("infoAgentConfig", UvoStringTable::scAgentConfKey);
  fill("infoAgentConfigValue", UvoStringTable::scAgentConfValue);
  package(p->getSecurityProduct(), "infoWib6mTitle", "infoWib6mVersionValue");
  fill("infoWib6mConfig", UvoStringTable::scProductConfKey);
  fill("infoWib6mConfigValue", UvoStringTable::scProductConfValue);
  for (const char* outlet :
       {"infoVornServerValue", "infoVornGroupValue", "infoVornCompanyValue", "infoAgentVersionValue",
        "infoAgentConfigValue", "infoWib6mVersionValue", "infoWib6mConfigValue"}) {
    NSTextField* f = field(outlet);
    f->setToolTip(f->stringValue());
  }
}

InstallerPane* oSKAL_InfoPane::nextPane() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->hasError()) return vornPanes().error;
  if (p && p->showEulaEnabled()) return vornPanes().download;
  return nullptr;
}

void oSKAL_InfoPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  setNextEnabled(true);
  TRVornLiveInstallerPane::showErrorStatus(pane);
}

// --- error pane

oSKAL_ErrorPane::oSKAL_ErrorPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("errorView"));
  errorTitle = Add<NSTextField>(contentView(), "errorTitle");
  errorInfo = Add<NSTextField>(contentView(), "errorInfo");
  errorIcon = Add<NSImageView>(contentView(), "errorIcon");
}

std::string oSKAL_ErrorPane::title() { return T("IDUS_MIVRA_ERROR_TITLE|Error"); }

void oSKAL_ErrorPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    setInitialDisplay();
    setDisplayState(1);
  });
}

void oSKAL_ErrorPane::setInitialDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(false);
}

void oSKAL_ErrorPane::applyDisplayState(uint64_t state) {
  if (state != 1) return;
  errorTitle->setStringValue(T("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed."));
  errorInfo->setStringValue(T(
      "IDUS_MIVRA_ERROR_BOTTOM_INFO|Some downloads have failed. Please contact your administrator for help."));
}

void oSKAL_ErrorPane::willExitPane(InstallerSectionDirection) {
  if (!isSimulationActive()) terminate();
}

void oSKAL_ErrorPane::showErrorStatus(TRVornLiveInstallerPane*) {
  if (std::shared_ptr<TRPlugin> p = plugin()) p->setErrorState(TRErrorInitial);
}

// --- download pane

oSKAL_DownloadPane::oSKAL_DownloadPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("downView"));
  downUpperLabel = Add<NSTextField>(contentView(), "downUpperLabel");
  downStatusLabel = Add<NSTextField>(contentView(), "downStatusLabel");
  downProgressBar = Add<NSProgressIndicator>(contentView(), "downProgressBar");
}

std::string oSKAL_DownloadPane::title() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  return T(p && p->isOfflineMode() ? kTitleOffline : kTitle);
}

void oSKAL_DownloadPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    if (!vornPlugin()) return;
    if (direction == InstallerDirectionBackward) {
      setFinalDisplay();
      return;
    }
    if (displayState() != 0) return;
    setInitialDisplay();
    setDisplayState(1);
    if (isSimulationActive()) return;
    setDisplayState(2);
    macos::Bind(downProgressBar, "value", this, "progress");
    macos::Bind(downProgressBar, "maxValue", this, "progress_max");
    performGetPackages();
  });
}

void oSKAL_DownloadPane::setInitialDisplay() {
  setNextEnabled(false);
  setPreviousEnabled(false);
  downProgressBar->setMinValue(0);
  downProgressBar->setMaxValue(100);
  downProgressBar->setDoubleValue(0);
  downProgressBar->setHidden(false);
}

void oSKAL_DownloadPane::setFinalDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(false);
  downProgressBar->stopAnimation(this);
  downProgressBar->setHidden(true);
}

void oSKAL_DownloadPane::applyDisplayState(uint64_t state) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  bool antivirus = p && p->isAntivirus();
  switch (state) {
    case 1:
      downUpperLabel->setStringValue(T(antivirus ? kUpperYorl : kUpperWib));
      downStatusLabel->setStringValue(T(kConnect));
      downProgressBar->startAnimation(this);
      break;
    case 2: downStatusLabel->setStringValue(T(kDownKorv)); break;
    case 3:
    case 4:
      downStatusLabel->setStringValue(T(state == 4 ? kDownYorl : kDownWib));
      downProgressBar->setDoubleValue(30);
      break;
    case 5:
      setFinalDisplay();
      downUpperLabel->setStringValue(
          p && p->isOfflineMode() ? Substitute(T(kOfflineFinished), p->offlineDataFilename()) : T(kFinished));
      downStatusLabel->setStringValue(T(kAgreed));
      break;
    default: break;
  }
}

InstallerPane* oSKAL_DownloadPane::nextPane() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  return p && p->hasError() ? vornPanes().error : nullptr;
}

void oSKAL_DownloadPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  setNextEnabled(true);
  TRVornLiveInstallerPane::showErrorStatus(pane);
}

void oSKAL_DownloadPane::performPartialDownload() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  setDisplayState(p && p->isAntivirus() ? 4 : 3);
}

void oSKAL_DownloadPane::performFinishDownload() { setDisplayState(5); }

// --- the section

InstallerSection* makeVornSection() {
  auto* section = new (std::nothrow) InstallerSection;
  if (!section) return nullptr;
  try {
    auto intro = std::make_shared<oSKAL_IntroPane>(section);
    auto info = std::make_shared<oSKAL_InfoPane>(section);
    auto error = std::make_shared<oSKAL_ErrorPane>(section);
    auto download = std::make_shared<oSKAL_DownloadPane>(section);
    intro->pOskalInfoPane = info;
    intro->pOskalErrPane = error;
    intro->pOskalDownPane = download;
    intro->awakeFromNib();
    section->addPane(intro);
    section->addPane(info);
    section->addPane(error);
    section->addPane(download);
  } catch (...) {
    delete section;
    return nullptr;
  }
  return section;
}
