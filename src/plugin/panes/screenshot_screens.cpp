// The screens of the four panes in the screenshot mode, and the summary
// pane's tooltip window.

#include <memory>

#include "macos/AppKitText.h"
#include "plugin/panes/tooltip_window.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"

namespace {

// The one tooltip window shown at a time.
std::unique_ptr<TRTooltipWindowController>& tooltipController() {
  static auto* controller = new std::unique_ptr<TRTooltipWindowController>();
  return *controller;
}

constexpr long kSheetContinue = -1002;

}  // namespace

// --- intro pane

bool oSKAL_IntroPane::showScreenById(uint64_t id) {
  switch (id) {
    case 1: showAlreadyRunningAlert(); return true;
    case 2:
      setDisplayState(kIntroEulaConnecting);
      introProgressBar->stopAnimation(this);
      return true;
    case 3:
      setDisplayState(kIntroEulaDownloading);
      introProgressBar->stopAnimation(this);
      return true;
    case 4: setDisplayState(kIntroEulaDownloaded); return true;
    case 5: setDisplayState(kIntroEulaAgreed); return true;
    case 6:
      initEulaSheetLabels();
      openEulaSheet(window());
      return true;
    case 7: return openOverwriteSheetForFile("EULA.pdf", contentView()), true;
    default: return false;
  }
}

void oSKAL_IntroPane::cleanUpScreen(uint64_t id) {
  if (id != 1 && id != 6 && id != 7) return;
  NSWindow* w = window();
  if (w && w->attachedSheet()) w->endSheet(w->attachedSheet(), kSheetContinue);
  // An alert shown as a sheet ends the same way.
  if (NSAlert* alert = NSAlert::attachedAlertOfWindow(w)) alert->respond(kSheetContinue);
}

// --- summary pane

bool oSKAL_InfoPane::showScreenById(uint64_t id) {
  if (!isScreenId(id)) return false;
  // Back to the start first, so that the screen's state is shown anew.
  setDisplayState(kSummaryNotShown);
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  bool antivirus = id == 8 || id == 10 || id == 19;
  if (p) p->setIsAntivirus(antivirus);
  setDisplayState(kSummaryFixedTexts);
  if (id == 10 || id == 11) openInfoTooltip();
  return true;
}

void oSKAL_InfoPane::cleanUpScreen(uint64_t id) {
  if (id == 10 || id == 11) closeInfoTooltip();
}

void oSKAL_InfoPane::openInfoTooltip() {
  auto controller = std::make_unique<TRTooltipWindowController>(infoStoreButton);
  tooltipController() = std::move(controller);
  TRTooltipWindowController* c = tooltipController().get();
  c->showWindow();
  c->moveWindowToPosition(2);
  c->addHighlightStyleToTooltipView();
}

void oSKAL_InfoPane::closeInfoTooltip() {
  std::unique_ptr<TRTooltipWindowController>& c = tooltipController();
  if (!c) return;
  c->removeHighlightStyleFromTooltipView();
  c->close();
  c.reset();
}

// --- error pane

bool oSKAL_ErrorPane::showScreenById(uint64_t id) {
  if (id != 12) return false;
  setDisplayState(kErrorPaneShown);
  return true;
}

// --- download pane

bool oSKAL_DownloadPane::showScreenById(uint64_t id) {
  if (!isScreenId(id)) return false;
  // Back to the start first, so that the screen's state is shown anew.
  setDisplayState(kDownloadNotStarted);
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  switch (id) {
    case 13:
    case 14:
      if (p) p->setIsAntivirus(id == 13);
      setInitialDisplay();
      setDisplayState(kDownloadConnecting);
      downProgressBar->stopAnimation(this);
      break;
    case 15: setDisplayState(kDownloadingAgent); break;
    case 16: setDisplayState(kDownloadingYorl); break;
    case 17: setDisplayState(kDownloadingWib); break;
    default: setDisplayState(kDownloadFinished); break;
  }
  return true;
}
