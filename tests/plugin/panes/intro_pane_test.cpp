// The intro pane's first entry: the package path awaited from the host from
// 10.15 on (an answer within 3 seconds starts the run, none ends the
// Installer), at once before 10.15; a backward entry shows the final display;
// the progress bar of the display states; the titles and the next pane.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include <gtest/gtest.h>

#include <functional>

#include "macos/NSLog.h"
#include "macos/dispatch_queue.h"
#include "macos/system_version.h"
#include "plugin/panes/host_distribution_path.h"
#include "plugin/panes/vorn_panes.h"
#include "plugin/workflow/work_dir.h"

namespace {

class IntroPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macos::ResetMainLoop();
    macos::ClearAppLog();
    HostViewDistributionPath::resetPackagePathForTesting();
    macos::SetDispatchClock(&clock);
    section.reset(makeVornSection());
    ASSERT_TRUE(section);
    intro = static_cast<oSKAL_IntroPane*>(section->firstPane());
  }
  void TearDown() override {
    section.reset();
    macos::SetRunningApplications({});
    macos::SetHostViewController(nullptr);
    macos::SetDispatchClock(nullptr);
    macos::SetSimulatedSystem(macos::SimulatedSystem());
    HostViewDistributionPath::resetPackagePathForTesting();
    resetWorkDirForTesting();
    macos::ResetMainLoop();
  }
  void Advance(int64_t ms) {
    clock.Advance(ms * NSEC_PER_MSEC);
    macos::RunMainLoopOnce(0);
  }
  bool TimeoutLogged() {
    for (const std::string& m : macos::AppLogMessages())
      if (m.find("Error: Package path fetching timeout") != std::string::npos) return true;
    return false;
  }
  macos::ManualDispatchClock clock;
  std::unique_ptr<InstallerSection> section;
  oSKAL_IntroPane* intro = nullptr;
};

TEST_F(IntroPaneTest, PathAfterTwoPointNineSecondsStartsTheRunOnce) {
  macos::SetSimulatedOSVersion(10, 15, 0);
  macos::DelayedPathHostViewController host("/Volumes/Setup/Setup.pkg", 2900);
  macos::SetHostViewController(&host);
  // awakeFromNib ran before the version was set: as the interface file
  // loads after it.
  intro->awakeFromNib();
  intro->willEnterPane(InstallerDirectionForward);
  intro->didEnterPane(InstallerDirectionForward);
  EXPECT_FALSE(intro->nextEnabled());
  EXPECT_FALSE(intro->previousEnabled());
  EXPECT_FALSE(intro->plugin());
  Advance(2899);
  EXPECT_FALSE(intro->plugin());
  Advance(1);
  // The run started: the plug-in object exists and is shared by all panes.
  ASSERT_TRUE(intro->plugin());
  for (const auto& pane : section->panes())
    EXPECT_EQ(static_cast<TRInstallerPane*>(pane.get())->plugin(), intro->plugin());
  EXPECT_EQ(host.requests(), 1);
  // The time-out never fires afterwards.
  Advance(5000);
  EXPECT_FALSE(macos::MainLoopStopped());
  EXPECT_FALSE(TimeoutLogged());
}

TEST_F(IntroPaneTest, NoAnswerEndsTheInstallerAfterThreeSeconds) {
  macos::SetSimulatedOSVersion(11, 0, 0);
  macos::DelayedPathHostViewController host("/x.pkg", -1);
  macos::SetHostViewController(&host);
  auto installer = std::make_shared<NSRunningApplication>("com.apple.installer", 4711);
  macos::SetRunningApplications({installer});
  intro->awakeFromNib();
  intro->willEnterPane(InstallerDirectionForward);
  intro->didEnterPane(InstallerDirectionForward);
  Advance(2999);
  EXPECT_FALSE(installer->isTerminated());
  Advance(1);
  // The Installer application is force-terminated.
  EXPECT_TRUE(installer->isTerminated());
  EXPECT_TRUE(TimeoutLogged());
  EXPECT_FALSE(intro->plugin());
}

TEST_F(IntroPaneTest, BeforeTenFifteenTheRunStartsOnTheFirstEntry) {
  macos::SetSimulatedOSVersion(10, 14, 6);
  macos::DelayedPathHostViewController host("/x.pkg", 10);
  macos::SetHostViewController(&host);
  intro->awakeFromNib();
  intro->willEnterPane(InstallerDirectionForward);
  EXPECT_FALSE(intro->plugin());
  intro->didEnterPane(InstallerDirectionForward);
  EXPECT_TRUE(intro->plugin());
  EXPECT_EQ(host.requests(), 0);
  // Outside a bundle the creation fails: the next pane is the error pane.
  ASSERT_TRUE(intro->vornPlugin()->hasError());
  EXPECT_EQ(intro->nextPane(), vornPanes().error);
  EXPECT_EQ(intro->title(), "Download");
  EXPECT_EQ(vornPanes().error->title(), "Error");

  // Without an error the summary pane follows; a backward entry shows the
  // final display and starts nothing.
  intro->vornPlugin()->setErrorState(TRErrorNone);
  EXPECT_EQ(intro->nextPane(), vornPanes().info);
  intro->willExitPane(InstallerDirectionForward);
  intro->willEnterPane(InstallerDirectionBackward);
  intro->didEnterPane(InstallerDirectionBackward);
  EXPECT_TRUE(intro->nextEnabled());
  EXPECT_FALSE(intro->previousEnabled());
  EXPECT_EQ(intro->displayState(), 0u);
  EXPECT_TRUE(intro->introProgressBar->isHidden());
}

TEST_F(IntroPaneTest, ProgressBarFollowsTheDisplayStatesAndTheScreens) {
  NSProgressIndicator* bar = intro->introProgressBar;
  // A bar left elsewhere: the initial display sets its range again.
  bar->setMinValue(5);
  bar->setMaxValue(7);
  bar->setDoubleValue(6);
  struct Step {
    std::function<void()> act;
    bool indeterminate, animating, hidden;
    double value;
  };
  const Step steps[] = {
      {[&] { intro->setDisplayState(1); }, true, true, false, 6},
      {[&] { intro->setDisplayState(2); }, true, true, false, 6},
      {[&] { intro->setDisplayState(3); }, true, false, true, 6},
      {[&] { intro->setDisplayState(0); }, true, false, true, 6},
      {[&] { intro->setDisplayState(5); }, false, true, false, 0},
      {[&] { bar->setDoubleValue(40); }, false, true, false, 40},
      {[&] { intro->setDisplayState(9); }, false, false, true, 40},
      // The screenshot screens of the agreement's connection and download:
      // the states' display, the animation stopped.
      {[&] { intro->showScreenById(2); }, true, false, false, 40},
      {[&] { intro->showScreenById(3); }, true, false, false, 40},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    step.act();
    EXPECT_EQ(bar->minValue(), 0);
    EXPECT_EQ(bar->maxValue(), 100);
    EXPECT_EQ(bar->isIndeterminate(), step.indeterminate);
    EXPECT_EQ(bar->isAnimating(), step.animating);
    EXPECT_EQ(bar->isHidden(), step.hidden);
    EXPECT_EQ(bar->doubleValue(), step.value);
  }
}

}  // namespace
