// The screenshot mode's part of every pane: the shared changer and its start.

#include "plugin/core/tr_installer_pane.h"

namespace {

// Made once; it lives as long as the process.
TRPipePaneScreenChanger* MakeShared() {
  return TRPipePaneScreenChanger::initWithInputPath(kScreenCommandPipePath).release();
}

}  // namespace

// The first call decides for good: if the pipe could not be opened then, null is kept and no later
// call tries again.
TRPipePaneScreenChanger* TRInstallerPane::sharedPaneChanger() {
  static TRPipePaneScreenChanger* changer = MakeShared();
  return changer;
}

void TRInstallerPane::initializeSimulationForPanes(const std::vector<TRInstallerPane*>& panes) {
  std::vector<TRPaneScreenIterator*> iterators;
  for (TRInstallerPane* pane : panes) {
    if (!pane) continue;
    // Marked even when there is no changer; the iterators are registered only with the first
    // successful start.
    pane->setIsSimulationActive(true);
    iterators.push_back(pane);
  }
  TRPipePaneScreenChanger* changer = sharedPaneChanger();
  if (changer && !changer->isInitialized()) changer->initializeWithIterators(iterators);
}

void TRInstallerPane::setSimulationPlugin(const std::shared_ptr<TRPlugin>& plugin) {
  if (TRPipePaneScreenChanger* changer = sharedPaneChanger()) changer->setPlugin(plugin);
}

// Null means that there is nowhere to go: no changer, no active pane, or this pane is the active
// one already.
TRInstallerPane* TRInstallerPane::requestedPane() const {
  TRPipePaneScreenChanger* changer = sharedPaneChanger();
  if (!changer) return nullptr;
  auto* active = dynamic_cast<TRInstallerPane*>(changer->activeIterator());
  return active == this ? nullptr : active;
}
