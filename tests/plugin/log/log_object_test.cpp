// The run's logger: level and form to priority, text and line end, the
// threshold, the copy on standard error, literal '%' in formatted text and
// what reaches the system log's writer, several threads at once.
// ctest-property: LABELS tsan
#include "plugin/log/log_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "macos/syslog.h"
#include "testsupport/testsupport.h"

namespace {

// Runs fn with standard error sent to a file; returns what was written.
std::string CaptureStderr(const std::function<void()>& fn) {
  testsupport::TempDir dir;
  const std::string path = dir.file("err");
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

NSString* NS(const char* text) { return macos::BridgeToNS(macos::ConstantString(text)); }

std::string Prefix() { return "VornLiveInstaller[" + std::to_string(getpid()) + "]: "; }

class LogObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { macos::ClearCapturedLog(); }
  void TearDown() override { macos::ClearCapturedLog(); }
};

enum class Form { kPlain, kPlatform, kManifest, kRepository };

struct Case {
  Form form;
  int level;  // in the form's own numbering
  int threshold;
  int priority;  // -1: nothing written
  const char* text;
};

// Writes "msg <level>" in the given form, each through the interface its
// callers hold.
void Write(const LogObject& logger, Form form, int level) {
  const auto own = static_cast<LogObject::Level>(level);
  switch (form) {
    case Form::kPlain: logger.log(own, "msg %d", level); break;
    case Form::kPlatform: logger.log(own, NS("msg %d"), level); break;
    case Form::kManifest: {
      const Manifest::Logger& m = logger;
      m.log(static_cast<Manifest::Logger::Level>(level), "msg %d", level);
      break;
    }
    case Form::kRepository: {
      Repository::ILoggable* sink = const_cast<LogObject*>(&logger);
      auto through = [](Repository::ILoggable* s, int l, const char* f, ...) {
        va_list args;
        va_start(args, f);
        Repository::LogTo(s, static_cast<Repository::LogLevel>(l), f, args);
        va_end(args);
      };
      through(sink, level, "msg %d", level);
      break;
    }
  }
}

TEST_F(LogObjectTest, LevelAndFormGivePriorityTextAndLineEnd) {
  const Case cases[] = {
      // Plain text and platform string: the level as given, below the threshold nothing.
      {Form::kPlain, 1, 2, -1, nullptr},
      {Form::kPlain, 2, 2, LOG_INFO, "msg 2"},
      {Form::kPlain, 3, 2, LOG_WARNING, "msg 3"},
      {Form::kPlain, 4, 2, LOG_ERR, "msg 4"},
      {Form::kPlain, 5, 2, LOG_CRIT, "msg 5"},
      {Form::kPlain, 0, 2, -1, nullptr},
      {Form::kPlain, 0, 0, LOG_CRIT, "msg 0"},
      {Form::kPlain, 1, 1, LOG_DEBUG, "msg 1"},
      {Form::kPlatform, 1, 2, -1, nullptr},
      {Form::kPlatform, 2, 2, LOG_INFO, "msg 2"},
      {Form::kPlatform, 4, 1, LOG_ERR, "msg 4"},
      {Form::kPlatform, 5, 2, LOG_CRIT, "msg 5"},
      {Form::kPlatform, 0, 0, LOG_CRIT, "msg 0"},
      // The manifest's lines end in a line feed; 0 and 5 are debug.
      {Form::kManifest, 2, 2, LOG_INFO, "msg 2\n"},
      {Form::kManifest, 4, 2, LOG_ERR, "msg 4\n"},
      {Form::kManifest, 1, 2, -1, nullptr},
      {Form::kManifest, 0, 2, -1, nullptr},
      {Form::kManifest, 5, 2, -1, nullptr},
      {Form::kManifest, 0, 1, LOG_DEBUG, "msg 0\n"},
      {Form::kManifest, 5, 1, LOG_DEBUG, "msg 5\n"},
      // The repository's do not; 0 and 5 are debug too.
      {Form::kRepository, 3, 2, LOG_WARNING, "msg 3"},
      {Form::kRepository, 1, 2, -1, nullptr},
      {Form::kRepository, 5, 2, -1, nullptr},
      {Form::kRepository, 0, 1, LOG_DEBUG, "msg 0"},
      {Form::kRepository, 5, 1, LOG_DEBUG, "msg 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(c.form) << " level " << c.level
                                      << " threshold " << c.threshold);
    macos::ClearCapturedLog();
    std::string err;
    {
      LogObject logger(static_cast<LogObject::Level>(c.threshold));
      err = CaptureStderr([&] { Write(logger, c.form, c.level); });
    }
    auto log = macos::CapturedLog();
    if (c.priority < 0) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(err, "");
      continue;
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].priority, c.priority);
    EXPECT_EQ(log[0].facility, LOG_INSTALL);
    EXPECT_EQ(log[0].ident, "VornLiveInstaller");
    EXPECT_EQ(log[0].text, c.text);
    // Standard error has every written line once, ending in one line feed.
    std::string line = c.text;
    if (line.back() != '\n') line += '\n';
    EXPECT_EQ(err, Prefix() + line);
  }
}

TEST_F(LogObjectTest, VariadicFormsOfBothInterfacesReachTheSameLogger) {
  LogObject logger(LogObject::kDebug);
  const Manifest::Logger& manifest = logger;
  Repository::Logger& repository = logger;
  CaptureStderr([&] {
    manifest.warning("'%s': %d", "key", 7);
    repository.Error("%s failed", "download");
    logger.log(Manifest::Logger::Info, "via %s", "manifest");
    logger.Log(Repository::LogLevel::Debug, "via %s", "repository");
  });
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].priority, LOG_WARNING);
  EXPECT_EQ(log[0].text, "'key': 7\n");
  EXPECT_EQ(log[1].priority, LOG_ERR);
  EXPECT_EQ(log[1].text, "download failed");
  EXPECT_EQ(log[2].text, "via manifest\n");
  EXPECT_EQ(log[3].priority, LOG_DEBUG);
  EXPECT_EQ(log[3].text, "via repository");
}

// A formatted text is the message, never a format again: a file name with
// "%s" or "%n" in it is written as it stands and reads no argument.
TEST_F(LogObjectTest, PercentInFormattedTextIsWrittenLiterally) {
  const char* name = "pkg%s%n%d%%.pkg";
  NSString* path = NSString::stringWithUTF8String("/Volumes/100%s/x.pkg");
  LogObject logger(LogObject::kInfo);
  Repository::Logger& repository = logger;
  CaptureStderr([&] {
    logger.log(LogObject::kInfo, NS("path '%@' name '%s'"), path, name);
    logger.log(Manifest::Logger::Error, "%s", name);
    repository.Warning("%s", name);
    logger.log(LogObject::kWarning, "%s", name);
  });
  path->release();
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].text, "path '/Volumes/100%s/x.pkg' name 'pkg%s%n%d%%.pkg'");
  EXPECT_EQ(log[1].text, "pkg%s%n%d%%.pkg\n");
  EXPECT_EQ(log[2].text, "pkg%s%n%d%%.pkg");
  EXPECT_EQ(log[3].text, "pkg%s%n%d%%.pkg");
}

// Below the threshold nothing is formatted: neither a "%@" object is asked
// for its text nor a "%s" pointer read. The pointers here lead nowhere, so
// any such read would end the test program.
TEST_F(LogObjectTest, BelowTheThresholdNothingIsFormatted) {
  const void* nowhere = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10));
  LogObject logger(LogObject::kWarning);
  const Manifest::Logger& manifest = logger;
  Repository::Logger& repository = logger;
  std::string err = CaptureStderr([&] {
    logger.log(LogObject::kInfo, NS("%@ %s"), nowhere, static_cast<const char*>(nowhere));
    logger.log(LogObject::kDebug, "%s", static_cast<const char*>(nowhere));
    manifest.info("%s", static_cast<const char*>(nowhere));
    repository.Debug("%s", static_cast<const char*>(nowhere));
  });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(macos::CapturedLog().empty());
}

TEST_F(LogObjectTest, ObjectsPrintTheirDescription) {
  CFStringRef items[] = {CFSTR("a"), CFSTR("b")};
  CFArrayRef array = CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
  LogObject logger(LogObject::kInfo);
  CaptureStderr([&] { logger.log(LogObject::kInfo, NS("%@ and %@ and %@"), CFSTR("text"), array, nullptr); });
  CFRelease(array);
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "text and (\n    a,\n    b\n) and (null)");
}

// The main thread and the background tasks log through one logger at once,
// through each of its forms; every line arrives whole.
TEST_F(LogObjectTest, ThreadsLogAtOnce) {
  constexpr int kThreads = 4, kLines = 100;
  LogObject logger(LogObject::kInfo);
  CaptureStderr([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        const Manifest::Logger& manifest = logger;
        Repository::Logger& repository = logger;
        for (int i = 0; i < kLines; ++i) {
          switch (i % 4) {
            case 0: logger.log(LogObject::kInfo, "t%d l%d", t, i); break;
            case 1: logger.log(LogObject::kInfo, NS("t%d l%d"), t, i); break;
            case 2: manifest.info("t%d l%d", t, i); break;
            default: repository.Info("t%d l%d", t, i); break;
          }
          logger.log(LogObject::kDebug, NS("t%d dropped %d"), t, i);
        }
      });
    }
    for (std::thread& th : threads) th.join();
  });
  std::set<std::string> texts;
  for (const macos::LogRecord& r : macos::CapturedLog()) {
    std::string text = r.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.insert(text);
  }
  ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(texts.count("t" + std::to_string(t) + " l" + std::to_string(i)), 1u) << t << " " << i;
}

TEST(LogObjectLevels, MappingFunctions) {
  for (int l : {0, 1, 5, -1, 1000}) {
    EXPECT_EQ(LogObject::toLevel(static_cast<Manifest::Logger::Level>(l)), 1) << l;
    EXPECT_EQ(LogObject::toLevel(static_cast<Repository::LogLevel>(l)), 1) << l;
    EXPECT_EQ(LogObject::toLevel(static_cast<LogObject::Level>(l)), l == 1 ? LOG_DEBUG : LOG_CRIT) << l;
  }
  for (int l : {2, 3, 4}) {
    EXPECT_EQ(LogObject::toLevel(static_cast<Manifest::Logger::Level>(l)), l);
    EXPECT_EQ(LogObject::toLevel(static_cast<Repository::LogLevel>(l)), l);
  }
  EXPECT_EQ(LogObject::toLevel(LogObject::Level{2}), LOG_INFO);
  EXPECT_EQ(LogObject::toLevel(LogObject::Level{3}), LOG_WARNING);
  EXPECT_EQ(LogObject::toLevel(LogObject::Level{4}), LOG_ERR);
}

// With a system log present, the writer gets the installer's identity,
// options and facility; the logger's end closes the log.
TEST_F(LogObjectTest, SystemLogGetsIdentityOptionsAndFacility) {
  struct Got {
    int priority;
    std::string ident;
    int option;
    std::string text;
  };
  static std::vector<Got> got;
  got.clear();
  testsupport::TempDir dir;
  const std::string socket_path = dir.file("log");
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const char* saved = getenv("QIR_LOG_SOCKET");
  const std::string saved_value = saved ? saved : "";
  setenv("QIR_LOG_SOCKET", socket_path.c_str(), 1);
  macos::SetSystemLogWriter([](int priority, const char* ident, int option, const char* text) {
    got.push_back({priority, ident, option, text});
  });
  std::string err = CaptureStderr([] {
    {
      LogObject logger(LogObject::kInfo);
      logger.log(LogObject::kError, NS("%s"), "failed");
    }
    macos::syslog(LOG_NOTICE, "after");
  });
  macos::SetSystemLogWriter(nullptr);
  if (saved)
    setenv("QIR_LOG_SOCKET", saved_value.c_str(), 1);
  else
    unsetenv("QIR_LOG_SOCKET");
  close(fd);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].priority, LOG_INSTALL | LOG_ERR);
  EXPECT_EQ(got[0].ident, "VornLiveInstaller");
  EXPECT_EQ(got[0].option, LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR);
  EXPECT_EQ(got[0].text, "failed");
  EXPECT_EQ(err, Prefix() + "failed\n");  // LOG_PERROR: also on standard error
  EXPECT_EQ(got[1].ident, "");            // closed with the logger
  EXPECT_EQ(got[1].priority, LOG_USER | LOG_NOTICE);
}

}  // namespace
