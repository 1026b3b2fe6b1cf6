// Foundation objects of the stand-in: locale identifiers, bundles, their
// localizations and localized strings, the main bundle, removal that never
// follows a link, unique strings and the application log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "macos/CoreFoundation.h"
#include "macos/NSBundle.h"
#include "macos/NSFileManager.h"
#include "macos/NSLocale.h"
#include "macos/NSLog.h"
#include "macos/NSProcessInfo.h"
#include "testsupport/testsupport.h"

namespace {

// Drives locale parsing, bundle lookup, file removal, process information and logging through
// their public calls and compares the results with literal expectations. The bundle and file tests
// build real folders in a FixtureDir and then point the classes at them. Preferred languages, the
// main bundle path, the simulated system and the application log are shared by the whole process,
// so a test sets or clears them before it looks, and the bundle fixture resets the languages
// afterwards.
TEST(NSLocaleTest, IdentifierParts) {
  struct Case {
    const char* id;
    const char* language;
    const char* script;
    const char* region;
  } cases[] = {
      {"de-CH", "de", "", "CH"},
      {"zh-Hant", "zh", "Hant", ""},
      {"zh-hant-tw", "zh", "Hant", "TW"},
      {"es-419", "es", "", "419"},
      {"sr-Latn-RS", "sr", "Latn", "RS"},
      {"pt_BR", "pt", "", "BR"},
      {"gd", "gd", "", ""},
      {"en_US.UTF-8", "en", "", "US"},
      {"", "", "", ""},
      {"x", "", "", ""},
      {"1234-AB", "", "", ""},
  };
  // The identifier comes back exactly as given, even when no part can be read from it. The parts
  // are brought to their usual case: "zh-hant-tw" stays as it is, but yields "Hant" and "TW".
  for (const Case& c : cases) {
    NSLocale l(c.id);
    EXPECT_EQ(l.localeIdentifier(), c.id);
    EXPECT_EQ(l.languageCode(), c.language) << c.id;
    EXPECT_EQ(l.scriptCode(), c.script) << c.id;
    EXPECT_EQ(l.countryCode(), c.region) << c.id;
  }
}

class BundleTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a language list set by one test does not reach
  // the next.
  void TearDown() override { macos::ResetPreferredLanguages(); }
  // A bundle folder with language folders and, when given, a declared list.
  std::string MakeBundle(const testsupport::FixtureDir& dir, const std::vector<std::string>& folders,
                         const char* declared) {
    std::string root = dir.file("Sample.bundle");
    testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(root + "/Contents/Resources"));
    for (const std::string& f : folders)
      testsupport::RunOrFail("mkdir -p " +
                             testsupport::ShellQuote(root + "/Contents/Resources/" + f + ".lproj"));
    // A null list leaves the bundle without an Info.plist, so its localizations can come only from
    // the folders. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    if (declared) {
      EXPECT_TRUE(testsupport::WriteFile(root + "/Contents/Info.plist", declared));
    }
    return root;
  }
};

TEST_F(BundleTest, PreferredLocalizationServesTheUserAndFallsBackToEnglish) {
  testsupport::FixtureDir dir("bundle_lproj");
  std::string root = MakeBundle(dir, {"de", "en", "zh_TW"}, nullptr);
  NSBundle* b = NSBundle::bundleWithPath(root);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->resourcePath(), root + "/Contents/Resources");
  // Names keep the folders' own spelling, underscore included, without the ".lproj" ending.
  EXPECT_EQ(b->localizations(), std::vector<std::string>({"de", "en", "zh_TW"}));
  struct Case {
    std::vector<std::string> preferred;
    std::vector<std::string> expected;
  } cases[] = {
      {{"de-CH"}, {"de"}}, {{"zh-TW"}, {"zh_TW"}}, {{"gd", "de"}, {"de"}}, {{"gd"}, {"en"}}, {{}, {"en"}},
  };
  // "de-CH" has no folder and is served by "de"; "zh-TW" finds "zh_TW" across the different
  // separator and is answered in the folder's spelling; "gd" is passed over for the next choice,
  // "de". With no match, or no preference, "en" is the answer. One bundle object serves the whole
  // loop, so it must follow each new setting.
  for (const Case& c : cases) {
    macos::SetPreferredLanguages(c.preferred);
    EXPECT_EQ(b->preferredLocalizations(), c.expected) << (c.preferred.empty() ? "" : c.preferred[0]);
  }
}

TEST_F(BundleTest, DeclaredLocalizationsComeBeforeTheFolders) {
  testsupport::FixtureDir dir("bundle_declared");
  // The de_CH folder exists but is not declared. Both checks below depend on that difference.
  std::string root = MakeBundle(dir, {"de", "en", "de_CH"},
                                "<plist><dict><key>CFBundleLocalizations</key>\n  <array>"
                                "<string>de</string><string>en</string></array></dict></plist>");
  NSBundle* b = NSBundle::bundleWithPath(root);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->localizations(), std::vector<std::string>({"de", "en"}));
  // If the folders counted, "de-CH" would match de_CH exactly; with the declared list it falls
  // back to "de".
  macos::SetPreferredLanguages({"de-CH"});
  EXPECT_EQ(b->preferredLocalizations(), std::vector<std::string>({"de"}));
}

TEST_F(BundleTest, CodeOutsideABundleBelongsToItsProgramsFolder) {
  // A static variable lies in the test program's own image, which gives an address that belongs to
  // the program and not to a bundle.
  static int marker;
  NSBundle* b = NSBundle::bundleForAddress(&marker);
  ASSERT_NE(b, nullptr);
  char exe[4096];
  // readlink does not end the text with a null byte, so the string below is built from the
  // returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, static_cast<size_t>(n));
  EXPECT_EQ(b->bundlePath(), path.substr(0, path.find_last_of('/')));
  // The same object is expected, not just an equal path.
  EXPECT_EQ(b, NSBundle::mainBundle());
  EXPECT_EQ(NSBundle::bundleForAddress(nullptr), nullptr);
}

TEST_F(BundleTest, LocalizedStringsComeFromTheChosenLanguagesTables) {
  testsupport::FixtureDir dir("bundle_strings");
  std::string root = MakeBundle(dir, {"de", "en"}, nullptr);
  const std::string res = root + "/Contents/Resources/";
  ASSERT_TRUE(testsupport::WriteFile(res + "de.lproj/Localizable.strings",
                                     "\"English\" = \"Englisch\";\n\"Same\" = \"Same\";\n"));
  ASSERT_TRUE(testsupport::WriteFile(res + "de.lproj/Menus.strings", "\"Quit\" = \"Beenden\";\n"));
  // The English table gives another text for the same key, so a lookup that strayed into it would
  // show "English (en)".
  ASSERT_TRUE(
      testsupport::WriteFile(res + "en.lproj/Localizable.strings", "\"English\" = \"English (en)\";\n"));
  // There is no folder for "de-AT", so the tables of "de" have to serve.
  macos::SetPreferredLanguages({"de-AT"});
  NSBundle* b = NSBundle::bundleWithPath(root);
  ASSERT_NE(b, nullptr);
  struct Case {
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  } cases[] = {
      {"English", "", "", "Englisch"},
      {"English", "fallback", "", "Englisch"},
      {"Same", "", "", "Same"},
      {"Quit", "", "Menus", "Beenden"},
      {"Quit", "", "", "Quit"},        // not in the default table: the key
      {"Missing", "", "", "Missing"},  // empty value: the key
      {"Missing", "Default", "", "Default"},
      {"English", "", "NoSuchTable", "English"},
      {"", "Default", "", "Default"},
      {"", "", "", ""},
  };
  // The table entry comes first, then the caller's value, then the key itself. A table is not
  // searched on behalf of another: "Quit" is found only when Menus is named, and "English" in
  // NoSuchTable does not fall back to the default table's "Englisch".
  for (const Case& c : cases)
    EXPECT_EQ(b->localizedStringForKey(c.key, c.value, c.table), c.expected)
        << c.key << " / " << c.value << " / " << c.table;
}

TEST_F(BundleTest, MainBundleIsTheFolderItIsSetToAndItsTablesServe) {
  testsupport::FixtureDir dir("main_bundle");
  // A program's folder: its own language folders, no Contents/Resources.
  testsupport::RunOrFail("mkdir -p " + testsupport::ShellQuote(dir.file("de.lproj")));
  ASSERT_TRUE(
      testsupport::WriteFile(dir.file("de.lproj/Localizable.strings"), "\"English\" = \"Englisch\";"));
  macos::SetPreferredLanguages({"de"});
  macos::SetMainBundlePath(dir.path());
  NSBundle* main = NSBundle::mainBundle();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->bundlePath(), dir.path());
  EXPECT_EQ(main->localizedStringForKey("English", "", ""), "Englisch");

  // An empty path restores the running program's folder, which has no tables.
  macos::SetMainBundlePath("");
  // Asked for again, because the earlier pointer stands for the folder that was set before.
  main = NSBundle::mainBundle();
  ASSERT_NE(main, nullptr);
  static int marker;
  EXPECT_EQ(main, NSBundle::bundleForAddress(&marker));
  EXPECT_EQ(main->localizedStringForKey("English", "", ""), "English");
}

TEST(NSFileManagerTest, RemovalNeverFollowsALink) {
  testsupport::FixtureDir dir("file_manager");
  std::string keep = dir.file("keep");
  std::string tree = dir.file("tree");
  testsupport::RunOrFail("mkdir -p " + keep + "/inner " + tree + "/sub && touch " + keep + "/inner/file " +
                         tree + "/sub/file && ln -s " + keep + " " + tree + "/sub/to_keep && ln -s " + keep +
                         " " + dir.file("link_to_keep"));
  NSFileManager* fm = NSFileManager::defaultManager();
  // A link named itself, with a trailing slash too: the link goes, the folder stays.
  EXPECT_TRUE(fm->removeItemAtPath(dir.file("link_to_keep") + "/"));
  struct stat st;
  // lstat looks at the name itself and not at its target, so failure here shows that the link is
  // gone.
  EXPECT_NE(lstat(dir.file("link_to_keep").c_str(), &st), 0);
  // The tree contains sub/to_keep, a link to the folder "keep". A recursive removal that went
  // through it would delete inner/file, which is checked below.
  EXPECT_TRUE(fm->removeItemAtPath(tree));
  EXPECT_FALSE(fm->fileExistsAtPath(tree));
  bool is_dir = false;
  EXPECT_TRUE(fm->fileExistsAtPath(keep + "/inner", &is_dir));
  EXPECT_TRUE(is_dir);
  EXPECT_TRUE(fm->fileExistsAtPath(keep + "/inner/file"));

  std::string error;
  // A missing item is a failure with a message, not a silent success.
  EXPECT_FALSE(fm->removeItemAtPath(dir.file("missing"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fm->removeItemAtPath(""));
}

TEST(NSProcessInfoTest, UniqueStringsAndTheSimulatedVersion) {
  NSProcessInfo* info = NSProcessInfo::processInfo();
  std::set<std::string> seen;
  // insert reports false for a string already in the set, so a single repeat among the 1000 fails
  // the test.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(info->globallyUniqueString()).second);
  EXPECT_NE(seen.begin()->find("-" + std::to_string(getpid())), std::string::npos);

  // Versions are compared from the major number down: 10.15.2 reaches 10.15.0 but not 10.15.3, and
  // it stays below 11.0.0 although its minor number is the greater one.
  macos::SetSimulatedOSVersion(10, 15, 2);
  EXPECT_TRUE(info->isOperatingSystemAtLeastVersion({10, 15, 0}));
  EXPECT_FALSE(info->isOperatingSystemAtLeastVersion({10, 15, 3}));
  EXPECT_FALSE(info->isOperatingSystemAtLeastVersion({11, 0, 0}));
  macos::SetSimulatedOSVersion(10, 9, 0);
  EXPECT_FALSE(info->respondsToOperatingSystemVersion());
  // A default-made system replaces the simulated 10.9.0, which would otherwise stay in force for
  // later tests.
  macos::SetSimulatedSystem(macos::SimulatedSystem());
  EXPECT_EQ(info->processIdentifier(), getpid());
  EXPECT_FALSE(info->arguments().empty());
}

TEST(NSLogTest, MessagesAreKeptAsFormatted) {
  // Emptied first, since the comparison below expects exactly the two messages of this test.
  macos::ClearAppLog();
  testing::internal::CaptureStderr();
  NSLog("ERROR: '%s' not found%s", "/x/", "\n");
  NSLog("Installation exited");
  std::string err = testing::internal::GetCapturedStderr();
  // The kept messages have no prefix and no added line end; the first has one because its argument
  // supplied it.
  EXPECT_EQ(macos::AppLogMessages(),
            std::vector<std::string>({"ERROR: '/x/' not found\n", "Installation exited"}));
  // One line each on standard error, a line end added only where missing.
  EXPECT_NE(err.find("] ERROR: '/x/' not found\n"), std::string::npos) << err;
  EXPECT_NE(err.find("] Installation exited\n"), std::string::npos) << err;
  // Two line ends in all show that the one already in the first message was not doubled.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

}  // namespace
