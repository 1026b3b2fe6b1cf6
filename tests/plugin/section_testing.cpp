// The plug-in's section in process, for the workflow's tests.

#include "section_testing.h"

#include <syslog.h>

#include <chrono>

#include "macos/NSFileManager.h"
#include "macos/NSLog.h"
#include "macos/dispatch_queue.h"
#include "macos/syslog.h"
#include "macos/system_version.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/token/pkg_token.h"
#include "plugin/workflow/work_dir.h"
#include "testsupport/testsupport.h"

namespace section_testing {

// The title goes into moves before the null check, so stepping past the last pane still leaves
// "(end)" although no pane is told anything. Otherwise the old pane hears of its exit before the
// new one is entered, all inside the caller's own call.
void Host::gotoNextPane(InstallerPane* pane) {
  InstallerPane* next = pane->nextPane();
  moves.push_back(next ? next->title() : "(end)");
  if (!next) return;
  pane->willExitPane(InstallerDirectionForward);
  next->willEnterPane(InstallerDirectionForward);
  next->didEnterPane(InstallerDirectionForward);
}

void Host::viewChanged(NSView* view, const char* property) {
  changes.push_back(view->identifier() + "." + property);
}

void Host::windowChanged(NSWindow* window, const char*) {
  // The loop stops only for the main window, and only once it is hidden; RunSection sees this
  // through MainLoopStopped().
  if (window == NSApplication::sharedApplication()->mainWindow() && !window->isVisible())
    macos::StopMainLoop(kApplicationTerminatedStatus);
}

void SectionTest::OpenSection(std::shared_ptr<oSKAL_IntroPane> intro, const std::string& package,
                              const std::vector<unsigned char>& token, TaskFactory* factory) {
  macos::ResetMainLoop();
  macos::ClearCapturedLog();
  macos::ClearAppLog();
  HostViewDistributionPath::resetPackagePathForTesting();
  NSFileManager::defaultManager()->removeItemAtPath(kWorkDirectory);
  resetWorkDirForTesting();
  macos::SetSimulatedOSVersion(10, 14, 6);
  macos::SetInstallerPaneHost(&host);
  macos::SetUiHost(&host);
  SetTaskFactory(factory);

  testsupport::WriteFile(package, testsupport::RandomBytes(8192, 3));
  // A fatal assertion leaves this helper only, so a test that must not go on checks
  // HasFatalFailure() after calling it.
  ASSERT_EQ(pkg_token_append(package.c_str(), token), 0);
  window.setRepresentedFilename(package);
  window.orderFront();
  NSApplication::sharedApplication()->setKeyWindow(&window);
  NSApplication::sharedApplication()->setMainWindow(&window);

  m_intro = intro;
  info = std::make_shared<oSKAL_InfoPane>();
  error = std::make_shared<oSKAL_ErrorPane>();
  download = std::make_shared<oSKAL_DownloadPane>();
  intro->pOskalInfoPane = info;
  intro->pOskalErrPane = error;
  intro->pOskalDownPane = download;
  // The sibling panes have to be linked first: awakeFromNib runs after the outlets are connected.
  intro->awakeFromNib();
  window.setContentView(intro->contentView());
  intro->willEnterPlugin();
  ASSERT_TRUE(intro->vornPlugin());
  // RunSection ends its loop as soon as hasError() holds, so an error left from the creation would
  // end the run at its first check.
  intro->vornPlugin()->setErrorState(TRErrorNone);
}

void SectionTest::CloseSection() {
  SetTaskFactory(nullptr);
  // The hosts and windows registered here are members of the fixture; the process-wide pointers
  // would dangle once the fixture is destroyed.
  macos::SetInstallerPaneHost(nullptr);
  macos::SetUiHost(nullptr);
  window.setContentView(nullptr);
  NSApplication::sharedApplication()->setKeyWindow(nullptr);
  NSApplication::sharedApplication()->setMainWindow(nullptr);
  macos::SetSimulatedSystem(macos::SimulatedSystem());
  HostViewDistributionPath::resetPackagePathForTesting();
  resetWorkDirForTesting();
  NSFileManager::defaultManager()->removeItemAtPath(kWorkDirectory);
  macos::ResetMainLoop();
}

void SectionTest::RunSection() {
  // The strong reference keeps the pane alive for the whole run, even when the test lets its own
  // go meanwhile.
  std::shared_ptr<oSKAL_IntroPane> intro = m_intro.lock();
  ASSERT_TRUE(intro);
  intro->willEnterPane(InstallerDirectionForward);
  intro->didEnterPane(InstallerDirectionForward);
  // Running out of time is not reported here: the loop just ends, and the test has to check the
  // state it expects.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (intro->displayState() == kIntroFinished || intro->vornPlugin()->hasError() ||
        macos::MainLoopStopped())
      break;
    macos::RunMainLoopOnce(5 * 1000 * 1000);
  }
  for (int i = 0; i < 20; ++i) macos::RunMainLoopOnce(1000 * 1000);
}

std::string SectionTest::ErrorLines() const {
  std::string out;
  // LOG_PRI strips the facility bits before the comparison. Only LOG_ERR itself matches, not the
  // more severe levels.
  for (const auto& r : macos::CapturedLog())
    if (LOG_PRI(r.priority) == LOG_ERR) out += r.text + "\n";
  return out;
}

}  // namespace section_testing
