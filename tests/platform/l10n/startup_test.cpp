// Process start-up: error texts, their localization, the main bundle and the error hook.
#include <errno.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "macos/syslog.h"
#include "platform/l10n/getstring.h"
#include "platform/qir_error.h"
#include "platform/qir_init.h"
#include "testsupport/testsupport.h"

namespace {

TEST(ErrorTexts, ByKind) {
  getstring_init("/nonexistent", nullptr, nullptr);
  struct Case {
    qir_error_raw_t raw;
    std::string text;
  } cases[] = {
      {QIR_ERROR_RAW_UNSUPPORTED, "Last error unsupported"},
      {4, "Cannot allocate memory"},               // kind 4
      {0x700000009ULL, "Cannot allocate memory"},  // kind 9
      {(21ULL << 32) | 2, "Stream not ready"},
      {(16ULL << 32) | 2, strerror(EAGAIN)},
      {(17ULL << 32) | 2, strerror(EINTR)},
      {(0ULL << 32) | 2, "Success"},
      {(25ULL << 32) | 2, "Unknown error"},
      {(57ULL << 32) | 2, "Unknown error"},
      {(92ULL << 32) | 2, "Unknown error"},
      {(2003ULL << 32) | 2, "Scanner not found"},
      {(4242ULL << 32) | 2, "Unknown error"},
      {(static_cast<qir_error_raw_t>(ENOENT) << 32) | 0, "No such file or directory"},
      {(static_cast<qir_error_raw_t>(EDOM) << 32) | 0, strerror(EDOM)},  // not one of the localized ones
      {(static_cast<qir_error_raw_t>(static_cast<uint32_t>(EAI_NONAME)) << 32) | 1, "Host not found"},
      {(static_cast<qir_error_raw_t>(static_cast<uint32_t>(EAI_NODATA)) << 32) | 1, "Host not found"},
      {(static_cast<qir_error_raw_t>(static_cast<uint32_t>(EAI_MEMORY)) << 32) | 1, "Cannot allocate memory"},
      {(static_cast<qir_error_raw_t>(static_cast<uint32_t>(EAI_AGAIN)) << 32) | 1, gai_strerror(EAI_AGAIN)},
      {(4242ULL << 32) | 3, "Error in scanner call"},
      {(8000ULL << 32) | 3, "Scanner is missing"},
      {(5000ULL << 32) | 3, "Istrel error"},
      {(10021ULL << 32) | 3, "Arch too many levels"},
      {(11009ULL << 32) | 3, "Packet not tree"},
      {(12012ULL << 32) | 3, "Action deferred"},
      {(14007ULL << 32) | 3, "Vesket cache doesn't exist"},
      {(9008ULL << 32) | 3, "Stream not ready"},
  };
  for (const Case& c : cases) EXPECT_EQ(qir_error_raw_strerror(c.raw), c.text) << std::hex << c.raw;

  qir_set_last_error(QIR_ERROR_TIMEOUT);
  EXPECT_STREQ(qir_get_last_strerror(), "Connection timed out");
}

TEST(ErrorTexts, LocalizedThroughTheStringTables) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("Localizable.strings"),
                                     "\"IDUS_LANG\" = \"de\";\n"
                                     "\"IDUS_ERROR_ENOENT\" = \"Datei nicht gefunden\";\n"
                                     "\"IDUS_ERROR_QIR_SCANNER_CALL\" = \"Fehler im Scanner-Aufruf\";\n"));
  getstring_init(dir.path().c_str(), nullptr, nullptr);
  EXPECT_STREQ(tavrins_strerror(ENOENT), "Datei nicht gefunden");
  EXPECT_STREQ(qir_error_raw_strerror((11ULL << 32) | 2), "Datei nicht gefunden");
  EXPECT_STREQ(qir_error_raw_strerror((14014ULL << 32) | 3), "Datei nicht gefunden");
  EXPECT_STREQ(qir_error_raw_strerror((4242ULL << 32) | 3), "Fehler im Scanner-Aufruf");
  EXPECT_STREQ(tavrins_strerror(EPERM), "Operation not permitted");
  getstring_init("/nonexistent", nullptr, nullptr);
}

TEST(Startup, ProcessStartUp) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("Localizable.strings"), "\"IDUS_LANG\" = \"pl\";"));
  macos::SetMainBundlePath(dir.path());

  // TMPDIR takes TAVRINS_TMPDIR only when it is not set itself.
  setenv("TAVRINS_TMPDIR", "/tmp/from-tavrins", 1);
  setenv("TMPDIR", "/tmp/own", 1);
  tavrins_init();
  EXPECT_STREQ(getenv("TMPDIR"), "/tmp/own");
  unsetenv("TMPDIR");
  tavrins_init();
  EXPECT_STREQ(getenv("TMPDIR"), "/tmp/from-tavrins");
  unsetenv("TAVRINS_TMPDIR");
  unsetenv("TMPDIR");

  // The main bundle's tables are in use, with their plural rule (pl: 9).
  char buf[8];
  EXPECT_STREQ(getstring("IDUS_LANG|en"), "pl");
  EXPECT_STREQ(ngetstring("IDUS_P|0|1|2", 22, buf, sizeof buf), "1");
  EXPECT_STREQ(ngetstring("IDUS_P|0|1|2", 25, buf, sizeof buf), "2");

  // The hook writes its line to the system log at LOG_DAEMON | LOG_ERR.
  EXPECT_EQ(tavrins_print_error_before, &tavrins_print_to_syslog);
  macos::ClearCapturedLog();
  qir_report_error("ABORT", "/build/src/platform/getstring.cpp", 78);
  qir_report_error("EXIT", "plainname.cpp", 3);
  auto log = macos::CapturedLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].priority, LOG_ERR);
  EXPECT_EQ(log[0].facility, LOG_DAEMON);
  EXPECT_EQ(log[0].text, "[ABORT: getstring.cpp : 78]\n");
  EXPECT_EQ(log[1].text, "[EXIT: plainname.cpp : 3]\n");

  // postinit switches the tables and the rule.
  testsupport::TempDir de;
  ASSERT_TRUE(testsupport::WriteFile(de.file("Localizable.strings"), "\"IDUS_LANG\" = \"de\";"));
  tavrins_postinit(de.path().c_str());
  EXPECT_STREQ(getstring("IDUS_LANG|en"), "de");
  EXPECT_STREQ(ngetstring("IDUS_P|0|1|2", 22, buf, sizeof buf), "1");
  EXPECT_STREQ(ngetstring("IDUS_P|0|1|2", 1, buf, sizeof buf), "0");
  tavrins_print_error_before = nullptr;
  getstring_init("/nonexistent", nullptr, nullptr);
}

// The assertion of the layer, seen from outside: after start-up, a failed
// check leaves its line in the system log and stops the process.
void FailCheckAfterStartUp() {
  macos::openlog("test", LOG_PERROR, LOG_USER);  // the captured log also goes to standard error
  tavrins_init();
  QIR_ASSERT(1 + 1 == 3);
}

TEST(StartupDeathTest, FailedCheckIsLoggedAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FailCheckAfterStartUp(), "\\[ABORT: startup_test\\.cpp : [0-9]+\\]");
}

// Without a log daemon, and with a log opened without LOG_PERROR, the report
// still reaches standard error.
void FailCheckWithoutALogSocket(const std::string& socket) {
  setenv("QIR_LOG_SOCKET", socket.c_str(), 1);
  macos::openlog("test", LOG_PID, LOG_USER);
  tavrins_init();
  QIR_ASSERT(1 + 1 == 3);
}

TEST(StartupDeathTest, ReportReachesStandardErrorWithoutALogSocket) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  EXPECT_DEATH(FailCheckWithoutALogSocket(dir.file("no-log-socket")),
               "test\\[[0-9]+\\]: \\[ABORT: startup_test\\.cpp : [0-9]+\\]");
}

}  // namespace
