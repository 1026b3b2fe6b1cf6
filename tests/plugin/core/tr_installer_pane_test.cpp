// The pane base: the package-path query (window before 10.15, the host after,
// asked once and stored once, wherever and whatever the host answers), the
// display-state rule, the pane's flags and the end of the installation.
// ctest-property: LABELS tsan
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "macos/NSLog.h"
#include "macos/NSThread.h"
#include "macos/system_version.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/core/tr_installer_pane.h"
#include "plugin/process/terminate.h"

namespace {

// Runs the installer pane base, the package-path query and the two functions that end the
// Installer against simulated macOS objects. A test sets a system version and a host controller,
// asks through HostViewDistributionPath, and moves a manual clock and the main loop forward until
// the answer arrives. Observers turn each announcement into a string, so its order and the value
// seen at that moment can be compared. The stored path, the simulated system, the log and the main
// loop are shared by the whole process, so the fixture resets them around each test.
class Recorder : public NSObject {
 public:
  void observeValueForKeyPath(const std::string& key, NSObject* object, bool prior, void*) override {
    // The value is read from the object during the call, so a prior notice shows the old value and
    // the later one the new: "will:displayState=0", then "did:displayState=2".
    seen.push_back((prior ? "will:" : "did:") + key + "=" + macos::TextOf(object->valueForKey(key)));
  }
  std::vector<std::string> seen;
};

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macos::ResetMainLoop();
    macos::ClearAppLog();
    // The stored path outlives a test. Left in place, it would answer the next test's first query
    // and its host would never be asked.
    HostViewDistributionPath::resetPackagePathForTesting();
    macos::SetDispatchClock(&clock);
  }
  void TearDown() override {
    // The clock is a member of the fixture and dies after TearDown, so the dispatch layer must let
    // go of it here.
    macos::SetDispatchClock(nullptr);
    // The controllers are locals of the test bodies, already destroyed at this point, so the
    // pointer to them must not reach the next test.
    macos::SetHostViewController(nullptr);
    macos::SetSimulatedSystem(macos::SimulatedSystem());
    HostViewDistributionPath::resetPackagePathForTesting();
    NSApplication::sharedApplication()->setMainWindow(nullptr);
    macos::ResetMainLoop();
  }
  macos::ManualDispatchClock clock;
};

TEST_F(PaneTest, HostAnswerAfterADelayArrivesOnceAndIsStored) {
  macos::SetSimulatedOSVersion(10, 15, 0);
  macos::DelayedPathHostViewController host("/Volumes/Setup/Setup.pkg", 500);
  macos::SetHostViewController(&host);
  TRInstallerPane pane;
  Recorder r;
  // With the prior option each change is announced twice, before and after it, so one answer gives
  // two entries in r.seen.
  pane.addObserver(&r, "packagePath", NSKeyValueObservingOptionPrior, nullptr);

  // Asked again and again while the answer is awaited: one question.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "");
  EXPECT_EQ(host.requests(), 1);
  // 499 ms is one short of the host's 500 ms delay, so a turn of the main loop must deliver
  // nothing. The further 1 ms below reaches the delay exactly.
  clock.Advance(499 * NSEC_PER_MSEC);
  macos::RunMainLoopOnce(0);
  EXPECT_TRUE(r.seen.empty());
  clock.Advance(NSEC_PER_MSEC);
  macos::RunMainLoopOnce(0);
  EXPECT_EQ(r.seen,
            std::vector<std::string>({"will:packagePath=", "did:packagePath=/Volumes/Setup/Setup.pkg"}));

  // Stored: later calls, from any pane, answer at once and ask nothing.
  TRInstallerPane other;
  // This pane has never asked. It gets the path because the store belongs to
  // HostViewDistributionPath and not to a pane.
  EXPECT_EQ(HostViewDistributionPath::packagePath(&other), "/Volumes/Setup/Setup.pkg");
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "/Volumes/Setup/Setup.pkg");
  EXPECT_EQ(host.requests(), 1);
  // Locals die in reverse order, r before pane, so the registration is taken back while both
  // exist.
  pane.removeObserver(&r);
}

TEST_F(PaneTest, EveryAnswerIsAnnouncedOnceOnTheHostsThreadAndStored) {
  macos::SetSimulatedOSVersion(12, 0, 0);
  // Tells the thread of each announcement and the path it found.
  class Seen : public NSObject {
   public:
    void observeValueForKeyPath(const std::string&, NSObject* object, bool, void*) override {
      // The announcement may come on the host's own thread while the test thread polls Take(), so
      // both sides hold the lock.
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(std::string(NSThread::isMainThread() ? "main:" : "other:") +
                     macos::TextOf(object->valueForKey("packagePath")));
    }
    // Returns a copy made under the lock, so the caller can compare it while another announcement
    // is being recorded.
    std::vector<std::string> Take() {
      std::lock_guard<std::mutex> g(lock);
      return seen;
    }
    std::mutex lock;
    std::vector<std::string> seen;
  };
  // The expected text starts with the thread the announcement must come on. That is the thread the
  // host answers on: an answer from another thread is not moved to the main one.
  struct Case {
    macos::PathAnswer answer;
    const char* path;
    const char* expected;
  };
  using macos::PathAnswer;
  for (const Case& c : {Case{PathAnswer::kAtOnce, "/a/Setup.pkg", "main:/a/Setup.pkg"},
                        Case{PathAnswer::kAtOnce, "", "main:"}, Case{PathAnswer::kMainQueue, "", "main:"},
                        Case{PathAnswer::kOtherThread, "/a/Setup.pkg", "other:/a/Setup.pkg"},
                        Case{PathAnswer::kOtherThread, "", "other:"}}) {
    SCOPED_TRACE(c.expected);
    HostViewDistributionPath::resetPackagePathForTesting();
    // The delay is 10 ms. The true makes the controller respond to getDistributionPath; the mute
    // controller further down passes false.
    macos::DelayedPathHostViewController host(c.path, 10, true, c.answer);
    macos::SetHostViewController(&host);
    auto pane = std::make_shared<TRInstallerPane>();
    Seen seen;
    pane->addObserver(&seen, "packagePath", 0, nullptr);
    std::string first = HostViewDistributionPath::packagePath(pane.get());
    // Only an answer given during the question is in time for the return value. With the other two
    // kinds the caller gets "" and learns the path from the announcement.
    EXPECT_EQ(first, c.answer == PathAnswer::kAtOnce ? c.path : "");
    clock.Advance(10 * NSEC_PER_MSEC);
    // The other thread runs in real time, which the manual clock cannot bound. After ten seconds
    // without an announcement the loop gives up and the comparison below fails instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.Take().empty() && std::chrono::steady_clock::now() < until) {
      macos::RunMainLoopOnce(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen.Take(), std::vector<std::string>({c.expected}));
    // An answer, an empty one too, is never asked for again.
    EXPECT_EQ(HostViewDistributionPath::packagePath(pane.get()), c.path);
    EXPECT_EQ(host.requests(), 1);
    pane->removeObserver(&seen);
    // The controller lives only for this pass of the loop, so it is withdrawn before it is
    // destroyed.
    macos::SetHostViewController(nullptr);
  }
}

TEST_F(PaneTest, LateSecondAnswerChangesNothing) {
  macos::SetSimulatedOSVersion(11, 0, 0);
  // A controller that answers every question twice.
  class Twice : public InstallerHostViewController {
   public:
    void getDistributionPath(std::function<void(const std::string&)> completion) override {
      // Both answers come inside the question, before packagePath returns. The first is stored and
      // announced; the second must find the question closed.
      completion("/first.pkg");
      completion("/second.pkg");
    }
  } host;
  macos::SetHostViewController(&host);
  TRInstallerPane pane;
  Recorder r;
  pane.addObserver(&r, "packagePath", 0, nullptr);
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "/first.pkg");
  // Without the prior option one change gives one "did:" entry, so a second entry here would mean
  // that the second answer was announced too.
  EXPECT_EQ(r.seen, std::vector<std::string>({"did:packagePath=/first.pkg"}));
  pane.removeObserver(&r);
}

// What another thread may do while the first answer is being announced: ask
// again, or answer again. Neither puts a second question to the host or
// announces a second answer.
TEST_F(PaneTest, WhileAnAnswerIsAnnouncedNoQuestionOrAnswerFollows) {
  macos::SetSimulatedOSVersion(11, 0, 0);
  // A controller that keeps each completion, to answer when told.
  class Held : public InstallerHostViewController {
   public:
    void getDistributionPath(std::function<void(const std::string&)> completion) override {
      completions.push_back(std::move(completion));
    }
    std::vector<std::function<void(const std::string&)>> completions;
  } host;
  macos::SetHostViewController(&host);
  TRInstallerPane pane;
  // On the announcement of the first answer, it asks and answers again.
  class Meddler : public Recorder {
   public:
    void observeValueForKeyPath(const std::string& key, NSObject* object, bool prior,
                                void* context) override {
      Recorder::observeValueForKeyPath(key, object, prior, context);
      // Acts on the prior notice, when the first answer has arrived but its change is not yet
      // complete. The flag is set before the calls below, so an announcement they caused could not
      // start the meddling again.
      if (!prior || meddled) return;
      meddled = true;
      // The repeated question and answer run inside the announcement on the same thread, which
      // gives the same interleaving in every run without a second thread.
      HostViewDistributionPath::packagePath(pane);
      answer("/second.pkg");
    }
    TRInstallerPane* pane = nullptr;
    std::function<void(const std::string&)> answer;
    bool meddled = false;
  } r;
  r.pane = &pane;
  pane.addObserver(&r, "packagePath", NSKeyValueObservingOptionPrior, nullptr);
  // Held only keeps the completion, so the query returns "" and the question stays open until the
  // test answers it.
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "");
  ASSERT_EQ(host.completions.size(), 1u);
  r.answer = host.completions[0];
  // The call is made on a copy. If a second question were put during it, push_back could move the
  // vector's elements while one of them was running.
  auto first = host.completions[0];
  first("/first.pkg");
  EXPECT_EQ(host.completions.size(), 1u);
  EXPECT_EQ(r.seen, std::vector<std::string>({"will:packagePath=", "did:packagePath=/first.pkg"}));
  EXPECT_EQ(HostViewDistributionPath::cachedPackagePath(), "/first.pkg");
  pane.removeObserver(&r);
}

TEST_F(PaneTest, WithoutAHostViewControllerNothingIsAskedAndTheErrorIsLogged) {
  macos::SetSimulatedOSVersion(10, 15, 1);
  TRInstallerPane pane;
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "");
  auto lines = macos::AppLogMessages();
  // The line is searched for among all the messages, so other lines in the log do not matter here;
  // the mute case below demands an empty log.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: hostViewController not found"), lines.end());

  // A controller that does not answer getDistributionPath: asked nothing, no line.
  macos::ClearAppLog();
  macos::DelayedPathHostViewController mute("/x.pkg", 0, false);
  macos::SetHostViewController(&mute);
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "");
  EXPECT_EQ(mute.requests(), 0);
  EXPECT_TRUE(macos::AppLogMessages().empty());
}

TEST_F(PaneTest, BeforeTenFifteenThePathIsTheWindowsFileEachTime) {
  macos::SetSimulatedOSVersion(10, 14, 6);
  // A willing host is set although it must not be asked: the system version decides where the path
  // comes from, not the presence of a controller.
  macos::DelayedPathHostViewController host("/host.pkg", 0);
  macos::SetHostViewController(&host);
  TRInstallerPane pane;
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "") << "not in a window yet";
  NSWindow window;
  // The pane finds its window through its content view, so the query has a file to report only
  // once the view is placed in one.
  window.setContentView(pane.contentView());
  window.setRepresentedFilename("/a/One.pkg");
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "/a/One.pkg");
  window.setRepresentedFilename("/a/Two.pkg");
  EXPECT_EQ(HostViewDistributionPath::packagePath(&pane), "/a/Two.pkg");
  EXPECT_EQ(host.requests(), 0);
  // The window's file is not stored, which is why the change from One.pkg to Two.pkg shows at the
  // very next query.
  EXPECT_EQ(HostViewDistributionPath::cachedPackagePath(), "");
}

// A pane with a table of two display states.
class TablePane : public TRInstallerPane {
 public:
  std::vector<std::string> shown;

 protected:
  void applyDisplayState(uint64_t state) override {
    // Applied between the announcements: the stored value is still the old one.
    shown.push_back(std::to_string(displayState()) + "->" + std::to_string(state));
  }
};

TEST_F(PaneTest, DisplayStateRule) {
  TablePane pane;
  Recorder r;
  pane.addObserver(&r, "displayState", NSKeyValueObservingOptionPrior, nullptr);
  pane.setDisplayState(0);  // equal to the stored value: nothing
  pane.setDisplayState(2);
  pane.setDisplayState(2);
  pane.setDisplayState(7);
  // Four calls leave two entries: the first 0 and the repeated 2 equal the stored value, so
  // neither reaches applyDisplayState nor the observers.
  EXPECT_EQ(pane.shown, std::vector<std::string>({"0->2", "2->7"}));
  EXPECT_EQ(r.seen, std::vector<std::string>({"will:displayState=0", "did:displayState=2",
                                              "will:displayState=2", "did:displayState=7"}));
  EXPECT_EQ(pane.displayState(), 7u);
  pane.removeObserver(&r);
}

TEST_F(PaneTest, FlagsEntryAndCurrentPane) {
  // Three ways to make a pane are compared: construction alone, init(), which marks it as the
  // first pane, and initWithPlugin(), which gives it the plug-in object without that mark.
  TRInstallerPane from_file;
  EXPECT_FALSE(from_file.isFirstPane());
  EXPECT_FALSE(from_file.isLoaded());
  EXPECT_EQ(from_file.plugin(), nullptr);
  EXPECT_EQ(from_file.displayState(), 0u);

  TRInstallerPane first;
  first.init();
  EXPECT_TRUE(first.isFirstPane());
  auto plugin = std::make_shared<TRPlugin>();
  TRInstallerPane second;
  second.initWithPlugin(plugin);
  EXPECT_FALSE(second.isFirstPane());
  EXPECT_FALSE(second.isSimulationActive());

  first.willEnterPane(InstallerDirectionForward);  // no plug-in object: nothing
  second.willEnterPane(InstallerDirectionForward);
  // Entering makes the pane current before didEnterPane is called; the plug-in object records the
  // pane's address.
  EXPECT_EQ(plugin->currentPane(), &second);

  NSWindow window;
  window.setContentView(second.contentView());
  second.didEnterPane(InstallerDirectionForward);
  EXPECT_TRUE(second.isLoaded());
  EXPECT_EQ(second.window(), &window);
}

TEST_F(PaneTest, TerminateEndsTheInstallerApplicationsFromTenFifteenThenClosesTheWindow) {
  class Ends : public macos::UiHost {
   public:
    void applicationTerminated(NSRunningApplication* a) override {
      events.push_back("forced " + std::to_string(a->processIdentifier()));
    }
    void windowChanged(NSWindow*, const char* property) override { events.push_back(property); }
    std::vector<std::string> events;
  };
  struct Case {
    int major, minor;
    int installers;  // running Installer applications
    std::vector<std::string> events;
    std::vector<std::string> log;
  };
  const std::string none = "ERROR: No Installer application running\n";
  const std::string several = "WARNING: several instances of Installer application running\n";
  // On 10.14 a listed Installer is left alone. From 10.15 each listed one is forced to end before
  // the window closes; none gives an error line and two give a warning, yet the window closes and
  // the exit line comes last in every case.
  for (const Case& c :
       {Case{10, 14, 1, {"visible"}, {"Installation exited"}},
        Case{10, 15, 0, {"visible"}, {none, "Installation exited"}},
        Case{12, 0, 1, {"forced 200", "visible"}, {"Installation exited"}},
        Case{14, 5, 2, {"forced 200", "forced 201", "visible"}, {several, "Installation exited"}}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " with " +
                 std::to_string(c.installers));
    macos::SetSimulatedOSVersion(c.major, c.minor, 0);
    std::vector<std::shared_ptr<NSRunningApplication>> apps;
    // Process ids count up from 200, so two installers are 200 and 201, as the expected events
    // name them.
    for (int i = 0; i < c.installers; ++i)
      apps.push_back(std::make_shared<NSRunningApplication>("com.apple.installer", 200 + i));
    macos::SetRunningApplications(apps);
    NSWindow window("Installer");
    window.orderFront();
    NSApplication::sharedApplication()->setMainWindow(&window);
    Ends ui;
    // Set only after orderFront, so showing the window is not recorded and the single "visible"
    // event is its closing.
    macos::SetUiHost(&ui);
    macos::ClearAppLog();
    terminate();
    macos::SetUiHost(nullptr);
    EXPECT_EQ(ui.events, c.events);
    EXPECT_EQ(macos::AppLogMessages(), c.log);
    EXPECT_FALSE(window.isVisible());
    // The host's Installer ends itself; terminate() only returns.
    EXPECT_FALSE(macos::MainLoopStopped());
  }
  macos::SetRunningApplications({});
  // Without a main window: the log line, nothing else.
  NSApplication::sharedApplication()->setMainWindow(nullptr);
  macos::SetSimulatedOSVersion(10, 14, 0);
  macos::ClearAppLog();
  terminate();
  EXPECT_EQ(macos::AppLogMessages(), std::vector<std::string>({"Installation exited"}));
}

TEST_F(PaneTest, TerminateInstallerEndsTheListedInstallersOnly) {
  auto first = std::make_shared<NSRunningApplication>("com.apple.installer", 101);
  // A foreign application stands between the two installers, so ending by position or ending the
  // whole list would show in the recorded ids.
  auto other = std::make_shared<NSRunningApplication>("com.example.editor", 102);
  auto second = std::make_shared<NSRunningApplication>("com.apple.installer", 103);
  macos::SetRunningApplications({first, other, second});
  class Ends : public macos::UiHost {
   public:
    void applicationTerminated(NSRunningApplication* a) override { pids.push_back(a->processIdentifier()); }
    std::vector<int> pids;
  } ui;
  macos::SetUiHost(&ui);
  terminateInstaller();
  EXPECT_EQ(ui.pids, std::vector<int>({101, 103}));
  EXPECT_FALSE(other->isTerminated());
  // The whole log is compared: the exit line seen in the previous test belongs to terminate() and
  // is not written here.
  EXPECT_EQ(macos::AppLogMessages(),
            std::vector<std::string>({"WARNING: several instances of Installer application running\n"}));
  // None left running: the error line, nothing ended.
  macos::ClearAppLog();
  // The test has not changed the list since. The two ended installers no longer count and the
  // editor never did, so the second call finds none.
  terminateInstaller();
  EXPECT_EQ(macos::AppLogMessages(), std::vector<std::string>({"ERROR: No Installer application running\n"}));
  EXPECT_EQ(ui.pids.size(), 2u);
  macos::SetUiHost(nullptr);
  macos::SetRunningApplications({});
}

}  // namespace
