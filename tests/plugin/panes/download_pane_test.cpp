// The download pane of the licence-agreement flow: its display states 1 to
// 5 with their texts, progress bar and buttons, the partial and final
// download hooks, the offline final text, the simulated entry, the initial
// screens of the screenshot mode and the next pane.
#include <gtest/gtest.h>

#include "macos/dispatch_queue.h"
#include "macos/system_version.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"

namespace {

// The three panes are built by hand and linked through the intro pane, with no section or host.
// Entering the intro pane's plug-in step is enough for the download pane to have a plug-in object
// too, so each test can start at the download pane.
class DownloadPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macos::ResetMainLoop();
    macos::SetSimulatedOSVersion(10, 14, 6);
    intro = std::make_shared<oSKAL_IntroPane>();
    error = std::make_shared<oSKAL_ErrorPane>();
    download = std::make_shared<oSKAL_DownloadPane>();
    // Both links have to be in place before willEnterPlugin, since the assertion after it expects
    // the download pane to hold the plug-in object although only the intro pane was entered.
    intro->pOskalDownPane = download;
    intro->pOskalErrPane = error;
    intro->willEnterPlugin();
    ASSERT_TRUE(download->vornPlugin());
    // Outside a bundle the creation reports an error; these runs do not care.
    download->vornPlugin()->setErrorState(TRErrorNone);
  }
  void TearDown() override {
    // The simulated version is process-wide, so it goes back to the default here and does not
    // reach the next test.
    macos::SetSimulatedSystem(macos::SimulatedSystem());
    macos::ResetMainLoop();
  }
  std::string Upper() const { return download->downUpperLabel->stringValue(); }
  std::string Status() const { return download->downStatusLabel->stringValue(); }
  std::shared_ptr<oSKAL_IntroPane> intro;
  std::shared_ptr<oSKAL_ErrorPane> error;
  std::shared_ptr<oSKAL_DownloadPane> download;
};

// The simulation flag is set before the entry, which then shows state 1 and goes no further: both
// buttons off and the bar running at 0 of 0 to 100. The antivirus flag decides which product the
// upper label names beside the agent.
TEST_F(DownloadPaneTest, SimulatedEntryStopsAfterStateOne) {
  download->vornPlugin()->setIsAntivirus(true);
  download->setIsSimulationActive(true);
  download->didEnterPane(InstallerDirectionForward);
  EXPECT_EQ(download->displayState(), 1u);
  EXPECT_FALSE(download->nextEnabled());
  EXPECT_FALSE(download->previousEnabled());
  EXPECT_FALSE(download->downProgressBar->isHidden());
  EXPECT_EQ(download->downProgressBar->doubleValue(), 0);
  EXPECT_EQ(download->downProgressBar->minValue(), 0);
  EXPECT_EQ(download->downProgressBar->maxValue(), 100);
  EXPECT_FALSE(download->downProgressBar->isIndeterminate());
  EXPECT_TRUE(download->downProgressBar->isAnimating());
  EXPECT_EQ(Upper(), "This installer will download the Tavrin Management Agent and Yorl Antivirus products.");
  EXPECT_EQ(Status(), "Connecting to server...");
  EXPECT_EQ(download->title(), "Download");
}

TEST_F(DownloadPaneTest, StatesThroughTheDownloads) {
  struct Row {
    bool antivirus;
    const char* partial;  // the status after the first package
  };
  for (const Row& r : {Row{false, "Downloading Tavrin Wib Security package..."},
                       Row{true, "Downloading Tavrin Yorl Antivirus package..."}}) {
    SCOPED_TRACE(r.antivirus);
    // Both rows use the same pane. The first leaves it in state 5 with the bar hidden, so the
    // second has to start over from 0.
    download->setDisplayState(0);
    download->vornPlugin()->setIsAntivirus(r.antivirus);
    download->setInitialDisplay();
    download->setDisplayState(2);
    EXPECT_EQ(Status(), "Downloading Tavrin Management Agent...");
    // The partial hook picks the state by product: 2 goes to 3 without antivirus and to 4 with it.
    // The bar stands at 30 either way.
    download->performPartialDownload();
    EXPECT_EQ(download->displayState(), r.antivirus ? 4u : 3u);
    EXPECT_EQ(Status(), r.partial);
    EXPECT_EQ(download->downProgressBar->doubleValue(), 30);
    EXPECT_FALSE(download->nextEnabled());
    // States 3 and 4 meet again here: both lead to 5, which hides the bar and enables only the
    // Continue button.
    download->performFinishDownload();
    EXPECT_EQ(download->displayState(), 5u);
    EXPECT_EQ(Upper(), "All packages have been downloaded, please continue with the installation.");
    EXPECT_EQ(Status(), "Click Continue to continue in the installation.");
    EXPECT_TRUE(download->nextEnabled());
    EXPECT_FALSE(download->previousEnabled());
    EXPECT_TRUE(download->downProgressBar->isHidden());
    EXPECT_FALSE(download->downProgressBar->isAnimating());
    // The error state is TRErrorNone, so the error pane is not chosen, and the fixture links no
    // other follower.
    EXPECT_EQ(download->nextPane(), nullptr);
  }
}

TEST_F(DownloadPaneTest, InitialScreensShowStateOneWithTheAnimationStopped) {
  // Screen 13 selects the antivirus product and 14 the other one. State 5 is set anew on each pass
  // because screen 13 leaves the bar visible; without it the hidden check for 14 would pass even
  // if nothing was done.
  for (uint64_t screen : {13u, 14u}) {
    SCOPED_TRACE(screen);
    download->setDisplayState(5);  // the bar hidden and still before
    EXPECT_TRUE(download->showScreenById(screen));
    EXPECT_EQ(download->displayState(), 1u);
    EXPECT_EQ(download->vornPlugin()->isAntivirus(), screen == 13);
    EXPECT_FALSE(download->downProgressBar->isHidden());
    EXPECT_FALSE(download->downProgressBar->isIndeterminate());
    EXPECT_FALSE(download->downProgressBar->isAnimating());
    EXPECT_EQ(download->downProgressBar->doubleValue(), 0);
  }
}

TEST_F(DownloadPaneTest, OfflineFinalTextAndTheErrorPane) {
  // A file name here changes both the text of state 5 and the pane's title, which is "Download" in
  // the simulated entry above.
  download->vornPlugin()->setOfflineDataFilename("offline.pkg");
  download->setDisplayState(5);
  EXPECT_EQ(Upper(),
            "The pre-downloaded components have been found for this installation. Continue with this "
            "installation to speed up the deployment process.\n\nLocation: 'offline.pkg'");
  EXPECT_EQ(download->title(), "Installation");
  // Back into the pane shows the final display; an error leads on to the error pane.
  download->didEnterPane(InstallerDirectionBackward);
  EXPECT_TRUE(download->nextEnabled());
  // Only the error state changes between the entry and this question, so nextPane decides when it
  // is asked and not when the pane is entered.
  download->vornPlugin()->setErrorState(TRErrorInitial);
  EXPECT_EQ(download->nextPane(), error.get());
}

}  // namespace
