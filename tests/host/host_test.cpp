// The host program with the probe bundle, run as its user runs it: the
// transcript, JSON and terminal renderers, the package path from the window
// and from the host, the version sheet, a renamed bundle, locales, the
// watchdog, bad input and the exit statuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/options.h"
#include "host/renderer.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ShellQuote;

struct Result {
  int status;
  // Standard output and standard error are kept apart, since the tests check which stream a
  // message goes to.
  std::string out;
  std::string err;
};

class HostTest : public ::testing::Test {
 protected:
  // Runs the host on bundle with args; HOME is the fixture folder.
  Result RunHost(const testsupport::FixtureDir& dir, const std::string& args,
                 const std::string& bundle = PROBE_BUNDLE) {
    Result r;
    std::string err = dir.file("stderr.txt");
    // args goes to the shell as it stands, so callers quote their own values, while paths are
    // quoted here. The bundle comes last, after all options. A second run in the same folder
    // overwrites stderr.txt, which is why it is read back at once.
    r.status = testsupport::Run(std::string(MIVRA_HOST) + " --home " + ShellQuote(dir.path()) + " " + args +
                                    " " + ShellQuote(bundle) + " 2>" + ShellQuote(err),
                                &r.out);
    r.err = testsupport::ReadFileOrEmpty(err);
    return r;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count as well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static std::string Resources() { return std::string(PROBE_BUNDLE) + "/Contents/Resources"; }
};

TEST_F(HostTest, AutoRunReachesTheEndWithThePathFromTheHost) {
  testsupport::FixtureDir dir("auto_run");
  // The delay of 300 ms keeps the pane in its waiting state long enough to be shown before the
  // answer comes. The watchdog turns a hang into a failed status.
  Result r = RunHost(dir,
                     "--renderer transcript --auto --package /Users/u/Downloads/Setup.pkg --languages de-CH "
                     "--path-delay 300 --watchdog 20");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The host's answer arrives once, through the announcement, after the wait.
  EXPECT_LT(r.out.find("status: \"waiting for the package path\""),
            r.out.find("status: \"package path received\""));
  // Also catches a missing announcement, which the order check above lets through: find would
  // return npos, which is greater than the position of the first text.
  EXPECT_EQ(Count(r.out, "package path received"), 1u);
  // The greeting literal is split after \xBC because the e that follows is a hex digit and would
  // be read as part of the escape.
  for (const char* line :
       {"changed stringValue of text errorState: \"0\"", "text hasError: \"0\"",
        "text localeIdentifier: \"de-CH\"", "text rfcLanguageName: \"de-de\"",
        "text pkgSourceFolder: \"/Users/u/Downloads\"", "text pkgSourceName: \"Setup.pkg\"",
        "text greeting: \"Gr\xC3\xBC"
        "ezi\"",
        "auto presses [Continue]", "text isCurrentPane: \"yes\"", "exit 0: the section finished"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  // The bundle prefers de, the user de-CH: the de_CH folder's tables.
  EXPECT_TRUE(Has(r.out, "text stringTableFolder: \"" + Resources() + "/de_CH.lproj\"")) << r.out;
  // The pane registers a handler with atexit that writes this file into HOME, here the fixture
  // folder. Its presence shows that the process ran its exit handlers although the pane's
  // background task loops forever.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("probe-exit-handler")), "ran\n");
}

TEST_F(HostTest, JsonLinesAreValidJson) {
  testsupport::FixtureDir dir("json_run");
  // The package name contains double quotes, which the renderer must escape; the single quotes are
  // for the shell.
  Result r = RunHost(dir,
                     "--renderer json --auto --package '/a/Setup \"1\".pkg' --languages en-US --watchdog 20");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("out.jsonl"), r.out));
  // Python's json reads every line back and finds the pane's fields.
  std::string check = testsupport::RunOrFail(
      testsupport::Python() +
      " -c 'import json,sys\n"
      "events=[json.loads(l) for l in open(sys.argv[1])]\n"
      "texts={e[\"id\"]: e[\"text\"] for e in events if e[\"event\"]==\"view\"}\n"
      "print(events[-1][\"status\"], texts[\"pkgSourceName\"], texts[\"rfcLanguageName\"])' " +
      ShellQuote(dir.file("out.jsonl")));
  // The dictionary keeps the last text reported for an id, so these are the final values. The
  // first number is the status in the last event.
  EXPECT_EQ(check, "0 Setup \"1\".pkg en-us\n");
}

TEST_F(HostTest, OldSystemShowsTheSheetAndEndsTheInstallerInOrder) {
  testsupport::FixtureDir dir("old_os");
  // Before 10.15 the path comes from the window; the host is never asked.
  Result r = RunHost(dir,
                     "--renderer transcript --auto --os-version 10.8 --package /Users/u/Setup.pkg "
                     "--path-delay never --watchdog 20");
  // With the path answer set to never, a pane that waited for the host would end by the watchdog
  // with status 4. Status 3 therefore also shows that it did not wait.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(
      Has(r.out,
          "sheet (critical): \"This installer is intended for use with macOS versions: 10.9 - 11.0.\"\n"
          "  informative: \"\"\n  buttons: [Finish]"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "text errorState: \"2\"")) << r.out;
  // The pane fills in its fields before it tests for the too-old state, so the path is shown even
  // in a run that the sheet ends.
  EXPECT_TRUE(Has(r.out, "text pkgSourceFolder: \"/Users/u\"")) << r.out;
  // Before 10.15 the Installer ends as its window closes; nothing is force-terminated.
  EXPECT_TRUE(Has(r.out, "auto answers [Finish]\nexit 3: the plug-in ended the Installer\n")) << r.out;
  EXPECT_TRUE(Has(r.err, "] Installation exited\n")) << r.err;
  // This process ended in order, a background task still busy: its exit handlers ran.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir.file("probe-exit-handler")), "ran\n");

  // 12.0: no sheet.
  testsupport::FixtureDir newer("new_os");
  // 12.0 lies above the 11.0 named in the sheet's text, and the run still reaches the end. The
  // separate folder keeps the exit marker and stderr.txt of the first run out of this one.
  r = RunHost(newer,
              "--renderer transcript --auto --os-version 12.0 --package /Users/u/Setup.pkg --watchdog 20");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Has(r.out, "sheet")) << r.out;
}

TEST_F(HostTest, RenamedBundleFolderGivesErrorStateSix) {
  testsupport::FixtureDir dir("renamed");
  std::string renamed = dir.file("Plugins/Other.bundle");
  // Only the parent folder is created beforehand. If the target itself existed, cp -r would copy
  // the bundle into it and not under the new name.
  testsupport::RunOrFail("mkdir -p " + ShellQuote(dir.file("Plugins")) + " && cp -r " +
                         ShellQuote(PROBE_BUNDLE) + " " + ShellQuote(renamed));
  Result r = RunHost(dir, "--renderer transcript --auto --package /a/Setup.pkg --watchdog 20", renamed);
  // The pane enables Continue after a failed creation too, the too-old system excepted, so the
  // automatic run finishes with status 0 and the failure shows in the fields alone.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "text errorState: \"6\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "text hasError: \"1\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "text status: \"failed\"")) << r.out;
  EXPECT_TRUE(
      Has(r.err, "ERROR: '/VornLiveInstaller_flat.bundle/Contents/Resources' not found in resource path '" +
                     renamed + "/Contents/Resources'!\n"))
      << r.err;
  // With an empty folder the pane also skips its string lookup, so no greeting is asked for.
  EXPECT_TRUE(Has(r.out, "text stringTableFolder: \"\"")) << "the platform layer started";
}

TEST_F(HostTest, LocalesGiveTheirNamesAndTables) {
  struct Case {
    // Placed unquoted on the command line, so '' reaches the host as an empty argument.
    const char* languages;
    const char* rfc;
    // The part after Contents/Resources; empty means that folder itself. An empty folder does not
    // imply the fallback text: de has none here and still greets with Hallo.
    std::string folder;
    const char* greeting;
  } cases[] = {
      {"zh-Hant", "zh-tw", "/zh_Hant.lproj", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"es-419", "es-cl", "", "Hello from the tables"},
      {"gd", "en-us", "", "Hello from the tables"},
      {"de", "de-de", "", "Hallo"},
      {"''", "(none)", "", "Hello from the tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languages);
    // The quote characters of the empty case are kept out of the folder name.
    testsupport::FixtureDir dir(std::string("locale_") + (c.languages[0] == '\'' ? "none" : c.languages));
    Result r = RunHost(dir, std::string("--renderer transcript --auto --package /a/Setup.pkg --watchdog 20 "
                                        "--languages ") +
                                c.languages);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, std::string("text rfcLanguageName: \"") + c.rfc + "\"")) << r.out;
    // The closing quote is part of the match, so an empty folder cannot be satisfied by a language
    // folder below Resources.
    EXPECT_TRUE(Has(r.out, "text stringTableFolder: \"" + Resources() + c.folder + "\"")) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("text greeting: \"") + c.greeting + "\"")) << r.out;
  }
}

TEST_F(HostTest, UnansweredPathEndsByTheWatchdog) {
  testsupport::FixtureDir dir("never");
  auto start = std::chrono::steady_clock::now();
  Result r = RunHost(dir,
                     "--renderer transcript --auto --package /a/Setup.pkg --path-delay never --watchdog 1");
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  // The clock starts before the process does, so the limit covers start-up as well as the one
  // second of the watchdog.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Has(r.out, "exit 4: watchdog")) << r.out;
  EXPECT_FALSE(Has(r.out, "package path received")) << r.out;

  // Without a host view controller nothing is asked: the error line, and no path.
  testsupport::FixtureDir none("no_controller");
  r = RunHost(none,
              "--renderer transcript --auto --package /a/Setup.pkg --no-host-view-controller --watchdog 20");
  // The pane creates the plug-in at once when there is no controller to ask. The missing path
  // becomes error state 3, and Continue still takes the run to its end.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "ERROR: hostViewController not found")) << r.err;
  EXPECT_TRUE(Has(r.out, "text errorState: \"3\"")) << r.out;
}

TEST_F(HostTest, BadInputEndsInResultsNotCrashes) {
  testsupport::FixtureDir dir("bad_input");
  // A bundle whose table is not a .strings file, and a settings file of noise.
  std::string bundle = dir.file("Plugins/VornLiveInstaller_flat.bundle");
  testsupport::RunOrFail("mkdir -p " + ShellQuote(dir.file("Plugins")) + " && cp -r " +
                         ShellQuote(PROBE_BUNDLE) + " " + ShellQuote(bundle));
  // Only the de table is spoiled, and the run below asks for de. The appended entry has the right
  // key but no closing quote.
  ASSERT_TRUE(
      testsupport::WriteFile(bundle + "/Contents/Resources/de.lproj/Localizable.strings",
                             testsupport::RandomBytes(4096, 7) + "\"IDUS_MIVRA_PROBE_GREETING\" = \"x"));
  ASSERT_TRUE(testsupport::WriteFile(dir.file("settings.conf"), testsupport::RandomBytes(2048, 9)));
  Result r = RunHost(dir,
                     "--renderer json --auto --languages de --settings " +
                         ShellQuote(dir.file("settings.conf")) + " --package " +
                         ShellQuote(std::string("/a/\x01\xFF\"\\n.pkg")) + " --watchdog 20",
                     bundle);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Hello is the default that the pane gives after the bar in its lookup key. The intact tables
  // would give Hallo, so this shows that nothing was taken from the spoiled one.
  EXPECT_TRUE(Has(r.out, "\"id\":\"greeting\",\"property\":\"stringValue\",\"text\":\"Hello\"")) << r.out;
  EXPECT_TRUE(Has(r.err, "is malformed")) << r.err;
  EXPECT_TRUE(Has(r.out, "\"text\":\"\\u0001\\ufffd\\\"\\\\n.pkg\"")) << r.out;

  // Wrong command lines and bundles without a program: status 2 and a message.
  for (const char* args : {"--renderer paper", "--os-version ten", "--path-delay soon", "--bogus"}) {
    // The bundle is the good probe bundle, so the status comes from the arguments.
    r = RunHost(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(Has(r.err, "usage: mivra_host")) << args;
  }
  // The folder exists but has no Contents/MacOS, so this gets past the command line and fails on
  // the bundle.
  r = RunHost(dir, "--renderer transcript", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "no program in Contents/MacOS")) << r.err;
}

TEST_F(HostTest, TerminalScreenInTmux) {
  testsupport::FixtureDir dir("tty");
  // A socket of its own gives the test a separate tmux server, so kill-server cannot end other
  // sessions of the user.
  std::string sock = dir.file("tmux.sock");
  std::string tmux = "tmux -S " + ShellQuote(sock);
  std::string status_file = dir.file("status");
  // The shell writes the host's exit status to a file, since tmux does not pass it on. The sleep
  // keeps the session, and with it the server, alive after the host has ended.
  std::string cmd = std::string(MIVRA_HOST) + " --home " + ShellQuote(dir.path()) +
                    " --renderer tty --package /a/Setup.pkg --languages de --watchdog 30 " +
                    ShellQuote(PROBE_BUNDLE) + " 2>" + ShellQuote(dir.file("stderr.txt")) + "; echo $? > " +
                    ShellQuote(status_file) + "; sleep 30";
  testsupport::RunOrFail(tmux + " new-session -d -x 120 -y 40 " + ShellQuote(cmd));
  // The destructor stops the server on an early return from a failed ASSERT too. It runs before
  // that of dir, declared earlier, so the socket is still there.
  struct KillServer {
    std::string tmux;
    ~KillServer() { testsupport::Run(tmux + " kill-server 2>/dev/null"); }
  } kill{tmux};
  // The screen once it shows all of texts (it is drawn line by line).
  auto screen_with = [&](const std::vector<std::string>& texts) {
    std::string screen;
    for (int i = 0; i < 400; ++i) {  // 20 s: the machine may be busy with other tests
      testsupport::Run(tmux + " capture-pane -p", &screen);
      // All texts must be in the same capture; a partly drawn screen is captured again.
      bool all = true;
      for (const std::string& t : texts) all = all && Has(screen, t);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "not all of the texts on the screen:\n" << screen;
    return false;
  };
  // The line break after Probe tells this pane from Probe done. Waiting for the ready status
  // matters because Continue is enabled just after it, and this run has no --auto: the keys below
  // are the only input.
  ASSERT_TRUE(screen_with(
      {"== Installer ==  Probe\n", "status: ready", "greeting: Hallo", "( Go Back )   [ Continue ]"}));
  testsupport::RunOrFail(tmux + " send-keys Enter");
  ASSERT_TRUE(
      screen_with({"== Installer ==  Probe done", "isCurrentPane: yes", "[ Go Back ]   [ Continue ]"}));
  testsupport::RunOrFail(tmux + " send-keys Enter");
  std::string status;
  // The shell creates the file before echo fills it, so empty content means not finished yet.
  for (int i = 0; i < 400 && status.empty(); ++i) {
    status = testsupport::ReadFileOrEmpty(status_file);
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, "0\n");
}

TEST(HostOptionsTest, CommandLines) {
  host::Options o;
  std::string error;
  bool help;
  ASSERT_TRUE(host::ParseOptions({"--os-version", "10.14", "--languages", "de-CH,,en", "--path-delay",
                                  "never", "--path-answer", "thread", "--auto", "B.bundle"},
                                 &o, &error, &help))
      << error;
  // A version of two parts gets patch 0, the empty entry between the commas is dropped, and never
  // is stored as a delay of -1.
  EXPECT_EQ(o.os_major, 10);
  EXPECT_EQ(o.os_minor, 14);
  EXPECT_EQ(o.os_patch, 0);
  EXPECT_EQ(o.languages, std::vector<std::string>({"de-CH", "en"}));
  EXPECT_EQ(o.path_delay_ms, -1);
  EXPECT_EQ(o.path_answer, "thread");
  EXPECT_TRUE(o.automatic);
  EXPECT_EQ(o.bundle, "B.bundle");
  // Where B follows an option and its value, the bundle is present and the value is what gets
  // refused. The other lists have no bundle, an option without a value, or two bundles.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{},
                                                                            {"--os-version", "10"},
                                                                            {"--os-version", "10.9.1.2", "B"},
                                                                            {"--os-version", "10.x", "B"},
                                                                            {"--watchdog", "-1", "B"},
                                                                            {"--path-answer", "soon", "B"},
                                                                            {"--package"},
                                                                            {"A", "B"}}) {
    host::Options any;
    EXPECT_FALSE(host::ParseOptions(bad, &any, &error, &help)) << (bad.empty() ? "" : bad[0]);
  }
}

// The terminal screen's lines of the bar, one per frame drawn.
std::vector<std::string> BarFrames(const host::ProgressSnapshot& progress) {
  // A temporary file stands in for the terminal, so the frames can be read back as text.
  FILE* f = tmpfile();
  if (!f) return {};
  std::unique_ptr<host::Renderer> tty = host::MakeTtyRenderer(f);
  host::PaneSnapshot pane;
  host::ViewSnapshot bar;
  bar.id = "bar";
  bar.kind = "progress";
  bar.progress = progress;
  pane.views = {bar};
  tty->paneEntered(pane);
  // Entering the pane can draw one frame and each tick one more, so three at most. The pause gives
  // an animation time to move on between them.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    tty->tick();
  }
  // C streams need a flush or a repositioning between writing and reading the same file.
  fflush(f);
  rewind(f);
  std::string screen;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) screen.append(buf, n);
  fclose(f);
  std::vector<std::string> frames;
  // A frame runs from the bar's label to the next escape character. Without one, npos minus at is
  // a huge count, which substr cuts to the end of the text.
  for (size_t at = screen.find("bar: "); at != std::string::npos; at = screen.find("bar: ", at + 1))
    frames.push_back(screen.substr(at, screen.find('\x1b', at) - at));
  return frames;
}

TEST(HostRendererTest, TerminalBarMovesOnlyWhileItAnimates) {
  // Determinate at half, animating: the stripes run, the fill stays.
  std::vector<std::string> frames = BarFrames({0, 100, 50, false, true});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_NE(frames[1], frames[2]);
  for (const std::string& f : frames) {
    EXPECT_NE(f.find(" 50%"), std::string::npos) << f;
    // The label and the opening bracket take 6 characters, then come 30 cells. Half of them, 15,
    // are filled, whichever of the two stripe characters each one shows.
    std::string cells = f.substr(6, 30);
    EXPECT_EQ(std::count_if(cells.begin(), cells.end(), [](char c) { return c == '=' || c == '>'; }), 15)
        << f;
  }
  // Indeterminate and animating: the band moves.
  frames = BarFrames({0, 100, 0, true, true});
  ASSERT_EQ(frames.size(), 3u);
  // The start of the five-cell band is compared, not the whole line, so a change elsewhere does
  // not count as movement.
  EXPECT_NE(frames[0].find("#####"), frames[1].find("#####"));
  // Still bars are drawn once and stand.
  EXPECT_EQ(BarFrames({0, 100, 50, false, false}).size(), 1u);
  // Five band cells and 25 blanks make the 30 cells. Comparing the whole vector also requires that
  // the two ticks drew nothing new.
  EXPECT_EQ(BarFrames({0, 100, 0, true, false}),
            std::vector<std::string>({"bar: [#####" + std::string(25, ' ') + "]"}));
}

TEST(HostRendererTest, JsonQuoteKeepsEveryLineValid) {
  EXPECT_EQ(host::JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(host::JsonQuote("\xC3\xBC\xE4\xBD\xA0"), "\"\xC3\xBC\xE4\xBD\xA0\"");
  // Truncated, overlong and surrogate sequences, and a lone continuation byte.
  EXPECT_EQ(host::JsonQuote("\xC3"), "\"\\ufffd\"");
  // Each bad byte gets a replacement of its own: two here, three for the surrogate below. Reading
  // resumes at the next byte, so the z after a lone continuation byte survives.
  EXPECT_EQ(host::JsonQuote("\xC0\xAF"), "\"\\ufffd\\ufffd\"");
  EXPECT_EQ(host::JsonQuote("\xED\xA0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
  EXPECT_EQ(host::JsonQuote("\x80z"), "\"\\ufffdz\"");
}

}  // namespace
