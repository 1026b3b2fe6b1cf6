// Manifest::load of a full deployment archive while allocations fail: a false result with a log line, never
// an exception.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "manifest/manifest.h"
#include "manifest_testing.h"
#include "testsupport/alloc_sweep.h"

namespace {

// Keeps the worst level it was given and the last error line, in fixed
// storage: it allocates nothing, so it can listen while allocations fail.
class FixedLogger : public Manifest::Logger {
 public:
  void log(Level level, const char* format, va_list args) const override {
    if (level > worst) worst = level;
    if (level == Error) vsnprintf(lastError, sizeof lastError, format, args);
  }
  void clear() {
    worst = 0;
    lastError[0] = '\0';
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
// after it). Each such load is false with a warning or an error logged, the
// one without failures gives the full manifest; none throws.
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

  long outOfMemory = 0;
  FixedLogger log;
  // Made in the failing run, read and dropped after it, so that the checks
  // may allocate.
  std::optional<Manifest::ZipReader> reader;
  std::optional<Manifest::Manifest> manifest;
  auto load = [&] {
    reader.emplace(log, zip.data(), zip.size());
    manifest.emplace(*reader, log);
    return manifest->load();
  };
  auto check = [&](const testsupport::SweepRun& run) {
    if (run.ok) {
      EXPECT_EQ(Printed(*manifest), reference);
    } else {
      EXPECT_GE(log.worst, Manifest::Logger::Warning);
      if (strstr(log.lastError, "out of memory") != nullptr) ++outOfMemory;
    }
    manifest.reset();
    reader.reset();
    log.clear();
  };
  testsupport::SweepAllocationFailures(testsupport::UnderFailure::kFails, load, check);
  EXPECT_GT(outOfMemory, 0);  // some failures reached the standard library
}

}  // namespace
