// CoreFoundation numbers, booleans, dictionaries, type ids and the direct
// C-string access of strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "macos/CoreFoundation.h"

namespace {

// Exercises how values survive storage in CoreFoundation objects: numbers read back in other
// types, dictionary entries looked up by key content, and constant strings read in place. Retain
// counts are the probe for ownership, so each object made here is released at the end of its test.
// The last test compares type ids, which tell the kinds of object apart at run time.
TEST(CFNumber, ConversionsReportLoss) {
  // 1LL << 31 is 2147483648, one more than a 32-bit int can hold.
  long long big = 1LL << 31, small = -5;
  double half = 2.5;
  CFNumberRef b = CFNumberCreate(nullptr, kCFNumberLongLongType, &big);
  CFNumberRef s = CFNumberCreate(nullptr, kCFNumberLongLongType, &small);
  CFNumberRef h = CFNumberCreate(nullptr, kCFNumberDoubleType, &half);
  ASSERT_TRUE(b && s && h);
  int i = 0;
  EXPECT_FALSE(CFNumberGetValue(b, kCFNumberIntType, &i));
  EXPECT_TRUE(CFNumberGetValue(s, kCFNumberIntType, &i));
  EXPECT_EQ(-5, i);
  EXPECT_FALSE(CFNumberGetValue(h, kCFNumberIntType, &i));
  // A lossy read returns false but still stores the truncated value, so 2.5 leaves 2.
  EXPECT_EQ(2, i);
  int16_t sh = 0;
  EXPECT_FALSE(CFNumberGetValue(b, kCFNumberSInt16Type, &sh));
  long long back = 0;
  EXPECT_TRUE(CFNumberGetValue(b, kCFNumberSInt64Type, &back));
  EXPECT_EQ(big, back);
  EXPECT_FALSE(CFNumberGetValue(b, 999, &back));
  EXPECT_EQ(nullptr, CFNumberCreate(nullptr, 999, &big));
  EXPECT_EQ(nullptr, CFNumberCreate(nullptr, kCFNumberIntType, nullptr));
  CFRelease(b);
  CFRelease(s);
  CFRelease(h);
}

TEST(CFDictionary, KeysByContentValuesRetained) {
  CFStringRef key = CFStringCreateWithCString(nullptr, "HTTPSProxy", kCFStringEncodingUTF8);
  CFStringRef value = CFStringCreateWithCString(nullptr, "host", kCFStringEncodingUTF8);
  CFStringRef other = CFStringCreateWithCString(nullptr, "other", kCFStringEncodingUTF8);
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  ASSERT_TRUE(key && value && other && d);
  CFDictionarySetValue(d, key, value);
  // One reference belongs to this test and one to the dictionary.
  EXPECT_EQ(2, CFGetRetainCount(value));
  EXPECT_EQ(value, CFDictionaryGetValue(d, CFSTR("HTTPSProxy")));
  // This key is a different object with equal text, so the entry is replaced, not added. The
  // dictionary drops its reference to the old value, whose count goes from 2 back to 1.
  CFDictionarySetValue(d, CFSTR("HTTPSProxy"), other);  // replaces
  EXPECT_EQ(1, CFDictionaryGetCount(d));
  EXPECT_EQ(1, CFGetRetainCount(value));
  EXPECT_EQ(other, CFDictionaryGetValue(d, key));
  EXPECT_EQ(nullptr, CFDictionaryGetValue(d, CFSTR("missing")));
  CFRelease(d);
  EXPECT_EQ(1, CFGetRetainCount(other));

  const void* keys[] = {CFSTR("a"), CFSTR("b")};
  // The null sits in the second slot: a count of 2 reaches it and the whole creation is refused,
  // while a count of 1 stops before it and succeeds.
  const void* values[] = {kCFBooleanTrue, nullptr};
  EXPECT_EQ(nullptr, CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks));
  CFDictionaryRef one = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
  ASSERT_NE(nullptr, one);
  EXPECT_TRUE(CFBooleanGetValue(static_cast<CFBooleanRef>(CFDictionaryGetValue(one, CFSTR("a")))));
  CFRelease(one);
  CFRelease(key);
  CFRelease(value);
  CFRelease(other);
}

TEST(CFTypes, IdsAndDirectCStrings) {
  CFStringRef made = CFStringCreateWithCString(nullptr, "made", kCFStringEncodingUTF8);
  int v = 1;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &v);
  EXPECT_EQ(CFStringGetTypeID(), CFGetTypeID(made));
  EXPECT_EQ(CFNumberGetTypeID(), CFGetTypeID(n));
  EXPECT_EQ(CFBooleanGetTypeID(), CFGetTypeID(kCFBooleanFalse));
  EXPECT_NE(CFStringGetTypeID(), CFNumberGetTypeID());
  EXPECT_NE(CFDictionaryGetTypeID(), CFArrayGetTypeID());
  EXPECT_EQ(0u, CFGetTypeID(nullptr));
  // Only constant strings keep a C string to hand out.
  EXPECT_EQ(nullptr, CFStringGetCStringPtr(made, kCFStringEncodingUTF8));
  EXPECT_STREQ("const", CFStringGetCStringPtr(CFSTR("const"), kCFStringEncodingUTF8));
  EXPECT_STREQ("const", CFStringGetCStringPtr(CFSTR("const"), kCFStringEncodingASCII));
  // The last letter lies outside ASCII, so even a constant string has no ASCII form to point at;
  // the same bytes are handed out as UTF-8.
  EXPECT_EQ(nullptr, CFStringGetCStringPtr(CFSTR("caf\xc3\xa9"), kCFStringEncodingASCII));
  EXPECT_STREQ("caf\xc3\xa9", CFStringGetCStringPtr(CFSTR("caf\xc3\xa9"), kCFStringEncodingUTF8));
  CFRelease(made);
  CFRelease(n);
}

}  // namespace
