// Text lookups that run out of memory midway.
// The caller gets the default text, nothing half-made is cached, and the next
// lookup succeeds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "macos/CoreFoundation.h"
#include "macos/Foundation.h"
#include "macos/strings_file.h"
#include "platform/l10n/getstring.h"
#include "testsupport/alloc_sweep.h"
#include "testsupport/testsupport.h"

namespace {
// Allocations left before operator new fails; negative: never fails.
thread_local long g_allocations_left = -1;
// Allocations operator new refused since the last reset.
thread_local long g_refused = 0;
}  // namespace

void* operator new(size_t n) {
  if (g_allocations_left == 0) {
    ++g_refused;
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) --g_allocations_left;
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

using testsupport::SweepAllocationFailures;
using testsupport::SweepRun;
using testsupport::UnderFailure;

// Fails operator new after the first `allow` calls while it lives. Only
// operator new: it is replaced here, so the failures reach these lookups
// under AddressSanitizer too.
struct NewFailure {
  explicit NewFailure(long allow) {
    g_refused = 0;
    g_allocations_left = allow;
  }
  ~NewFailure() { g_allocations_left = -1; }
  long failed() const { return g_refused; }
};

TEST(GetstringOutOfMemory, EveryFailurePointGivesTheDefaultAndCachesNothing) {
  testsupport::TempDir dir;
  ASSERT_TRUE(
      testsupport::WriteFile(dir.file("Localizable.strings"),
                             "\"IDUS_LANG\" = \"de\";\n\"IDUS_HELLO\" = \"Hallo ${ProductName}\";\n"));
  // Each lookup starts from a fresh table with nothing cached.
  auto fresh = [&] { getstring_init(dir.path().c_str(), nullptr, nullptr); };
  fresh();
  const char* text = nullptr;
  SweepAllocationFailures<NewFailure>(
      UnderFailure::kFails,
      [&] {
        text = getstring("IDUS_HELLO|Hello");
        return strcmp(text, "Hallo PRODUCT") == 0;
      },
      [&](const SweepRun& run) {
        if (!run.ok) EXPECT_STREQ(text, "Hello");
        // Whatever failed, a lookup with memory gives the resolved text.
        EXPECT_STREQ(getstring("IDUS_HELLO|Hello"), "Hallo PRODUCT");
        fresh();
      });
  getstring_init("/nonexistent", nullptr, nullptr);
}

TEST(GetstringOutOfMemory, StringObjectFormGivesItsArgument) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("Localizable.strings"), "\"IDUS_HELLO\" = \"Hallo\";\n"));
  NSString* literal = NSString::stringWithUTF8String("IDUS_HELLO|Hello");
  ASSERT_NE(literal, nullptr);
  auto fresh = [&] { getstring_init(dir.path().c_str(), nullptr, nullptr); };
  fresh();
  NSString* r = nullptr;
  // Unresolved: the argument itself; resolved: the cached text.
  SweepAllocationFailures<NewFailure>(
      UnderFailure::kFails,
      [&] {
        r = getstring(literal);
        return r != literal;
      },
      [&](const SweepRun& run) {
        if (run.ok) EXPECT_EQ(r->UTF8String(), "Hallo");
        EXPECT_EQ(getstring(literal)->UTF8String(), "Hallo");
        fresh();
      });
  literal->release();
  getstring_init("/nonexistent", nullptr, nullptr);
}

TEST(StringsFileOutOfMemory, RefusedCleanly) {
  macos::StringsTable t;
  std::string error;
  const std::string bytes = "\"a\" = \"b\"; \"c\" = \"d\";";
  SweepAllocationFailures<NewFailure>(
      UnderFailure::kFails, [&] { return macos::ParseStringsFile(bytes, &t, &error); },
      [&](const SweepRun& run) {
        if (!run.ok) {
          EXPECT_EQ(error, "out of memory");
          EXPECT_TRUE(t.empty());
        } else {
          EXPECT_EQ(t.size(), 2u);
        }
      });
}

}  // namespace
