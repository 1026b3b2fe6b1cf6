// The system log: priority, facility and text of each record, long messages,
// and where a record goes with and without a log socket.
#include "macos/syslog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

// Runs fn with standard error sent to a file; returns what was written.
template <typename Fn>
std::string CaptureStderr(Fn fn) {
  testsupport::TempDir dir;
  std::string path = dir.file("err");
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return testsupport::ReadFileOrEmpty(path);
}

// A datagram socket bound at path, as a log daemon keeps one; -1 on failure.
int BindDatagramSocket(const std::string& path) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Written {
  int priority;
  std::string ident;
  std::string text;
};
std::vector<Written> g_written;

void KeepWritten(int priority, const char* ident, int, const char* text) {
  g_written.push_back({priority, ident, text});
}

// Every test names its own log socket, which does not exist unless the test
// makes it: the machine's log is never written.
class SystemLog : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QIR_LOG_SOCKET", Socket().c_str(), 1);
    macos::closelog();
    macos::ClearCapturedLog();
    g_written.clear();
  }
  void TearDown() override {
    macos::SetSystemLogWriter(nullptr);
    macos::closelog();
    unsetenv("QIR_LOG_SOCKET");
  }
  std::string Socket() const { return m_dir.file("log"); }

  testsupport::TempDir m_dir;
};

TEST_F(SystemLog, RecordsPriorityFacilityAndText) {
  std::string err = CaptureStderr([] {
    macos::syslog(LOG_DAEMON | LOG_ERR, "[%s: %s : %d]\n", "ABORT", "file.cpp", 12);
    macos::openlog("VornLiveInstaller", LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR, LOG_INSTALL);
    macos::syslog(LOG_WARNING, "%s", "100% sure");
    macos::syslog(LOG_DAEMON | LOG_DEBUG, "%d items", 3);
    macos::closelog();
  });
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].priority, LOG_ERR);
  EXPECT_EQ(log[0].facility, LOG_DAEMON);
  EXPECT_EQ(log[0].text, "[ABORT: file.cpp : 12]\n");
  EXPECT_EQ(log[0].ident, "");
  EXPECT_EQ(log[1].priority, LOG_WARNING);
  EXPECT_EQ(log[1].facility, LOG_INSTALL);
  EXPECT_EQ(log[1].ident, "VornLiveInstaller");
  EXPECT_EQ(log[1].text, "100% sure");
  EXPECT_EQ(log[2].facility, LOG_DAEMON);  // a facility in the priority wins
  EXPECT_EQ(log[2].text, "3 items");
  // No log socket: every record on standard error, once, LOG_PERROR or not.
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(err, "[ABORT: file.cpp : 12]\nVornLiveInstaller[" + pid + "]: 100% sure\nVornLiveInstaller[" +
                     pid + "]: 3 items\n");
  // The installer facility is one of its own.
  for (int f : {LOG_USER, LOG_DAEMON, LOG_AUTH, LOG_SYSLOG, LOG_LPR, LOG_NEWS, LOG_UUCP, LOG_CRON,
                LOG_AUTHPRIV, LOG_FTP, LOG_LOCAL0, LOG_LOCAL7})
    EXPECT_NE(LOG_INSTALL, f);
  macos::ClearCapturedLog();
  EXPECT_TRUE(macos::CapturedLog().empty());
}

TEST_F(SystemLog, LongMessagesAreKeptWhole) {
  std::string big(5000, 'z');
  std::string err = CaptureStderr([&] { macos::syslog(LOG_INFO, "<%s>", big.c_str()); });
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "<" + big + ">");
  EXPECT_EQ(log[0].facility, LOG_USER);
  EXPECT_EQ(err, "<" + big + ">\n");
}

// Without a process receiving on the log socket a record goes to standard
// error: a missing socket, a socket file whose daemon is gone, a plain file,
// a path too long for a socket address.
TEST_F(SystemLog, WithoutALogSocketRecordsGoToStandardError) {
  const std::string stale = m_dir.file("stale");
  int fd = BindDatagramSocket(stale);
  ASSERT_GE(fd, 0);
  close(fd);  // the file stays, nobody receives
  const std::string plain = m_dir.file("plain");
  ASSERT_TRUE(testsupport::WriteFile(plain, "x"));
  const std::string tooLong = m_dir.path() + "/" + std::string(120, 'l');
  macos::SetSystemLogWriter(KeepWritten);
  for (const std::string& path : {Socket(), stale, plain, tooLong}) {
    SCOPED_TRACE(path);
    setenv("QIR_LOG_SOCKET", path.c_str(), 1);
    std::string err = CaptureStderr(
        [] { macos::syslog(LOG_DAEMON | LOG_ERR, "[%s: %s : %d]\n", "EXIT", "x.cpp", 7); });
    EXPECT_EQ(err, "[EXIT: x.cpp : 7]\n");
    EXPECT_TRUE(g_written.empty());
  }
}

// With a process receiving on the socket the record goes to the system log
// (and to standard error only when LOG_PERROR asks for it); the capture keeps
// it either way.
TEST_F(SystemLog, WithALogSocketRecordsGoToTheSystemLog) {
  int fd = BindDatagramSocket(Socket());
  ASSERT_GE(fd, 0);
  macos::SetSystemLogWriter(KeepWritten);
  std::string quiet = CaptureStderr([] {
    macos::syslog(LOG_DAEMON | LOG_ERR, "[%s: %s : %d]\n", "ABORT", "y.cpp", 9);
    macos::openlog("VornLiveInstaller", LOG_PID, LOG_INSTALL);
    macos::syslog(LOG_INFO, "%s", "plain");
  });
  EXPECT_EQ(quiet, "");
  std::string err = CaptureStderr([] {
    macos::openlog("VornLiveInstaller", LOG_PID | LOG_PERROR, LOG_INSTALL);
    macos::syslog(LOG_WARNING, "%s", "both");
  });
  EXPECT_EQ(err, "VornLiveInstaller[" + std::to_string(getpid()) + "]: both\n");
  close(fd);
  ASSERT_EQ(g_written.size(), 3u);
  EXPECT_EQ(g_written[0].priority, LOG_DAEMON | LOG_ERR);
  EXPECT_EQ(g_written[0].ident, "");
  EXPECT_EQ(g_written[0].text, "[ABORT: y.cpp : 9]\n");
  EXPECT_EQ(g_written[1].priority, LOG_INSTALL | LOG_INFO);
  EXPECT_EQ(g_written[1].ident, "VornLiveInstaller");
  EXPECT_EQ(g_written[1].text, "plain");
  EXPECT_EQ(g_written[2].priority, LOG_INSTALL | LOG_WARNING);
  EXPECT_EQ(g_written[2].text, "both");
  EXPECT_EQ(macos::CapturedLog().size(), 3u);
}

}  // namespace
