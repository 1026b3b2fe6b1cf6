// The manifest logger's variadic forms: every call formats its own arguments.
#include <gtest/gtest.h>

#include <cstddef>

#include "manifest/manifest_logger.h"
#include "manifest_testing.h"

using manifest_testing::CaptureLogger;

namespace {

// A literal 0, NULL or nullptr as the one argument is an argument, not an
// argument list: each call reaches the variadic log.
TEST(ManifestLogger, NullPointerConstantsAreArguments) {
  CaptureLogger capture;
  const Manifest::Logger& log = capture;
  log.log(Manifest::Logger::Info, "%d", 0);
  log.log(Manifest::Logger::Warning, "%ld", NULL);
  log.log(Manifest::Logger::Error, "%p", nullptr);
  log.log(Manifest::Logger::Debug, "%d-%d", 0, 0);
  log.warning("%d", 0);
  ASSERT_EQ(capture.lines.size(), 5u) << capture.dump();
  EXPECT_EQ(capture.lines[0].level, 2);
  EXPECT_EQ(capture.lines[0].text, "0");
  EXPECT_EQ(capture.lines[1].level, 3);
  EXPECT_EQ(capture.lines[1].text, "0");
  EXPECT_EQ(capture.lines[2].level, 4);
  EXPECT_EQ(capture.lines[2].text, "(nil)");
  EXPECT_EQ(capture.lines[3].text, "0-0");
  EXPECT_EQ(capture.lines[4].text, "0");
}

}  // namespace
