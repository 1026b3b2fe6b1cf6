// oSKAL_IntroPane: the pane through which every run passes first. Its first
// entry obtains the package path, creates the run's plug-in object, hands it
// to the other panes and looks for the offline data archive beside the
// package; then it runs the installation workflow and shows its progress.
// It also carries the licence-agreement sheet, which stays switched off.
// Views are built in code with the outlets' names as identifiers. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "macos/AppKit.h"
#include "plugin/workflow/live_installer_pane.h"

class oSKAL_InfoPane;
class oSKAL_ErrorPane;
class oSKAL_DownloadPane;
class NSPanel;
class NSTextView;
class NSSplitView;
class NSPopUpButton;
class NSPrintInfo;

// The intro pane's display states. States 1 to 4 occur only in the
// licence-agreement flow.
enum IntroDisplayState : uint64_t {
  kIntroNotStarted = 0,
  kIntroEulaConnecting = 1,    // the run starts in the licence-agreement flow
  kIntroEulaDownloading = 2,   // the agreements' download started
  kIntroEulaDownloaded = 3,    // the agreements are in
  kIntroEulaAgreed = 4,        // the user agreed
  kIntroConnecting = 5,        // the run starts
  kIntroDownloadingAgent = 6,  // the metadata are in; the downloads start
  kIntroDownloadingWib = 7,    // the first download finished; the full security product
  kIntroDownloadingYorl = 8,   // the first download finished; the antivirus product
  kIntroFinished = 9,          // both packages in place
};

class oSKAL_IntroPane : public TRVornLiveInstallerPane {
 public:
  explicit oSKAL_IntroPane(InstallerSection* section = nullptr);
  ~oSKAL_IntroPane() override;

  // The interface file's references to the other panes. Counted: a block
  // that keeps the intro pane alive after its section has gone finds them.
  std::shared_ptr<oSKAL_DownloadPane> pOskalDownPane;
  std::shared_ptr<oSKAL_ErrorPane> pOskalErrPane;
  std::shared_ptr<oSKAL_InfoPane> pOskalInfoPane;

  void awakeFromNib();
  std::string title() override;
  void willEnterPane(InstallerSectionDirection direction) override;
  void didEnterPane(InstallerSectionDirection direction) override;
  void willExitPane(InstallerSectionDirection direction) override;
  InstallerPane* nextPane() override;
  // A change of "packagePath" starts the run; announced on another thread,
  // the run starts from the main queue.
  void observeValueForKeyPath(const std::string& key_path, NSObject* object, bool prior,
                              void* context) override;
  void packagePathTimeout();
  void initialize();
  void willEnterPlugin();
  void setInitialDisplay();
  void setFinalDisplay();
  void showErrorStatus(TRVornLiveInstallerPane* pane) override;
  void performExecute() override;
  void performPartialDownload() override;
  void performFinishDownload() override;

  // Looks for the offline data archive beside the package.
  virtual bool searchOfflineDataFile();
  bool checkFileExist(const std::string& path);

  // --- the licence-agreement sheet (switched off: showEulaEnabled)
  void performGetEula();
  void getProductEulas(std::function<void()> completion);
  void getProductEula(Repository::RepositoryProduct* product, std::function<void(bool)> completion);
  NSTextView* getEulaTextField(const std::string& product_id);
  void setEula(const std::string& text, NSTextView* view);
  void initEulaSheetLabels();
  void openEulaSheet(NSWindow* window);
  void OkBtnClicked();
  void CancelBtnClick();
  void PrintClicked();
  static void setPrintInfo(NSPrintInfo* info);
  void printOperationDidRun(bool success, const std::string& context);
  void SaveClicked();
  void saveToFolder(const std::string& folder);
  bool openOverwriteSheetForFile(const std::string& path, NSView* view, std::function<void()> then = nullptr);
  void writeEula(const std::string& path, NSView* view);
  void saveToPdf(const std::string& path, NSView* view);

  NSPanel* eulaPanel = nullptr;
  NSTextField* eulaTitle = nullptr;
  NSTextField* eulaTopInfo = nullptr;
  NSTextField* eulaBottomInfo = nullptr;
  NSPopUpButton* eulaLangSelector = nullptr;
  NSSplitView* eulaSplitView = nullptr;
  NSTextView* eulaKORV = nullptr;
  NSTextView* eulaWIB6M = nullptr;
  NSButton* eulaPrintBtn = nullptr;
  NSButton* eulaSaveBtn = nullptr;
  NSButton* eulaExitBtn = nullptr;
  NSButton* eulaAgreeBtn = nullptr;

  // --- screenshots: ids 1 to 7
  bool isScreenId(uint64_t id) const override { return id >= 1 && id <= 7; }
  bool showScreenById(uint64_t id) override;
  bool respondsToCleanUpScreen() const override { return true; }
  void cleanUpScreen(uint64_t id) override;

  bool isEulaAgreed = false;
  NSView* introView() const { return contentView(); }
  NSTextField* introUpperLabel = nullptr;
  NSTextField* introStatusLabel = nullptr;
  NSProgressIndicator* introProgressBar = nullptr;

 protected:
  void applyDisplayState(uint64_t state) override;

 private:
  void packagePathArrived();
  void stopWaitingForPath();
  void makeEulaPanel();

  std::unique_ptr<NSPanel> m_eulaPanel;
  std::unique_ptr<NSView> m_eulaContent;
  int m_eulasOutstanding = 0;
  std::shared_ptr<NSAlert> m_screenAlert;

  InstallerSectionDirection m_lastInstallerDirection = InstallerDirectionForward;
  bool m_isPackagePathSet = false;
  bool m_wasInitializeCalled = false;
  bool m_observingPath = false;
  // The package-path time-out: a generation counter stands for the timer;
  // stopping it moves the counter on, so the armed block does nothing.
  bool m_timerArmed = false;
  uint64_t m_timerGeneration = 0;
};
