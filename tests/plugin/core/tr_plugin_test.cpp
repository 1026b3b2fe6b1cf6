// The plug-in object's creation (locale, package and bundle folders, version
// check, string-table folder), its error states and the locale's names.
// ctest-property: LABELS tsan
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "macos/CoreFoundation.h"
#include "macos/NSLog.h"
#include "macos/system_version.h"
#include "plugin/core/tr_plugin.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/core/tr_installer_pane.h"
#include "testsupport/testsupport.h"

namespace {

// Follows the creation of a TRPlugin: initPluginWithName gets the package path, splits it, checks
// the bundle's folders and the system version, and starts the platform layer that chooses the
// string-table folder. A step that fails leaves its own error state, and the string-table folder
// stays empty. The tests build real bundle folders on disk and hand them over through
// FixturePlugin. The path comes from a host controller from 10.15 on and from the key window's
// file before that. The name below must match the bundle folder's name, or creation fails.
constexpr const char* kName = "VornLiveInstaller_flat";

// Chinese is chosen by script: zh-Hant gives zh-tw, while zh-HK, with a region but no script,
// falls back to en-us. Some regions are replaced, as de-CH by de-de and es-419 by es-cl; an
// unlisted language such as gd and the empty identifier also give en-us.
TEST(TRLocaleTest, RfcLanguageNames) {
  struct Case {
    const char* id;
    const char* rfc;
  } cases[] = {
      {"zh-Hant", "zh-tw"}, {"zh-Hans-CN", "zh-cn"}, {"zh-HK", "en-us"}, {"pt-BR", "pt-br"},
      {"sr-Latn", "sr-rs"}, {"es-419", "es-cl"},     {"fr-CA", "fr-ca"}, {"gd", "en-us"},
      {"de-CH", "de-de"},   {"", "en-us"},
  };
  for (const Case& c : cases) EXPECT_EQ(TRLocale(c.id).rfcLanguageName(), c.rfc) << c.id;
  TRLocale l("sr-Latn-RS");
  EXPECT_EQ(l.languageCode(), "sr");
  EXPECT_EQ(l.scriptCode(), "Latn");
  EXPECT_EQ(l.localeIdentifier(), "sr-Latn-RS");
  // Declares that rfcLanguageName depends on locale, so its observers are told when locale
  // changes.
  EXPECT_EQ(l.keyPathsForValuesAffectingValueForKey("rfcLanguageName"), std::vector<std::string>({"locale"}));
}

// A plug-in whose bundle is a folder the test made.
class FixturePlugin : public TRPlugin {
 public:
  explicit FixturePlugin(std::string bundle) : m_bundle(std::move(bundle)) {}

 protected:
  // This override is what leads the creation to the test's folder; the rest of TRPlugin runs
  // unchanged.
  NSBundle* pluginBundle() const override { return NSBundle::bundleWithPath(m_bundle); }

 private:
  std::string m_bundle;
};

class RecordingUi : public macos::UiHost {
 public:
  // Only the pointer is kept, without ownership, so a test may use it only while the alert exists.
  void alertShown(NSAlert* alert) override { alerts.push_back(alert); }
  std::vector<NSAlert*> alerts;
};

class TRPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    macos::ResetMainLoop();
    macos::SetUiHost(&ui);
    macos::ClearAppLog();
    macos::SetPreferredLanguages({"de-CH"});
    HostViewDistributionPath::resetPackagePathForTesting();
  }
  void TearDown() override {
    // The recorder and the controller are members of the fixture, destroyed after TearDown, so the
    // process-wide pointers to them are cleared first.
    macos::SetUiHost(nullptr);
    macos::SetHostViewController(nullptr);
    macos::SetSimulatedSystem(macos::SimulatedSystem());
    macos::ResetPreferredLanguages();
    NSApplication::sharedApplication()->setKeyWindow(nullptr);
    NSApplication::sharedApplication()->setMainWindow(nullptr);
    HostViewDistributionPath::resetPackagePathForTesting();
    macos::ResetMainLoop();
  }

  // <dir>/Plugins/<bundle_name>.bundle with language folders; its
  // Info.plist declares de and en.
  std::string MakeBundle(const testsupport::FixtureDir& dir, const std::string& bundle_name,
                         const std::vector<std::string>& lproj) {
    // The name may hold a slash: "Gone/VornLiveInstaller_flat" becomes
    // Plugins/Gone/VornLiveInstaller_flat.bundle. Several bundles in one fixture can thus end in
    // the same required name.
    std::string root = dir.file("Plugins/" + bundle_name + ".bundle");
    // With an empty language list the command still makes Contents/Resources and its parents,
    // which the Info.plist below needs.
    std::string cmd = "mkdir -p " + testsupport::ShellQuote(root + "/Contents/Resources");
    for (const std::string& l : lproj)
      cmd += " " + testsupport::ShellQuote(root + "/Contents/Resources/" + l + ".lproj");
    testsupport::RunOrFail(cmd);
    // The plist declares de and en whatever folders were made. Folders such as de_CH and fr_FR are
    // therefore unknown to the bundle's own choice, which is the case the string-table rule is
    // for.
    EXPECT_TRUE(
        testsupport::WriteFile(root + "/Contents/Info.plist",
                               "<plist><dict><key>CFBundleLocalizations</key><array><string>de</string>"
                               "<string>en</string></array></dict></plist>"));
    return root;
  }

  // The host's answer for 10.15 and later, received before the creation as
  // the intro pane does.
  void AnswerPath(InstallerPane* pane, const std::string& path) {
    // The fixture keeps ownership, since the simulated host receives only a raw pointer and uses
    // it after this method has returned.
    controller = std::make_unique<macos::DelayedPathHostViewController>(path, 0);
    macos::SetHostViewController(controller.get());
    // The result is dropped: the call is made to put the question, and the loop below waits for
    // the stored answer.
    HostViewDistributionPath::packagePath(pane);
    // Ends as soon as a path is stored, or after 100 turns. A missing path is not reported here;
    // it shows in the caller's checks of the error state.
    for (int i = 0; i < 100 && HostViewDistributionPath::cachedPackagePath().empty(); ++i)
      macos::RunMainLoopOnce(10 * NSEC_PER_MSEC);
  }

  bool AppLogHas(const std::string& text) {
    auto lines = macos::AppLogMessages();
    // Compares whole messages, so an expected line must include its final newline if the logged
    // one has it.
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  RecordingUi ui;
  std::unique_ptr<macos::DelayedPathHostViewController> controller;
};

TEST_F(TRPluginTest, CreationSplitsThePackagePathAndChoosesTheLanguageFolder) {
  testsupport::FixtureDir dir("plugin_create");
  std::string bundle = MakeBundle(dir, kName, {"de", "en", "de_CH"});
  TRInstallerPane pane;
  AnswerPath(&pane, "/Setup.pkg");
  FixturePlugin plugin(bundle);
  EXPECT_EQ(plugin.errorState(), TRErrorInitial);
  EXPECT_EQ(plugin.initPluginWithName(kName, &pane), &plugin);
  EXPECT_EQ(plugin.errorState(), TRErrorNone);
  EXPECT_FALSE(plugin.hasError());
  // The only slash of "/Setup.pkg" is its first character, so the folder before it is the empty
  // string and not "/".
  EXPECT_EQ(plugin.pkgSourceFolder(), "");
  EXPECT_EQ(plugin.pkgSourceName(), "Setup.pkg");
  EXPECT_EQ(plugin.pluginSourceFolder(), dir.path() + "/Plugins");
  EXPECT_EQ(plugin.pluginName(), kName);
  EXPECT_EQ(plugin.firstPane(), &pane);
  ASSERT_NE(plugin.locale(), nullptr);
  EXPECT_EQ(plugin.locale()->localeIdentifier(), "de-CH");
  // The bundle prefers de, so de_CH is not among its preferred ones: its folder serves.
  EXPECT_EQ(plugin.stringTableFolder(), bundle + "/Contents/Resources/de_CH.lproj");
  EXPECT_TRUE(ui.alerts.empty());

  // A second creation does not start the platform layer again.
  macos::SetPreferredLanguages({"en"});
  // With en preferred, which the bundle declares itself, a fresh start would give the plain
  // Resources folder. The unchanged de_CH folder shows that the first start's choice is kept.
  plugin.initPluginWithName(kName, &pane);
  EXPECT_EQ(plugin.stringTableFolder(), bundle + "/Contents/Resources/de_CH.lproj");
}

TEST_F(TRPluginTest, StringTableFolderRule) {
  testsupport::FixtureDir dir("plugin_lproj");
  std::string with_ch = MakeBundle(dir, kName, {"de", "en", "de_CH", "fr_FR"});
  // A folder named after the locale serves only when the bundle would not choose it itself: fr-FR
  // finds fr_FR.lproj, de is declared by the bundle and it-IT has no folder, so the last two give
  // plain Resources. An empty language list is no error either.
  struct Case {
    std::vector<std::string> languages;
    std::string folder;  // below Contents/Resources
    bool has_locale;
  } cases[] = {
      {{"de-CH"}, "/de_CH.lproj", true},
      {{"de"}, "", true},     // the bundle prefers it itself
      {{"it-IT"}, "", true},  // no such folder
      {{"fr-FR"}, "/fr_FR.lproj", true},
      {{}, "", false},  // no preferred language: no locale
  };
  for (const Case& c : cases) {
    macos::SetPreferredLanguages(c.languages);
    TRInstallerPane pane;
    // Forgets the previous pass's answer, so the new controller is really asked and its answer
    // awaited.
    HostViewDistributionPath::resetPackagePathForTesting();
    AnswerPath(&pane, "/Volumes/x/Setup.pkg");
    FixturePlugin plugin(with_ch);
    plugin.initPluginWithName(kName, &pane);
    EXPECT_EQ(plugin.errorState(), TRErrorNone);
    EXPECT_EQ(plugin.stringTableFolder(), with_ch + "/Contents/Resources" + c.folder)
        << (c.languages.empty() ? "none" : c.languages[0]);
    EXPECT_EQ(plugin.locale() != nullptr, c.has_locale);
  }
}

TEST_F(TRPluginTest, FailedStepsLeaveTheirErrorStateAndAppLogLine) {
  testsupport::FixtureDir dir("plugin_errors");
  std::string good = MakeBundle(dir, kName, {"en"});
  std::string renamed = MakeBundle(dir, "Renamed", {"en"});
  std::string gone = MakeBundle(dir, "Gone/" + std::string(kName), {});
  std::string fifo = MakeBundle(dir, "Fifo/" + std::string(kName), {});
  // FixturePlugin asks for the same bundle paths again later, when their Resources folders are
  // already gone.
  NSBundle::bundleWithPath(gone);  // made while the folder exists
  NSBundle::bundleWithPath(fifo);
  testsupport::RunOrFail("rm -r " + testsupport::ShellQuote(gone + "/Contents/Resources"));
  // Puts a named pipe where the folder was. The path can then be examined, unlike in the "gone"
  // case, but it is of a kind the creation refuses.
  testsupport::RunOrFail("rm -r " + testsupport::ShellQuote(fifo + "/Contents/Resources") + " && mkfifo " +
                         testsupport::ShellQuote(fifo + "/Contents/Resources"));
  // Each row fails one step further on. "/Volumes/x/" has nothing after its last slash and
  // "Setup.pkg" has no slash at all, and both count as a failed split; the last three have a good
  // path and fail on the bundle.
  struct Case {
    const char* path;
    std::string bundle;
    uint64_t state;
    std::string line;  // the application-log line, "" for none
  } cases[] = {
      {"", good, TRErrorNoPackagePath, "ERROR: the Installer gave no package path!\n"},
      {"/Volumes/x/", good, TRErrorPackagePathSplit,
       "ERROR: '/' not found in origin path '/Volumes/x/' or it is the last char in the path!\n"},
      {"Setup.pkg", good, TRErrorPackagePathSplit,
       "ERROR: '/' not found in origin path 'Setup.pkg' or it is the last char in the path!\n"},
      {"/a/Setup.pkg", renamed, TRErrorBundleName,
       "ERROR: '/VornLiveInstaller_flat.bundle/Contents/Resources' not found in resource path '" + renamed +
           "/Contents/Resources'!\n"},
      {"/a/Setup.pkg", gone, TRErrorResourcePathStat,
       "ERROR: stat failed! err='No such file or directory'\n"},
      {"/a/Setup.pkg", fifo, TRErrorResourcePathKind,
       "ERROR: unknown bundle resource path: '" + fifo + "/Contents/Resources'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    macos::ClearAppLog();
    // Before 10.15 the path is the key window's file.
    macos::SetSimulatedOSVersion(10, 14, 6);
    NSWindow window;
    window.setRepresentedFilename(c.path);
    NSApplication::sharedApplication()->setKeyWindow(&window);
    FixturePlugin plugin(c.bundle);
    // There is no pane to lead to a window, so the path comes from the key window set above.
    plugin.initPluginWithName(kName, nullptr);
    EXPECT_EQ(plugin.errorState(), c.state);
    EXPECT_TRUE(plugin.hasError());
    if (!c.line.empty()) {
      EXPECT_TRUE(AppLogHas(c.line));
    }
    EXPECT_EQ(plugin.stringTableFolder(), "") << "the platform layer started after a failed step";
    // The window dies at the end of this pass, so the application must not keep pointing to it.
    NSApplication::sharedApplication()->setKeyWindow(nullptr);
  }
}

TEST_F(TRPluginTest, OldSystemGetsTheSheetWithDefaultTextsAndItsButtonEndsTheInstaller) {
  testsupport::FixtureDir dir("plugin_old_os");
  std::string bundle = MakeBundle(dir, kName, {"en"});
  macos::SetSimulatedOSVersion(10, 8, 5);
  NSWindow window("Installer");
  window.orderFront();
  window.setRepresentedFilename("/Users/u/Downloads/Setup.pkg");
  // One window plays two parts: as key window its file is the package path, and as main window it
  // is what the ending of the Installer closes.
  NSApplication::sharedApplication()->setKeyWindow(&window);
  NSApplication::sharedApplication()->setMainWindow(&window);

  FixturePlugin plugin(bundle);
  plugin.initPluginWithName(kName, nullptr);
  EXPECT_EQ(plugin.errorState(), TRErrorOSTooOld);
  // The folder is set although the creation failed: the path was already split when the system was
  // found too old.
  EXPECT_EQ(plugin.pkgSourceFolder(), "/Users/u/Downloads");
  ASSERT_EQ(ui.alerts.size(), 1u);
  NSAlert* sheet = ui.alerts[0];
  EXPECT_EQ(sheet->messageText(), "This installer is intended for use with macOS versions: 10.9 - 11.0.");
  EXPECT_EQ(sheet->informativeText(), "");
  EXPECT_EQ(sheet->alertStyle(), NSAlertStyleCritical);
  EXPECT_EQ(sheet->buttons(), std::vector<std::string>({"Finish"}));
  EXPECT_EQ(sheet->sheetWindow(), &window);

  // The button ends the Installer: before 10.15 by closing its window.
  sheet->respond(NSAlertFirstButtonReturn);
  // The button's effect is checked after one turn of the main loop, so work it queued there has
  // had its chance to run.
  macos::RunMainLoopOnce(0);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(AppLogHas("Installation exited"));

  // 12.0: no sheet.
  ui.alerts.clear();
  // The check turns away systems that are too old; 12.0 lies above the range named in the sheet's
  // text and still passes.
  macos::SetSimulatedOSVersion(12, 0, 0);
  HostViewDistributionPath::resetPackagePathForTesting();
  TRInstallerPane pane;
  AnswerPath(&pane, "/a/Setup.pkg");
  FixturePlugin newer(bundle);
  newer.initPluginWithName(kName, &pane);
  EXPECT_EQ(newer.errorState(), TRErrorNone);
  EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(TRPluginTest, HasErrorIsAnnouncedWithTheErrorState) {
  class Recorder : public NSObject {
   public:
    void observeValueForKeyPath(const std::string& key, NSObject*, bool, void*) override {
      seen.push_back(key);
    }
    std::vector<std::string> seen;
  } r;
  TRPlugin plugin;
  // Only hasError is observed while the test sets only errorState, so each entry recorded comes
  // from the dependence of one key on the other.
  plugin.addObserver(&r, "hasError", 0, nullptr);
  plugin.setErrorState(TRErrorNone);
  // The initial state counts as an error, so a plug-in object that has not been created
  // successfully reports hasError as true.
  plugin.setErrorState(TRErrorInitial);
  EXPECT_EQ(r.seen, std::vector<std::string>({"hasError", "hasError"}));
  EXPECT_TRUE(plugin.hasError());
  plugin.removeObserver(&r);
}

}  // namespace
