// CoreFoundation data objects: copies of the bytes, ranges, equality and
// release, and refused arguments.
#include <gtest/gtest.h>

#include <string>

#include "macos/CoreFoundation.h"

namespace {

// Checks that a data object keeps its own bytes once the source buffer changes, that reads by
// range stay within those bytes, and that equality goes by content. The second test covers the
// edges, where length 0 gives a real object and impossible arguments give null.
TEST(CFDataTest, HoldsACopyOfTheBytes) {
  // The explicit length keeps the zero byte; without it the string would end after "a".
  std::string bytes("a\0bc", 4);
  CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), 4);
  ASSERT_NE(d, nullptr);
  bytes[0] = 'z';
  EXPECT_EQ(CFDataGetLength(d), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), 4), std::string("a\0bc", 4));
  UInt8 part[2] = {0, 0};
  CFDataGetBytes(d, CFRangeMake(2, 2), part);
  EXPECT_EQ(part[0], 'b');
  EXPECT_EQ(part[1], 'c');
  // A range beyond the data copies nothing.
  UInt8 untouched[3] = {1, 1, 1};
  // Bytes 3 to 5 are asked of 4; even byte 3, which exists, is not copied.
  CFDataGetBytes(d, CFRangeMake(3, 3), untouched);
  EXPECT_EQ(untouched[0], 1);

  CFDataRef same = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("a\0bc"), 4);
  CFDataRef other = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("a\0bd"), 4);
  EXPECT_TRUE(CFEqual(d, same));
  EXPECT_FALSE(CFEqual(d, other));
  EXPECT_EQ(CFGetRetainCount(d), 1);
  CFRetain(d);
  CFRelease(d);
  CFRelease(d);
  CFRelease(same);
  CFRelease(other);
}

TEST(CFDataTest, EmptyAndRefused) {
  CFDataRef empty = CFDataCreate(nullptr, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(CFDataGetLength(empty), 0);
  EXPECT_EQ(CFDataGetBytePtr(empty), nullptr);
  CFRelease(empty);
  EXPECT_EQ(CFDataCreate(nullptr, nullptr, 3), nullptr);
  // A negative length is refused even with a valid pointer.
  EXPECT_EQ(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), -1), nullptr);
  EXPECT_EQ(CFDataGetLength(nullptr), 0);
}

}  // namespace
