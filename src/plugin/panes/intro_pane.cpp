// The intro pane.
#include "plugin/panes/intro_pane.h"

#include "macos/AppKitText.h"
#include "macos/NSLog.h"
#include "macos/NSProcessInfo.h"
#include "macos/NSThread.h"
#include "macos/dispatch_queue.h"
#include "panes/pane_common.h"
#include "plugin/archive/offline_data.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/core/pane_ref.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/summary_pane.h"
#include "plugin/panes/vorn_section.h"
#include "plugin/process/terminate.h"

using qir::plugin::detail::Add;
using qir::plugin::detail::T;
namespace texts = qir::plugin::detail::download_texts;

namespace {

// Starts the installation workflow once the package path is known and shows its progress. Where
// the host has to supply the path, willEnterPane asks for it and initialize runs when the observed
// key changes or, failing that, a timer ends the Installer; elsewhere didEnterPane runs initialize
// directly. initialize creates the plug-in object shared by the section's panes, binds the
// progress bar and calls performInit. The workflow comes back through performExecute, which
// fetches either the agreements or the packages. The display state chooses the texts and, with
// agreements on, decides whether the pane may be left.
bool WaitsForHost() {
  NSOperatingSystemVersion v = NSProcessInfo::processInfo()->operatingSystemVersion();
  // True from macOS 10.15 on: 10.14 gives false, 10.15 and 11.0 give true. The major version is
  // compared first because 11.0 has a minor version below 15.
  return v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion >= 15);
}

}  // namespace

oSKAL_IntroPane::oSKAL_IntroPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("introView"));
  introUpperLabel = Add<NSTextField>(contentView(), "introUpperLabel");
  introStatusLabel = Add<NSTextField>(contentView(), "introStatusLabel");
  introProgressBar = Add<NSProgressIndicator>(contentView(), "introProgressBar");
  makeEulaPanel();
}

oSKAL_IntroPane::~oSKAL_IntroPane() {
  // The observation is removed only if it was added and not yet ended, as removing an unregistered
  // observer is an error.
  if (m_observingPath) removeObserver(this, "packagePath");
  if (introProgressBar) macos::Unbind(introProgressBar, std::string());
}

void oSKAL_IntroPane::awakeFromNib() {
  m_wasInitializeCalled = false;
  // Where no host answer is needed the path counts as set from the start, so willEnterPane returns
  // early and didEnterPane starts the run.
  m_isPackagePathSet = !WaitsForHost();
}

std::string oSKAL_IntroPane::title() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->showEulaEnabled()) return T("IDUS_MIVRA_INTRO_TITLE|End User License Agreement");
  return texts::Title(p.get());
}

void oSKAL_IntroPane::willEnterPane(InstallerSectionDirection direction) {
  guarded("willEnterPane", [&] {
    TRVornLiveInstallerPane::willEnterPane(direction);
    // Stored before the path is requested, because an immediate answer runs initialize, which
    // depends on the direction.
    m_lastInstallerDirection = direction;
    if (direction != InstallerDirectionForward || m_isPackagePathSet) return;
    if (!m_observingPath) {
      // Observes before asking; an answer given during the packagePath call would otherwise go
      // unnoticed.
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
                     // A dispatched block cannot be withdrawn, so it checks whether it is still
                     // wanted. Armed as generation 1, it finds the flag off and generation 2 once
                     // the wait has been stopped, and does nothing.
                     if (m_timerArmed && generation == m_timerGeneration) packagePathTimeout();
                   });
  });
}

void oSKAL_IntroPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    m_lastInstallerDirection = direction;
    // The path may have arrived between willEnterPane and this call; the second flag then prevents
    // a second start.
    if (m_isPackagePathSet && !m_wasInitializeCalled) initialize();
  });
}

void oSKAL_IntroPane::observeValueForKeyPath(const std::string& key_path, NSObject*, bool prior, void*) {
  // Notifications sent before the change are ignored: the path is not there yet.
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
  // Raising the generation invalidates the block already queued, even if a new timer is armed
  // before it fires.
  if (m_timerArmed) {
    m_timerArmed = false;
    ++m_timerGeneration;
  }
}

void oSKAL_IntroPane::packagePathTimeout() {
  // The observation ends first, so an answer that arrives during termination no longer starts the
  // run.
  stopWaitingForPath();
  NSLog("Error: Package path fetching timeout");
  terminate();
}

void oSKAL_IntroPane::initialize() {
  m_wasInitializeCalled = true;
  if (WaitsForHost()) stopWaitingForPath();
  if (m_lastInstallerDirection == InstallerDirectionForward) {
    // The plug-in object is created once and must exist before the search for the archive, which
    // works on it. A later forward entry keeps the existing object.
    if (!plugin()) willEnterPlugin();
    searchOfflineDataFile();
  }
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return;
  if (m_lastInstallerDirection == InstallerDirectionBackward) {
    setFinalDisplay();
    return;
  }
  // A run that has already failed goes straight on; nextPane then returns the error pane.
  if (p->hasError()) {
    gotoNextPane();
    return;
  }
  // Entering forward again after the workflow has started must not start it a second time.
  if (displayState() != kIntroNotStarted) return;
  setInitialDisplay();
  if (isSimulationActive()) return;
  macos::Bind(introProgressBar, "value", this, "progress");
  macos::Bind(introProgressBar, "maxValue", this, "progress_max");
  setDisplayState(p->showEulaEnabled() ? kIntroEulaConnecting : kIntroConnecting);
  isEulaAgreed = false;
  // Comes last: a failing step may move to the error pane at once, so the plug-in object, the
  // bindings and the display state have to be in place.
  performInit();
}

void oSKAL_IntroPane::willEnterPlugin() {
  std::shared_ptr<TRVornPlugin> p = TRVornPlugin::pluginWithPane(this);
  setPlugin(p);
  if (!p) return;
  // The agreement flow starts switched off; the checks of showEulaEnabled in this pane then take
  // the direct way to the packages.
  p->setShowEulaEnabled(false);
  p->setCurrentPane(this);
  // The registry holds plain pointers through which the panes find each other, for example the
  // download pane its error pane. They are set together with the shared plug-in object, and
  // neither happens when that object could not be made.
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
    case kIntroEulaConnecting:
      setInitialDisplay();
      introUpperLabel->setStringValue(
          T("IDUS_MIVRA_INTRO_UPPER_INFO|The installer will download the End User License Agreement (EULA). "
            "Agreement with the EULA is needed to continue the installation."));
      introStatusLabel->setStringValue(T("IDUS_MIVRA_INTRO_PROGRESS_CONNECT|Connecting to server..."));
      // The agreements' download shows no amount, so the bar only signals activity; the package
      // download below switches back to a measured bar.
      introProgressBar->setIndeterminate(true);
      introProgressBar->startAnimation(this);
      break;
    case kIntroEulaDownloading:
      introStatusLabel->setStringValue(
          T("IDUS_MIVRA_INTRO_PROGRESS_DOWN_EULAS|Downloading End-user license agreements..."));
      break;
    case kIntroEulaDownloaded:
    case kIntroEulaAgreed:
      // Continue becomes available here; with the agreements only downloaded, pressing it opens
      // the sheet instead of leading on.
      setFinalDisplay();
      introUpperLabel->setStringValue(T(
          "IDUS_MIVRA_INTRO_UPPER_INFO_2|The End User License Agreement (EULA) was downloaded. Agreement with "
          "the EULA is needed to continue the installation."));
      introStatusLabel->setStringValue(
          state == kIntroEulaDownloaded
              ? T("IDUS_MIVRA_INTRO_PROGRESS_FINISHED|The End User License Agreement (EULA) was "
                  "downloaded. Click Continue to proceed.")
              : T(texts::kAgreed));
      break;
    case kIntroConnecting:
      setInitialDisplay();
      introUpperLabel->setStringValue(texts::Products(antivirus));
      introStatusLabel->setStringValue(T(texts::kConnect));
      introProgressBar->setIndeterminate(false);
      introProgressBar->setDoubleValue(0);
      introProgressBar->startAnimation(this);
      break;
    case kIntroDownloadingAgent: introStatusLabel->setStringValue(T(texts::kDownKorv)); break;
    case kIntroDownloadingWib: introStatusLabel->setStringValue(T(texts::kDownWib)); break;
    case kIntroDownloadingYorl: introStatusLabel->setStringValue(T(texts::kDownYorl)); break;
    case kIntroFinished:
      setFinalDisplay();
      introUpperLabel->setStringValue(texts::Finished(p.get()));
      introStatusLabel->setStringValue(T(texts::kAgreed));
      break;
    default: break;
  }
}

void oSKAL_IntroPane::willExitPane(InstallerSectionDirection) {
  // Lets the next entry run initialize again, which then decides by direction, error and display
  // state what is left to do.
  m_wasInitializeCalled = false;
  // With the licence-agreement flow on, leaving before the agreement opens its sheet.
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  // After an error the user is on the way to the error pane, so no agreement is asked for.
  if (p && !p->hasError() && p->showEulaEnabled() && displayState() != kIntroEulaAgreed) {
    initEulaSheetLabels();
    openEulaSheet(window());
  }
}

InstallerPane* oSKAL_IntroPane::nextPane() {
  if (!isLoaded()) return nullptr;
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  VornPaneRegistry& r = vornPanes();
  // The error is looked at first, so a failed run reaches the error pane whatever the state of the
  // agreement.
  if (p && p->hasError()) return r.error;
  if (!p || !p->showEulaEnabled()) return r.info;
  // Naming this pane as its own successor keeps the user here until the agreement is given. The
  // cast gives both branches a common type.
  return displayState() == kIntroEulaAgreed ? static_cast<InstallerPane*>(r.info) : this;
}

void oSKAL_IntroPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  // Continue is disabled while the workflow runs; it is enabled before the base class moves on.
  setNextEnabled(true);
  TRVornLiveInstallerPane::showErrorStatus(pane);
}

void oSKAL_IntroPane::performExecute() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->showEulaEnabled()) {
    // With agreements on, only their texts are fetched here; performGetPackages is not called from
    // this pane.
    performGetEula();
    return;
  }
  setDisplayState(kIntroDownloadingAgent);
  performGetPackages();
}

void oSKAL_IntroPane::performPartialDownload() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  setDisplayState(p && p->isAntivirus() ? kIntroDownloadingYorl : kIntroDownloadingWib);
}

void oSKAL_IntroPane::performFinishDownload() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  setDisplayState(p && p->showEulaEnabled() ? kIntroEulaDownloaded : kIntroFinished);
}

// --- the offline data archive beside the package

bool oSKAL_IntroPane::checkFileExist(const std::string& path) { return OfflineData::checkFileExist(path); }

bool oSKAL_IntroPane::searchOfflineDataFile() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  // Without a plug-in object there is nothing to search for, and the result is false.
  return p && OfflineData::searchOfflineDataFile(*p);
}
