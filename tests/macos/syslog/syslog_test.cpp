// The system log: priority, facility and text of each record, long messages.
#include "macos/syslog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

TEST(SystemLog, RecordsPriorityFacilityAndText) {
  macos::ClearCapturedLog();
  macos::closelog();
  std::string err = CaptureStderr([] {
    macos::syslog(LOG_DAEMON | LOG_ERR, "[%s: %s : %d]\n", "ABORT", "file.cpp", 12);  // no LOG_PERROR: silent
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
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(err, "VornLiveInstaller[" + pid + "]: 100% sure\nVornLiveInstaller[" + pid + "]: 3 items\n");
  // The installer facility is one of its own.
  for (int f : {LOG_USER, LOG_DAEMON, LOG_AUTH, LOG_SYSLOG, LOG_LPR, LOG_NEWS, LOG_UUCP, LOG_CRON,
                LOG_AUTHPRIV, LOG_FTP, LOG_LOCAL0, LOG_LOCAL7})
    EXPECT_NE(LOG_INSTALL, f);
  macos::ClearCapturedLog();
  EXPECT_TRUE(macos::CapturedLog().empty());
}

TEST(SystemLog, LongMessagesAreKeptWhole) {
  macos::ClearCapturedLog();
  std::string big(5000, 'z');
  macos::syslog(LOG_INFO, "<%s>", big.c_str());
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "<" + big + ">");
  EXPECT_EQ(log[0].facility, LOG_USER);
}

}  // namespace
