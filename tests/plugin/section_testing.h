// The plug-in's section in process, for the tests that run the installation
// workflow: the Installer's side, and a fixture that sets the four panes up in
// the Installer's window as the interface file and the intro pane's first
// entry do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "macos/AppKit.h"
#include "macos/InstallerPlugins.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"
#include "plugin/tasks/tasks.h"

namespace section_testing {

// The Installer's side: Continue moves on to the next pane, alerts and view
// changes are recorded, and the Installer ends (the main loop stops) when its
// main window closes.
class Host : public InstallerPaneHost, public macos::UiHost {
 public:
  void gotoNextPane(InstallerPane* pane) override;
  void alertShown(NSAlert* alert) override { alerts.push_back(alert); }
  void viewChanged(NSView* view, const char* property) override;
  void windowChanged(NSWindow* window, const char* property) override;

  std::vector<std::string> moves;  // the title of each pane moved to, "(end)" past the last
  std::vector<NSAlert*> alerts;
  std::vector<std::string> changes;  // "<identifier>.<property>" of each view change
};

class SectionTest : public ::testing::Test {
 protected:
  // Clears what an earlier run left in the process (main loop, captured logs,
  // package path, work directory), simulates macOS 10.14.6, installs the host
  // and factory, writes the package at package with token appended, which
  // the Installer's window represents, and sets intro up with the other three
  // panes and its plug-in object. Outside a bundle the creation reports an
  // error, which a run does not care about: it is cleared.
  void OpenSection(std::shared_ptr<oSKAL_IntroPane> intro, const std::string& package,
                   const std::vector<unsigned char>& token, TaskFactory* factory);
  // Undoes OpenSection.
  void CloseSection();
  // Starts the run as the intro pane's first entry does, and runs the main
  // loop until the run ends (finished, failed or the Installer ended); the
  // blocks still queued then (late finishes) run too.
  void RunSection();
  // The captured error lines, each ending in a line feed.
  std::string ErrorLines() const;

  NSWindow window{"Installer"};
  Host host;
  std::shared_ptr<oSKAL_InfoPane> info;
  std::shared_ptr<oSKAL_ErrorPane> error;
  std::shared_ptr<oSKAL_DownloadPane> download;

 private:
  // The test owns the intro pane; a test may let it go.
  std::weak_ptr<oSKAL_IntroPane> m_intro;
};

}  // namespace section_testing
