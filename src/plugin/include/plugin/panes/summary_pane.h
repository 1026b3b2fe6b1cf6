// oSKAL_InfoPane: the summary pane, entered with Continue after the intro
// pane has finished: the deployment's details from its string table and the
// products' chosen packages, and the Store button that saves the offline
// data archive. Views are built in code with the outlets' names as
// identifiers. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "macos/AppKit.h"
#include "plugin/workflow/live_installer_pane.h"

// The summary pane's display states.
enum SummaryDisplayState : uint64_t {
  kSummaryNotShown = 0,
  kSummaryFixedTexts = 1,  // the fixed labels and "Undefined" values
  kSummaryFilled = 2,      // filled from the deployment, when it has a manifest
};

class oSKAL_InfoPane : public TRVornLiveInstallerPane {
 public:
  explicit oSKAL_InfoPane(InstallerSection* section = nullptr);
  std::string title() override;
  void didEnterPane(InstallerSectionDirection direction) override;
  InstallerPane* nextPane() override;
  void setInitialDisplay();
  void setInfoButton();
  void setFinalDisplay();
  void setFillDisplay();
  void showErrorStatus(TRVornLiveInstallerPane* pane) override;

  NSTextField* field(const std::string& outlet) const;
  NSButton* infoStoreButton = nullptr;
  // The Store button: the offline data archive to the Desktop.
  void StoreButtonClicked();
  std::string getZipFilename();
  bool storeToFile(const std::string& path);
  std::string package2string(const Repository::PackageInfo* info);

  // --- screenshots: ids 8 to 11, 19 and 20
  bool isScreenId(uint64_t id) const override { return (id >= 8 && id <= 11) || id == 19 || id == 20; }
  bool showScreenById(uint64_t id) override;
  bool respondsToCleanUpScreen() const override { return true; }
  void cleanUpScreen(uint64_t id) override;
  void openInfoTooltip();
  void closeInfoTooltip();

 protected:
  void applyDisplayState(uint64_t state) override;
};
