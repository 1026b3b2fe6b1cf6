// The licence-agreement sheet of the intro pane: agreement texts read from
// RTF as an independent reader reads them, the language list with the
// Installer's name for English, saving as PDF with one overwrite question per
// existing file, printing the agent's agreement first with the sheet's
// margins, the sheet's answers, and the agreement downloads.
#include <gtest/gtest.h>

#include "macos/AppKitText.h"
#include "macos/CoreFoundation.h"
#include "macos/NSLog.h"
#include "macos/dispatch_queue.h"
#include "macos/system_version.h"
#include "plugin/panes/intro_pane.h"
#include "platform/l10n/getstring.h"
#include "plugin/tasks/tasks.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;

// Compared as a whole string, so it has to match the pane's text letter for letter.
const char* const kReadError = "ERROR: there was problem with reading of EULA";

// The host's part: it keeps the alerts for the test to answer.
class Host : public macos::UiHost {
 public:
  // Nothing is answered here. The call that raised the alert returns with the question still open,
  // and the test answers it later through respond.
  void alertShown(NSAlert* alert) override { alerts.push_back(alert); }
  std::vector<NSAlert*> alerts;
};

class EulaSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macos::ResetMainLoop();
    macos::ClearAppLog();
    macos::ClearPrintJobs();
    macos::SetSimulatedOSVersion(10, 14, 6);
    macos::SetUiHost(&host);
    intro = std::make_unique<oSKAL_IntroPane>();
    window.setContentView(intro->contentView());
    // The qualified call runs only the base class's entry. The intro pane's own didEnterPane would
    // start the installation run, which these tests do not want.
    intro->TRInstallerPane::didEnterPane(InstallerDirectionForward);
  }
  void TearDown() override {
    macos::SetUiHost(nullptr);
    // The window must let go of the pane's view here: intro is the last member declared and so is
    // destroyed before the window.
    window.setContentView(nullptr);
    macos::SetSimulatedSystem(macos::SimulatedSystem());
    // Clears a failure count that a test may have left unused, so that no later print job fails
    // because of it.
    macos::FailNextPrintJobs(0);
    macos::ResetMainLoop();
  }
  void Drain() {
    // Several turns, because a block that runs in one turn may queue another for the next.
    for (int i = 0; i < 10; ++i) macos::RunMainLoopOnce(1000 * 1000);
  }
  // Searches for a part of a message, among all those logged since SetUp cleared the log; an
  // earlier step of the same test can therefore satisfy a later check.
  bool Logged(const std::string& line) {
    for (const std::string& m : macos::AppLogMessages())
      if (m.find(line) != std::string::npos) return true;
    return false;
  }
  // The text as unrtf reads it: its header lines dropped, lines without
  // their trailing blanks, no blank lines at the ends.
  static std::string Normalized(const std::string& text) {
    // Each kept line gets its own line feed, so "a" and "a\n" both end up as "a\n": the second
    // gives "a\n\n" first and the last loop takes one off. Leading spaces go as well, since the
    // two readers may indent differently.
    std::string out;
    size_t start = 0;
    // The bound includes the size itself: after a final line feed start equals the size, substr
    // gives one empty line and the search for a further line feed ends the loop. Empty text passes
    // through once and comes out empty.
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
      size_t lead = line.find_first_not_of(' ');
      line = lead == std::string::npos ? std::string() : line.substr(lead);
      // The line is already trimmed, so an indented header is dropped too. An agreement line that
      // began with these marks would vanish from both sides of the comparison.
      if (line.compare(0, 3, "###") != 0 && line.compare(0, 5, "-----") != 0) out += line + "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    while (!out.empty() && out.front() == '\n') out.erase(0, 1);
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
  }

  testsupport::TempDir dir;
  Host host;
  NSWindow window{"Installer"};
  std::unique_ptr<oSKAL_IntroPane> intro;
};

TEST_F(EulaSheetTest, AgreementTextIsTheTextAnRtfReaderFinds) {
  // The sample mixes what must show with what must not. The font and colour tables and the \*
  // group stay out of the text, \'e9 becomes é, and the escaped brace and backslash come out as
  // single characters.
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1 Courier;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "\\f0\\fs24 END USER LICENCE AGREEMENT\\par\n"
      "\\b Read this carefully.\\b0  The software is licensed, not sold.\\par\n"
      "{\\*\\generator hidden text}Caf\\'e9 and {\\i italic} words\\par\n"
      "Last line with a brace \\{ and a backslash \\\\.\\par}";
  testsupport::WriteFile(dir.file("eula.rtf"), rtf);
  // unrtf writes its text in Latin-1.
  std::string expected = testsupport::RunOrFail("unrtf --text " + ShellQuote(dir.file("eula.rtf")) +
                                                " | iconv -f ISO-8859-1 -t UTF-8");
  intro->setEula(rtf, intro->eulaKORV);
  EXPECT_EQ(Normalized(intro->eulaKORV->string()), Normalized(expected));

  // Text that is no RTF, or RTF without text, shows the error text.
  for (const char* bad : {"", "plain text", "{\\rtf1{\\fonttbl{\\f0 Helvetica;}}}", "\xff\xfe{\\rtf"}) {
    SCOPED_TRACE(bad);
    // A new view for each input, so an error text left by the previous one cannot make the check
    // pass.
    NSTextView view("v");
    intro->setEula(bad, &view);
    EXPECT_EQ(view.string(), kReadError);
  }
}

// The existing files are plain text and not PDF, which makes it plain afterwards which of them was
// written again.
TEST_F(EulaSheetTest, SavingWritesBothPdfsAndAsksOncePerExistingFile) {
  intro->setEula("{\\rtf1 Agent licence terms\\par second line}", intro->eulaKORV);
  intro->setEula("{\\rtf1 Security product licence terms}", intro->eulaWIB6M);
  const std::string korv = dir.file("TAVRIN-KORV-EULA.pdf"), wib = dir.file("TAVRIN-WIB6M-EULA.pdf");

  // Neither exists: no question, both written.
  intro->saveToFolder(dir.path());
  // The files are read only after the main loop has had its turns, as saving may finish in a later
  // one.
  Drain();
  EXPECT_TRUE(host.alerts.empty());
  EXPECT_NE(testsupport::RunOrFail("pdftotext " + ShellQuote(korv) + " -").find("Agent licence terms"),
            std::string::npos);
  EXPECT_NE(
      testsupport::RunOrFail("pdftotext " + ShellQuote(wib) + " -").find("Security product licence terms"),
      std::string::npos);
  EXPECT_TRUE(Logged("Saving EULA to: '" + korv + "' ..."));

  // Both exist: two questions; No to the first keeps it, Yes to the second
  // writes it again.
  testsupport::WriteFile(korv, "old agent file");
  testsupport::WriteFile(wib, "old security file");
  intro->saveToFolder(dir.path());
  // One alert only, although both files exist: the second question waits for the answer to the
  // first.
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0]->messageText(), "File '" + korv + "' exists! Do you want to overwrite it?");
  EXPECT_EQ(host.alerts[0]->buttons(), (std::vector<std::string>{"Yes", "No"}));
  // The buttons are "Yes" and "No" in that order, so the second button's code means No and the
  // first one's, used below, means Yes.
  host.alerts[0]->respond(NSAlertSecondButtonReturn);
  Drain();
  ASSERT_EQ(host.alerts.size(), 2u);
  EXPECT_EQ(host.alerts[1]->messageText(), "File '" + wib + "' exists! Do you want to overwrite it?");
  host.alerts[1]->respond(NSAlertFirstButtonReturn);
  Drain();
  // The old text is still there, so the No reached the file it was asked about and did not stop
  // the saving of the other.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(korv), "old agent file");
  EXPECT_NE(
      testsupport::RunOrFail("pdftotext " + ShellQuote(wib) + " -").find("Security product licence terms"),
      std::string::npos);
}

TEST_F(EulaSheetTest, PrintingPrintsTheAgentFirstAndGoesOnAfterAFailure) {
  intro->setEula("{\\rtf1 agent}", intro->eulaKORV);
  intro->setEula("{\\rtf1 security}", intro->eulaWIB6M);
  // Just the first job fails, which is the agent's; the security agreement still has to be printed
  // after it.
  macos::FailNextPrintJobs(1);
  intro->PrintClicked();
  Drain();
  const auto& jobs = macos::PrintJobs();
  // The failed job is recorded as well, so two records show that both were tried, in this order.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].viewText, "agent");
  EXPECT_EQ(jobs[1].viewText, "security");
  EXPECT_TRUE(Logged("ERROR occured during printing KORV EULA"));
  EXPECT_FALSE(Logged("ERROR occured during printing WIB6M EULA"));
  for (const PrintJobRecord& job : jobs) {
    EXPECT_EQ(job.info.topMargin, 20);
    EXPECT_EQ(job.info.leftMargin, 15);
    EXPECT_EQ(job.info.rightMargin, 15);
    EXPECT_EQ(job.info.bottomMargin, 25);
    EXPECT_EQ(job.info.horizontalPagination, NSPrintingPaginationModeFit);
    EXPECT_FALSE(job.info.verticallyCentered);
    EXPECT_TRUE(job.disposition.empty());
  }
}

TEST_F(EulaSheetTest, AgreeMovesToStateFourAndDisagreeEndsTheInstaller) {
  intro->initEulaSheetLabels();
  EXPECT_EQ(intro->eulaAgreeBtn->title(), "Agree");
  EXPECT_EQ(intro->eulaExitBtn->title(), "Disagree");
  // A single entry here, where the German list in the next test has two.
  EXPECT_EQ(intro->eulaLangSelector->itemTitles(), (std::vector<std::string>{"English"}));

  intro->openEulaSheet(&window);
  EXPECT_EQ(window.attachedSheet(), intro->eulaPanel);
  intro->eulaAgreeBtn->performClick();
  // The sheet's answer is handled on the main loop, so the detached sheet and the new state are
  // looked at only after it has run.
  Drain();
  EXPECT_EQ(window.attachedSheet(), nullptr);
  EXPECT_EQ(intro->displayState(), 4u);
  EXPECT_TRUE(intro->isEulaAgreed);
  EXPECT_TRUE(Logged("EULAs were agreed"));

  // The same pane can open its sheet again after an agreement, which lets the second answer be
  // tried without a new fixture.
  intro->openEulaSheet(&window);
  intro->eulaExitBtn->performClick();
  Drain();
  EXPECT_TRUE(Logged("Warning: Skipping installation, user disagreed with product's EULAs"));
  EXPECT_TRUE(Logged("Installation exited"));
}

// The language list in German: the plug-in's own text for its language,
// then the Installer's (the main bundle's) name for English, which is the key
// itself when the Installer has no table for it.
TEST_F(EulaSheetTest, LanguageListAddsTheInstallersNameForEnglish) {
  const std::string plugin = dir.file("plugin"), installer = dir.file("installer");
  testsupport::RunOrFail("mkdir -p " + ShellQuote(plugin + "/de.lproj") + " " +
                         ShellQuote(installer + "/de.lproj") + " " + ShellQuote(dir.file("bare")));
  ASSERT_TRUE(
      testsupport::WriteFile(plugin + "/de.lproj/Localizable.strings", "\"IDUS_LANGUAGE\" = \"Deutsch\";"));
  ASSERT_TRUE(
      testsupport::WriteFile(installer + "/de.lproj/Localizable.strings", "\"English\" = \"Englisch\";"));
  // From here on process-wide settings change. The assertions that can leave the test early all
  // stand before this line, so the resets at the end are reached.
  macos::SetPreferredLanguages({"de-DE"});
  getstring_init(plugin.c_str(), nullptr, nullptr);
  struct Case {
    std::string main_bundle;
    std::vector<std::string> expected;
  } cases[] = {
      {installer, {"Deutsch", "Englisch"}},
      {dir.file("bare"), {"Deutsch", "English"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main_bundle);
    macos::SetMainBundlePath(c.main_bundle);
    // The list is built anew on each call: the second pass expects two titles, not the first
    // pass's two with two more behind them.
    intro->initEulaSheetLabels();
    EXPECT_EQ(intro->eulaLangSelector->itemTitles(), c.expected);
  }
  macos::SetMainBundlePath("");
  getstring_init("/nonexistent", nullptr, nullptr);
  macos::ResetPreferredLanguages();
}

// The agreement download of a product: canned bytes, or a failure.
class CannedEula : public RepoDownloadTask {
 public:
  using RepoDownloadTask::RepoDownloadTask;
  // Finishes within the call and reports no progress. The bytes go straight into the storage the
  // pane supplied, and a failure returns before anything is stored.
  bool start(std::unique_ptr<ProgressCallback>&&) override {
    if (!ok) return false;
    return storage->storeData(bytes.data(), bytes.size());
  }
  bool ok = true;
  std::string bytes;
};

class CannedFactory : public TaskFactory {
 public:
  std::shared_ptr<RepoDownloadTask> repoDownloadTask(std::shared_ptr<Repository::RepositoryAgent> agent,
                                                     std::shared_ptr<Repository::DownloaderStorage> storage,
                                                     const std::string& appPath,
                                                     const Repository::PackageInfo& package,
                                                     Repository::PackageInfoItem item) override {
    // Kept so the test can check that the agreement, and not the package itself, was asked for.
    items.push_back(item);
    auto t = std::make_shared<CannedEula>(std::move(agent), std::move(storage), appPath, package, item);
    // The path alone decides the outcome: "apps/failing" fails, and any other path yields an RTF
    // text naming it, such as "terms of apps/korv", so each view's text tells which product filled
    // it.
    t->ok = appPath != "apps/failing";
    t->bytes = "{\\rtf1 terms of " + appPath + "}";
    return t;
  }
  std::vector<Repository::PackageInfoItem> items;
};

TEST_F(EulaSheetTest, AgreementDownloadsFillTheProductsViews) {
  CannedFactory factory;
  // The factory is a local of this test, so the pointer has to be taken back before the test ends.
  SetTaskFactory(&factory);
  intro->willEnterPlugin();
  // The plug-in object exists only after willEnterPlugin. Its error state is cleared so that the
  // error checked at the end comes from the missing packages.
  intro->vornPlugin()->setErrorState(TRErrorNone);
  Repository::PackageInfo record;
  record.displayName = "Agent";
  record.version = "3.0";
  record.eula = "eula.rtf";
  struct Row {
    const char* id;
    const char* path;
    bool ok;
    NSTextView* view;
  };
  // The product id picks the view: the agent's id fills eulaKORV, the other id used here fills
  // eulaWIB6M. The failing row has no view to compare.
  for (const Row& r : {Row{Repository::productKorvId.c_str(), "apps/korv", true, intro->eulaKORV},
                       Row{"com.example.security", "apps/wib", true, intro->eulaWIB6M},
                       Row{"com.example.security", "apps/failing", false, nullptr}}) {
    SCOPED_TRACE(r.path);
    Repository::RepositoryProduct product("install", "collection", r.id, {"en-us"});
    product.setMetaPath(r.path);
    product.setMetaPackage(record);
    int calls = 0;
    // Starts as the opposite of what is expected, so a completion that never ran cannot pass for a
    // right result. For "apps/failing" it starts true and must become false.
    bool result = !r.ok;
    intro->getProductEula(&product, [&](bool ok) {
      ++calls;
      result = ok;
    });
    // Stops at the first completion and gives up after 200 turns, so a lost completion fails the
    // count below and does not hang the test.
    for (int i = 0; i < 200 && calls == 0; ++i) macos::RunMainLoopOnce(5 * 1000 * 1000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, r.ok);
    if (r.view) EXPECT_EQ(r.view->string(), std::string("terms of ") + r.path);
  }
  // Three products, three requests: the failing one was asked for once and not tried again.
  EXPECT_EQ(factory.items.size(), 3u);
  for (auto item : factory.items) EXPECT_EQ(item, Repository::PackageInfoItem::Eula);

  // Products without a chosen package lead to the error pane and no
  // completion runs.
  bool completed = false;
  intro->vornPlugin()->setCurrentPane(intro.get());
  // No product was chosen on the plug-in object, as the loop above passed its products directly.
  // The pane stops in state 2 with an error set.
  intro->getProductEulas([&] { completed = true; });
  Drain();
  EXPECT_EQ(intro->displayState(), 2u);
  EXPECT_TRUE(intro->vornPlugin()->hasError());
  EXPECT_FALSE(completed);
  SetTaskFactory(nullptr);
}

}  // namespace
