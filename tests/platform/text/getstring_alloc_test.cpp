// Text lookups that run out of memory midway.
// The caller gets the default text, nothing half-made is cached, and the next
// lookup succeeds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "macos/CoreFoundation.h"
#include "macos/Foundation.h"
#include "macos/strings_file.h"
#include "platform/text/getstring.h"
#include "testsupport/testsupport.h"

namespace {
// Allocations left before operator new fails; negative: never fails.
thread_local long g_allocations_left = -1;
}  // namespace

void* operator new(size_t n) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

TEST(GetstringOutOfMemory, EveryFailurePointGivesTheDefaultAndCachesNothing) {
  testsupport::TempDir dir;
  ASSERT_TRUE(
      testsupport::WriteFile(dir.file("Localizable.strings"),
                             "\"IDUS_LANG\" = \"de\";\n\"IDUS_HELLO\" = \"Hallo ${ProductName}\";\n"));
  bool completed = false;
  for (long k = 0; k < 2000 && !completed; ++k) {
    getstring_init(dir.path().c_str(), nullptr, nullptr);
    g_allocations_left = k;
    const char* text = getstring("IDUS_HELLO|Hello");
    completed = g_allocations_left > 0;  // the lookup finished before the failure point
    g_allocations_left = -1;
    std::string got = text;
    EXPECT_TRUE(got == "Hello" || got == "Hallo PRODUCT") << k << ": " << got;
    // Whatever failed, a lookup with memory gives the resolved text.
    EXPECT_STREQ(getstring("IDUS_HELLO|Hello"), "Hallo PRODUCT") << k;
  }
  EXPECT_TRUE(completed);
  getstring_init("/nonexistent", nullptr, nullptr);
}

TEST(GetstringOutOfMemory, StringObjectFormGivesItsArgument) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir.file("Localizable.strings"), "\"IDUS_HELLO\" = \"Hallo\";\n"));
  NSString* literal = NSString::stringWithUTF8String("IDUS_HELLO|Hello");
  ASSERT_NE(literal, nullptr);
  bool completed = false;
  for (long k = 0; k < 2000 && !completed; ++k) {
    getstring_init(dir.path().c_str(), nullptr, nullptr);
    g_allocations_left = k;
    NSString* r = getstring(literal);
    completed = g_allocations_left > 0;
    g_allocations_left = -1;
    // Unresolved: the argument itself; resolved: the cached text.
    EXPECT_TRUE(r == literal || r->UTF8String() == "Hallo") << k;
    EXPECT_EQ(getstring(literal)->UTF8String(), "Hallo") << k;
  }
  EXPECT_TRUE(completed);
  literal->release();
  getstring_init("/nonexistent", nullptr, nullptr);
}

TEST(StringsFileOutOfMemory, RefusedCleanly) {
  macos::StringsTable t;
  std::string error;
  const std::string bytes = "\"a\" = \"b\"; \"c\" = \"d\";";
  bool completed = false;
  for (long k = 0; k < 200 && !completed; ++k) {
    g_allocations_left = k;
    bool ok = macos::ParseStringsFile(bytes, &t, &error);
    completed = g_allocations_left > 0;
    g_allocations_left = -1;
    if (!ok) {
      EXPECT_EQ(error, "out of memory");
      EXPECT_TRUE(t.empty());
    } else {
      EXPECT_EQ(t.size(), 2u);
    }
  }
  EXPECT_TRUE(completed);
}

}  // namespace
