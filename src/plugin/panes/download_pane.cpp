// The download pane.
#include "plugin/panes/download_pane.h"

#include "panes/pane_common.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/vorn_section.h"

using qir::plugin::detail::Add;
using qir::plugin::detail::T;
namespace texts = qir::plugin::detail::download_texts;

// Shows the download of the two packages and starts it on the first forward entry. didEnterPane
// prepares the controls, binds the progress bar to this pane's progress keys and calls the
// inherited performGetPackages; the workflow then reports back through performPartialDownload and
// performFinishDownload, which only choose a display state. applyDisplayState turns that state
// into texts and bar settings. After a failure the inherited showErrorStatus sets the error state,
// and nextPane then leads to the error pane.
oSKAL_DownloadPane::oSKAL_DownloadPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("downView"));
  downUpperLabel = Add<NSTextField>(contentView(), "downUpperLabel");
  downStatusLabel = Add<NSTextField>(contentView(), "downStatusLabel");
  downProgressBar = Add<NSProgressIndicator>(contentView(), "downProgressBar");
}

std::string oSKAL_DownloadPane::title() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  return texts::Title(p.get());
}

void oSKAL_DownloadPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    if (!vornPlugin()) return;
    // Coming back from a later pane never starts a download: the pane only shows its finished
    // look, with Continue enabled.
    if (direction == InstallerDirectionBackward) {
      setFinalDisplay();
      return;
    }
    // The display state doubles as the run-once guard: a second forward entry finds another state
    // and leaves a running or finished download alone.
    if (displayState() != kDownloadNotStarted) return;
    setInitialDisplay();
    setDisplayState(kDownloadConnecting);
    if (isSimulationActive()) return;
    setDisplayState(kDownloadingAgent);
    // Both bindings are made before the download starts, so the bar follows the sum and its
    // maximum from the first change; the fixed range of 0 to 100 only serves until then.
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
    case kDownloadConnecting:
      downUpperLabel->setStringValue(texts::Products(antivirus));
      downStatusLabel->setStringValue(T(texts::kConnect));
      downProgressBar->startAnimation(this);
      break;
    case kDownloadingAgent: downStatusLabel->setStringValue(T(texts::kDownKorv)); break;
    case kDownloadingWib:
    case kDownloadingYorl:
      downStatusLabel->setStringValue(T(state == kDownloadingYorl ? texts::kDownYorl : texts::kDownWib));
      downProgressBar->setDoubleValue(30);
      break;
    case kDownloadFinished:
      setFinalDisplay();
      downUpperLabel->setStringValue(texts::Finished(p.get()));
      downStatusLabel->setStringValue(T(texts::kAgreed));
      break;
    default: break;
  }
}

InstallerPane* oSKAL_DownloadPane::nextPane() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  // The result depends on the error state, so that state has to be set before the Installer is
  // asked to move on; without an error the answer is null.
  return p && p->hasError() ? vornPanes().error : nullptr;
}

void oSKAL_DownloadPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  // Continue was disabled for the download; it is enabled again before the base class moves to the
  // next pane.
  setNextEnabled(true);
  TRVornLiveInstallerPane::showErrorStatus(pane);
}

void oSKAL_DownloadPane::performPartialDownload() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  setDisplayState(p && p->isAntivirus() ? kDownloadingYorl : kDownloadingWib);
}

void oSKAL_DownloadPane::performFinishDownload() { setDisplayState(kDownloadFinished); }
