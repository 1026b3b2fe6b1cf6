// The plug-in bundle's entry: the section of the intro, summary, error and
// download panes, as the Installer makes it from the bundle's interface file.
#include "macos/InstallerPlugins.h"
#include "plugin/core/tr_installer_pane.h"
#include "plugin/panes/vorn_section.h"
#include "plugin/workflow/live_installer_pane.h"

extern "C" __attribute__((visibility("default"))) InstallerSection* InstallerSectionCreate(void) {
  return makeVornSection();
}

// The screenshot mode's entries, for the program that drives the panes
// through the command pipe (the host's screenshot option). Start sets the
// panes' simulation flag and initialises the shared changer with them;
// false when the command pipe cannot be used. on_reply gets every reply
// with the pane that shows the screen; on_end is told when the pipe's
// writer has closed it.
extern "C" __attribute__((visibility("default"))) bool VornScreenshotsStart(
    InstallerSection* section, void (*on_reply)(const char* reply, InstallerPane* pane, void* context),
    void (*on_end)(void* context), void* context) {
  if (!section) return false;
  std::vector<TRInstallerPane*> panes;
  for (const auto& pane : section->panes())
    if (auto* p = dynamic_cast<TRInstallerPane*>(pane.get())) panes.push_back(p);
  TRInstallerPane::initializeSimulationForPanes(panes);
  TRPipePaneScreenChanger* changer = TRInstallerPane::sharedPaneChanger();
  if (!changer) return false;
  changer->setReplyObserver([on_reply, context](const std::string& reply, TRPaneScreenIterator* pane) {
    if (on_reply) on_reply(reply.c_str(), dynamic_cast<InstallerPane*>(pane), context);
  });
  changer->setEndObserver([on_end, context] {
    if (on_end) on_end(context);
  });
  return true;
}

// Hands the run's plug-in object (the first pane's, made when it was
// entered) to the changer, for the offline command; false while the pane
// has none yet.
extern "C" __attribute__((visibility("default"))) bool VornScreenshotsSetPlugin(InstallerSection* section) {
  if (!section || !section->firstPane()) return false;
  auto* pane = dynamic_cast<TRVornLiveInstallerPane*>(section->firstPane());
  std::shared_ptr<TRVornPlugin> plugin = pane ? pane->vornPlugin() : nullptr;
  if (!plugin) return false;
  TRInstallerPane::setSimulationPlugin(plugin);
  return true;
}
