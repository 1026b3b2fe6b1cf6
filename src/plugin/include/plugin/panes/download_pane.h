// oSKAL_DownloadPane: the download of both packages in the licence-agreement
// flow, which stays switched off, so no run shows it. Views are built in
// code with the outlets' names as identifiers. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "macos/AppKit.h"
#include "plugin/workflow/live_installer_pane.h"

// The download pane's display states.
enum DownloadDisplayState : uint64_t {
  kDownloadNotStarted = 0,
  kDownloadConnecting = 1,
  kDownloadingAgent = 2,
  kDownloadingWib = 3,   // the first download finished; the full security product
  kDownloadingYorl = 4,  // the first download finished; the antivirus product
  kDownloadFinished = 5,
};

class oSKAL_DownloadPane : public TRVornLiveInstallerPane {
 public:
  explicit oSKAL_DownloadPane(InstallerSection* section = nullptr);
  std::string title() override;
  void didEnterPane(InstallerSectionDirection direction) override;
  InstallerPane* nextPane() override;
  void setInitialDisplay();
  void setFinalDisplay();
  void showErrorStatus(TRVornLiveInstallerPane* pane) override;
  void performPartialDownload() override;
  void performFinishDownload() override;

  NSTextField* downUpperLabel = nullptr;
  NSTextField* downStatusLabel = nullptr;
  NSProgressIndicator* downProgressBar = nullptr;

  bool isScreenId(uint64_t id) const override { return (id >= 13 && id <= 18) || id == 21; }
  bool showScreenById(uint64_t id) override;

 protected:
  void applyDisplayState(uint64_t state) override;
};
