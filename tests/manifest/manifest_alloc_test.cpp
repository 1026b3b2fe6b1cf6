// Manifest::load of a full deployment archive while allocations fail: a false result with a log line, never
// an exception.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "testsupport/alloc_failure.h"
#include "manifest/manifest.h"
#include "manifest_testing.h"

namespace {

// Keeps the worst level it was given and the last error line, in fixed
// storage: it allocates nothing, so it can listen while allocations fail.
class FixedLogger : public Manifest::Logger {
 public:
  void log(Level level, const char* format, va_list args) const override {
    if (level > worst) worst = level;
    if (level == Error) vsnprintf(lastError, sizeof lastError, format, args);
  }
  mutable int worst = 0;
  mutable char lastError[512] = "";
};

std::string Printed(const Manifest::Manifest& m) {
  std::ostringstream os;
  m.print(os, 0);
  return os.str();
}

// Every allocation of the listing and the load fails in turn (and every one
// after it). A load either succeeds with the full manifest or is false with
// a warning or an error logged; it never throws.
TEST(ManifestOutOfMemory, EveryFailedAllocationIsAFalseLoad) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  const std::string zip = manifest_testing::ZipFolder(manifest_testing::DeploymentFolder());
  std::string reference;
  {
    FixedLogger log;
    Manifest::ZipReader reader(log, zip.data(), zip.size());
    Manifest::Manifest manifest(reader, log);
    ASSERT_TRUE(manifest.load()) << log.lastError;
    reference = Printed(manifest);
  }

  bool completed = false;
  long outOfMemory = 0;
  for (long allow = 0; allow < 100000 && !completed; ++allow) {
    FixedLogger log;
    // Held outside the failing scope, so that the checks below may allocate.
    std::optional<Manifest::ZipReader> reader;
    std::optional<Manifest::Manifest> manifest;
    bool ok = false, threw = false;
    long failures = 0;
    {
      alloc_failure::Scope fail(allow);
      try {
        reader.emplace(log, zip.data(), zip.size());
        manifest.emplace(*reader, log);
        ok = manifest->load();
      } catch (...) {
        threw = true;
      }
      failures = fail.failed();
    }
    ASSERT_FALSE(threw) << "allocation " << allow;
    if (ok) {
      EXPECT_EQ(Printed(*manifest), reference) << "allocation " << allow;
    } else {
      EXPECT_GE(log.worst, Manifest::Logger::Warning) << "allocation " << allow;
      if (strstr(log.lastError, "out of memory") != nullptr) ++outOfMemory;
    }
    completed = failures == 0 && ok;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(outOfMemory, 0);  // some failures reached the standard library
}

}  // namespace
