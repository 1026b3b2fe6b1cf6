// The screenshot mode's changer in process: the framing of one read, the
// screen replies and pane changes, the clean-up of the previous screen, the
// refusals, the offline switch, and the command pipe's own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/vorn_testing.h"
#include "plugin/core/screen_changer.h"
#include "plugin/core/tr_installer_pane.h"
#include "testsupport/testsupport.h"

namespace {

// A pane owning a range of ids that records what it is asked.
class Pane : public TRPaneScreenIterator {
 public:
  Pane(uint64_t from, uint64_t to, std::vector<std::string>* log, const char* name)
      : m_from(from), m_to(to), m_log(log), m_name(name) {}
  uint64_t getScreenId(const std::string& name) override { return parseIdMivra(name); }
  bool showScreenById(uint64_t id) override {
    m_log->push_back(m_name + " show " + std::to_string(id));
    return id != 21;
  }
  bool isScreenId(uint64_t id) const override { return id >= m_from && id <= m_to; }
  bool respondsToCleanUpScreen() const override { return true; }
  void cleanUpScreen(uint64_t id) override { m_log->push_back(m_name + " clean " + std::to_string(id)); }
  void moveToNextIteratorPane() override { m_log->push_back(m_name + " moves on"); }

 private:
  uint64_t m_from, m_to;
  std::vector<std::string>* m_log;
  std::string m_name;
};

// Records commands and replies; opens no pipe.
class Changer : public TRPipePaneScreenChanger {
 public:
  Changer() {
    setReplyObserver([this](const std::string& reply, TRPaneScreenIterator*) { replies.push_back(reply); });
  }
  bool processMsg(char command, const std::string& text) override {
    commands.push_back(std::string(1, command) + ":" + text);
    return TRPipePaneScreenChanger::processMsg(command, text);
  }
  std::vector<std::string> commands, replies;

 protected:
  bool openReplyPipe(const std::string&) override { return false; }
};

std::string M(char c, const std::string& text) {
  return std::string(1, c) + "\x01" + text + std::string(2, '\0');
}

TEST(ScreenChangerTest, FramingOfOneRead) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> commands;
  };
  const std::string wib = "ID_MIVRA_INFOPANE_WIB";
  const Case cases[] = {
      {"two messages", M('w', wib) + M('x', "/tmp/r"), {"w:" + wib, "x:/tmp/r"}},
      {"no terminator at the end", M('w', wib) + "w\x01" + "ID_X", {"w:" + wib, "w:ID_X"}},
      {"a single leftover byte", M('q', "a") + "w", {"q:a"}},
      {"one byte", "w", {}},
      {"two bytes", "w\x01", {"w:"}},
      {"text ends at the first zero",
       std::string("w\x01"
                   "AB\0CD\0\0",
                   9),
       {"w:AB"}},
      // A terminator in the first two bytes ends a message of command 0,
      // whose text still runs to the next zero byte.
      {"terminator in the first two bytes",
       std::string("\0\0w\x01Z\0\0", 7),
       {std::string("\0:w", 3) + "\x01Z", "w:Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Changer changer;
    changer.processData(c.data);
    EXPECT_EQ(changer.commands, c.commands);
  }
  // Nothing is kept across reads: a message split over two reads is two.
  Changer changer;
  changer.processData("w\x01ID_MIVRA_");
  changer.processData(std::string("INFOPANE_WIB\0\0", 14));
  EXPECT_EQ(changer.commands, (std::vector<std::string>{"w:ID_MIVRA_", "I:FOPANE_WIB"}));
}

TEST(ScreenChangerTest, ScreensMovePanesAndCleanUpThePreviousScreen) {
  std::vector<std::string> log;
  Pane intro(1, 7, &log, "intro"), info(8, 11, &log, "info"), download(13, 21, &log, "download");
  Changer changer;
  // Before any pane: refused.
  changer.setScreen("ID_MIVRA_INFOPANE_WIB");
  EXPECT_EQ(changer.replies.back(), "ID_MIVRA_INFOPANE_WIB:ERROR no handler defined for screen\n");
  ASSERT_TRUE(changer.initializeWithIterators({&intro, &info, &download}));
  EXPECT_FALSE(changer.initializeWithIterators({&download}));
  EXPECT_EQ(changer.activeIterator(), &intro);

  changer.processData(M('w', "ID_MIVRA_INTROPANE_EULA_SHEET") + M('w', "ID_MIVRA_INFOPANE_YORL_TOOLTIP") +
                      M('w', "NOPE") + M('w', "ID_MIVRA_ERRORPANE_DOWNLOAD_FAIL") +
                      M('w', "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_OFFLINE"));
  EXPECT_EQ(changer.replies, (std::vector<std::string>{
                                 "ID_MIVRA_INFOPANE_WIB:ERROR no handler defined for screen\n",
                                 "ID_MIVRA_INTROPANE_EULA_SHEET:OK\n",
                                 "ID_MIVRA_INFOPANE_YORL_TOOLTIP:OK\n",
                                 "NOPE:ERROR unknown screen\n",
                                 "ID_MIVRA_ERRORPANE_DOWNLOAD_FAIL:ERROR no handler defined for screen\n",
                                 "ID_MIVRA_DOWNLOADPANE_DOWNLOAD_OFFLINE:ERROR\n",
                             }));
  // The active pane cleans up the last screen before the owner changes;
  // the one left behind moves on.
  EXPECT_EQ(log, (std::vector<std::string>{"intro show 6", "intro clean 6", "intro moves on", "info show 10",
                                           "info clean 10", "info clean 12", "info moves on",
                                           "download show 21"}));
  EXPECT_EQ(changer.activeIterator(), &download);
  EXPECT_EQ(changer.lastScreenId(), 21u);
  // Bytes that are no UTF-8 name no screen.
  changer.setScreen("\xff\xfe");
  EXPECT_EQ(changer.replies.back(), "(null):ERROR unknown screen\n");
}

// The offline command sets the plug-in object's offline switch: the changer's
// object, else the first pane's that has the switch; with neither it waits for
// the changer's object. A bare TRPlugin has no switch.
TEST(ScreenChangerTest, OfflineCommandReachesThePlugInObject) {
  vorn_testing::Plugin vorn;
  ASSERT_TRUE(vorn.plugin);
  TRInstallerPane bare_pane;
  bare_pane.setPlugin(std::make_shared<TRPlugin>());
  {
    Changer changer;
    changer.initializeWithIterators({&bare_pane});
    changer.processData(M('o', "1"));
    EXPECT_EQ(vorn.plugin->offlineDataFilename(), "");
    changer.setPlugin(vorn.plugin);
    EXPECT_EQ(vorn.plugin->offlineDataFilename(), "offline.pkg");
    changer.processData(M('o', "0"));
    EXPECT_EQ(vorn.plugin->offlineDataFilename(), "");
  }
  {
    TRInstallerPane pane;
    pane.setPlugin(vorn.plugin);
    Changer changer;
    changer.initializeWithIterators({&bare_pane, &pane});
    changer.processData(M('o', "1"));
    EXPECT_EQ(vorn.plugin->offlineDataFilename(), "offline.pkg");
    EXPECT_FALSE(changer.plugin());
  }
}

TEST(ScreenChangerTest, CommandPipeMustBeTheUsersOwnNamedPipe) {
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  std::string fifo = dir.file("live_installer.in");
  std::string regular = dir.file("regular");
  testsupport::WriteFile(regular, "x");
  ASSERT_EQ(symlink(fifo.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string reason;
  EXPECT_LT(OpenUserFifo(regular, false, &reason), 0);
  EXPECT_EQ(reason, "not a named pipe");
  EXPECT_LT(OpenUserFifo(dir.file("link"), false, &reason), 0);
  EXPECT_EQ(reason, "a symbolic link");
  EXPECT_LT(OpenUserFifo(dir.file("missing"), false, &reason), 0);
  EXPECT_TRUE(CheckUserFolder(dir.path(), &reason)) << reason;
  // A folder that others may write is refused, and with it the changer.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(CheckUserFolder(dir.path(), &reason));
  EXPECT_EQ(TRPipePaneScreenChanger::initWithInputPath(fifo), nullptr);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(TRPipePaneScreenChanger::initWithInputPath(regular), nullptr);
}

}  // namespace
