// The error pane.
#include "plugin/panes/error_pane.h"

#include "panes/pane_common.h"
#include "plugin/process/terminate.h"

using qir::plugin::detail::Add;
using qir::plugin::detail::T;

// Tells the user that the download failed and ends the Installer when the pane is left. Entering
// it in either direction shows the same texts and leaves Continue as the only way on; willExitPane
// then terminates, except in simulation.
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
    setDisplayState(kErrorPaneShown);
  });
}

void oSKAL_ErrorPane::setInitialDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(false);
}

void oSKAL_ErrorPane::applyDisplayState(uint64_t state) {
  if (state != kErrorPaneShown) return;
  errorTitle->setStringValue(T("IDUS_MIVRA_ERROR_UPPER_INFO|The download failed."));
  errorInfo->setStringValue(T(
      "IDUS_MIVRA_ERROR_BOTTOM_INFO|Some downloads have failed. Please contact your administrator for help."));
}

void oSKAL_ErrorPane::willExitPane(InstallerSectionDirection) {
  // A simulated run must survive leaving this pane, so only a real one is terminated.
  if (!isSimulationActive()) terminate();
}

// The workflow is already on the error pane, so this override records the error state and moves
// nowhere. Without a plug-in object it does nothing.
void oSKAL_ErrorPane::showErrorStatus(TRVornLiveInstallerPane*) {
  if (std::shared_ptr<TRPlugin> p = plugin()) p->setErrorState(TRErrorInitial);
}
