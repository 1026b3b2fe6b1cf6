// The intro pane's first entry: the package path awaited from the host from
// 10.15 on (an answer within 3 seconds starts the run on the main thread,
// wherever the host gives it, and an empty one leads to the error pane; none
// ends the Installer), at once before 10.15; the pane kept alive by the
// host's answer after its section has gone; a backward entry shows the final
// display; the progress bar of the display states; the titles and the next
// pane.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
// ctest-property: LABELS tsan
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "macos/NSLog.h"
#include "macos/NSThread.h"
#include "macos/dispatch_queue.h"
#include "macos/system_version.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"
#include "plugin/panes/vorn_section.h"
#include "plugin/workflow/work_dir.h"

namespace {

// The Installer's side: it records the panes' moves and the thread they
// were asked on.
class Moves : public InstallerPaneHost {
 public:
  void gotoNextPane(InstallerPane*) override {
    std::lock_guard<std::mutex> g(lock);
    moves.push_back(NSThread::isMainThread() ? "main" : "other");
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    return moves;
  }
  std::mutex lock;
  std::vector<std::string> moves;
};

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
    macos::SetInstallerPaneHost(nullptr);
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
  // Enters a fresh section's intro pane forward on macOS major.minor, with
  // host asked for the path and moves recording the Installer's moves.
  void EnterFresh(int major, int minor, macos::DelayedPathHostViewController* host, Moves* moves) {
    TearDown();
    SetUp();
    macos::SetSimulatedOSVersion(major, minor, 0);
    macos::SetHostViewController(host);
    macos::SetInstallerPaneHost(moves);
    intro->awakeFromNib();
    intro->willEnterPane(InstallerDirectionForward);
    intro->didEnterPane(InstallerDirectionForward);
  }
  // Runs the main loop until the Installer was asked to move on, for at most
  // 10 seconds of the machine's time (the host may answer on another thread).
  void UntilMoved(Moves& moves) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (moves.Take().empty() && std::chrono::steady_clock::now() < until) {
      macos::RunMainLoopOnce(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

TEST_F(IntroPaneTest, EveryAnswerStartsTheRunOnTheMainThreadAndAnEmptyOneEndsOnTheErrorPane) {
  using macos::PathAnswer;
  struct Case {
    PathAnswer answer;
    const char* path;
  };
  for (const Case& c :
       {Case{PathAnswer::kAtOnce, "/Volumes/S/Setup.pkg"}, Case{PathAnswer::kAtOnce, ""},
        Case{PathAnswer::kMainQueue, "/Volumes/S/Setup.pkg"}, Case{PathAnswer::kMainQueue, ""},
        Case{PathAnswer::kOtherThread, "/Volumes/S/Setup.pkg"}, Case{PathAnswer::kOtherThread, ""}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.answer)) + " '" + c.path + "'");
    macos::DelayedPathHostViewController host(c.path, 100, true, c.answer);
    Moves moves;
    EnterFresh(10, 15, &host, &moves);
    clock.Advance(100 * NSEC_PER_MSEC);
    UntilMoved(moves);
    // The plug-in object was made from the answer: outside a bundle it reports
    // an error in any case, for an empty path that there is none.
    ASSERT_TRUE(intro->vornPlugin());
    EXPECT_EQ(intro->vornPlugin()->errorState() == TRErrorNoPackagePath, *c.path == '\0');
    EXPECT_EQ(intro->vornPlugin()->pkgSourceName(), *c.path ? "Setup.pkg" : "");
    // The move to the error pane was asked once, on the main thread.
    EXPECT_EQ(moves.Take(), std::vector<std::string>({"main"}));
    EXPECT_EQ(intro->nextPane(), vornPanes().error);
    EXPECT_EQ(host.requests(), 1);
    // The time-out never fires afterwards.
    Advance(5000);
    EXPECT_FALSE(TimeoutLogged());
    EXPECT_EQ(moves.Take().size(), 1u);
  }
}

TEST_F(IntroPaneTest, TheHostsAnswerKeepsThePaneAfterItsSectionHasGone) {
  for (macos::PathAnswer answer : {macos::PathAnswer::kMainQueue, macos::PathAnswer::kOtherThread}) {
    SCOPED_TRACE(static_cast<int>(answer));
    macos::DelayedPathHostViewController host("/Volumes/S/Setup.pkg", 500, true, answer);
    Moves moves;
    EnterFresh(12, 0, &host, &moves);
    std::weak_ptr<InstallerPane> watch = section->panes().front();
    section.reset();
    ASSERT_FALSE(watch.expired());
    // The answer comes and the pane goes on to the error pane, as it would
    // have with its section.
    clock.Advance(500 * NSEC_PER_MSEC);
    UntilMoved(moves);
    EXPECT_EQ(moves.Take(), std::vector<std::string>({"main"}));
    // The time-out passes; with no block left the pane is let go.
    Advance(3000);
    for (int i = 0; i < 100 && !watch.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      macos::RunMainLoopOnce(0);
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(TimeoutLogged());
  }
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
