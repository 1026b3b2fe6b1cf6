// NSString: made from UTF-8 and bridged, refusing what is not UTF-8.
#include "macos/Foundation.h"

#include <gtest/gtest.h>

namespace {

TEST(NSStringTest, MadeFromUTF8AndBridged) {
  NSString* s = NSString::stringWithUTF8String("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length(), 7u);  // UTF-16 code units: the emoji is a surrogate pair
  EXPECT_EQ(s->UTF8String(), "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");

  // Bridging changes the type, never the object or its count.
  CFStringRef cf = macos::BridgeToCF(s);
  EXPECT_EQ(static_cast<const void*>(cf), static_cast<const void*>(s));
  EXPECT_EQ(macos::BridgeToNS(cf), s);
  EXPECT_EQ(CFGetRetainCount(cf), 1);
  EXPECT_EQ(CFStringGetLength(cf), 7);
  EXPECT_EQ(s->retain(), s);
  EXPECT_EQ(CFGetRetainCount(cf), 2);
  s->release();
  EXPECT_EQ(CFGetRetainCount(cf), 1);

  // A CoreFoundation string is a string object too.
  CFStringRef made = CFStringCreateWithCString(nullptr, "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80",
                                               kCFStringEncodingUTF8);
  EXPECT_TRUE(macos::BridgeToNS(made)->isEqualToString(s));
  EXPECT_FALSE(macos::BridgeToNS(CFSTR("Gruss"))->isEqualToString(s));
  EXPECT_FALSE(s->isEqualToString(nullptr));
  CFRelease(made);
  s->release();

  EXPECT_EQ(macos::BridgeToCF(nullptr), nullptr);
  EXPECT_EQ(macos::BridgeToNS(nullptr), nullptr);
}

TEST(NSStringTest, RefusesWhatIsNotUTF8) {
  for (const char* bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"})
    EXPECT_EQ(NSString::stringWithUTF8String(bad), nullptr) << bad;
  EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
  NSString* empty = NSString::stringWithUTF8String("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length(), 0u);
  empty->release();
}

}  // namespace
