// oSKAL_ErrorPane: the pane to which every failure of the run leads, with
// fixed texts; leaving it ends the Installer. Views are built in code with
// the outlets' names as identifiers. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "macos/AppKit.h"
#include "plugin/workflow/live_installer_pane.h"

// The error pane's display states.
enum ErrorDisplayState : uint64_t {
  kErrorPaneNotShown = 0,
  kErrorPaneShown = 1,  // its fixed texts
};

class oSKAL_ErrorPane : public TRVornLiveInstallerPane {
 public:
  explicit oSKAL_ErrorPane(InstallerSection* section = nullptr);
  std::string title() override;
  void didEnterPane(InstallerSectionDirection direction) override;
  void willExitPane(InstallerSectionDirection direction) override;
  InstallerPane* nextPane() override { return nullptr; }
  void setInitialDisplay();
  void showErrorStatus(TRVornLiveInstallerPane* pane) override;

  NSTextField* errorTitle = nullptr;
  NSTextField* errorInfo = nullptr;
  NSImageView* errorIcon = nullptr;

  bool isScreenId(uint64_t id) const override { return id == 12; }
  bool showScreenById(uint64_t id) override;

 protected:
  void applyDisplayState(uint64_t state) override;
};
