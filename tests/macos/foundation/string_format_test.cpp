// Foundation's string formatting: printf conversions as the C library writes
// them, "%@" with descriptions, and formats it does not follow.
#include "macos/string_format.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace {

// Checks the formatter in two ways. For plain printf conversions, SAME hands one argument list to
// Ours and to Libc, so the C library's output is the reference. Objects, and formats at which the
// formatter stops, have no such reference and are compared with literal text. Ours also fails the
// test when the formatter reports failure, and both wrappers open and close their own va_list.
std::string Ours(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  EXPECT_TRUE(macos::FormatUTF8(format, args, &out));
  va_end(args);
  return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Output is cut at 4095 characters, so a format compared through SAME has to stay shorter than
// that. The return makes a std::string from the local buffer, which is gone afterwards.
std::string Libc(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[4096];
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}
#pragma GCC diagnostic pop

// Each format gets the same arguments through both formatters.
#define SAME(format, ...) EXPECT_EQ(Ours(format, __VA_ARGS__), Libc(format, __VA_ARGS__)) << format

TEST(StringFormat, PrintfConversionsAsTheCLibraryWritesThem) {
  SAME("%d|%5d|%-5d|%+d|%05d|% d|%i", -42, 42, 42, 42, 42, 42, 7);
  // Short sizes cut the value: 300 as %hhd is 44 (300 - 256), and 70000 as %hd is 4464 (70000 -
  // 65536).
  SAME("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -1L, -9000000000LL, INTMAX_MIN, static_cast<ssize_t>(-3),
       static_cast<ptrdiff_t>(-4));
  SAME("%u %x %X %#o %lu %llx %zu %qu", 3000000000u, 0xbeefu, 0xbeefu, 8u, 18446744073709551615UL,
       0x123456789abcULL, static_cast<size_t>(99), 5ULL);
  SAME("%f %.2f %10.3e %g %G %a %Lf", 3.14159, 2.5, 12345.678, 1e-10, 1e20, 1.0, 2.75L);
  // Each star takes an int ahead of the value it applies to: 6 is the width for 12, and 9 and 2
  // are the width and precision for 3.14159.
  SAME("%*d|%-*s|%.*s|%*.*f", 6, 12, 8, "ab", 3, "abcdef", 9, 2, 3.14159);
  SAME("%c%c %s %.3s %10s %p %%", 'o', 'k', "text", "truncated", "right", reinterpret_cast<void*>(0x1234));
  SAME("%s and %s", "a long text that does not fit a small buffer of the formatter at all, not even close",
       "\xC3\xBC");
  EXPECT_EQ(Ours("no conversion"), "no conversion");
  EXPECT_EQ(Ours(""), "");
}

TEST(StringFormat, ObjectsAndFormatsItDoesNotFollow) {
  CFStringRef items[] = {CFSTR("x"), CFSTR("y")};
  CFArrayRef inner = CFArrayCreate(nullptr, reinterpret_cast<const void**>(items), 2, &kCFTypeArrayCallBacks);
  const void* outer_items[] = {inner, CFSTR("z")};
  CFArrayRef outer = CFArrayCreate(nullptr, outer_items, 2, &kCFTypeArrayCallBacks);
  CFArrayRef empty = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  const char path[] = "/tmp/a b";
  // 8 is the byte length of the path without its null byte.
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path), 8,
                                                         false);
  // The text holds a "%d" of its own, which must come out unchanged and not be read as a
  // conversion.
  NSString* text = NSString::stringWithUTF8String("Gr\xC3\xBC\xC3\x9F 100%d");

  EXPECT_EQ(Ours("[%@] [%@] %d", text, nullptr, 5), "[Gr\xC3\xBC\xC3\x9F 100%d] [(null)] 5");
  // Each level of nesting indents its items by four more spaces.
  EXPECT_EQ(Ours("%@", outer), "(\n    (\n        x,\n        y\n    ),\n    z\n)");
  EXPECT_EQ(Ours("%@|%@", empty, url), "()|file:///tmp/a b");
  // Positional arguments and unknown conversions end the formatting there.
  EXPECT_EQ(Ours("a %d %1$d b", 1, 2), "a 1 %1$d b");
  EXPECT_EQ(Ours("%s %C rest %d", "x", 0x41, 3), "x %C rest %d");
  EXPECT_EQ(Ours("100%"), "100%");
  // "%n" stores nothing.
  int n = -7;
  // The pointer is still consumed; otherwise %d would take it in place of the 4.
  EXPECT_EQ(Ours("ab%n%d", &n, 4), "ab4");
  EXPECT_EQ(n, -7);

  NSString* made = macos::StringWithFormat(macos::BridgeToNS(CFSTR("%@-%03d")), text, 7);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->UTF8String(), "Gr\xC3\xBC\xC3\x9F 100%d-007");
  made->release();
  // Not UTF-8 after formatting: no string.
  EXPECT_EQ(macos::StringWithFormat(macos::BridgeToNS(CFSTR("%s")), "\xFF"), nullptr);
  EXPECT_EQ(macos::StringWithFormat(nullptr), nullptr);

  text->release();
  CFRelease(url);
  CFRelease(empty);
  // The outer array holds its own reference to the inner one, so both are released here.
  CFRelease(outer);
  CFRelease(inner);
}

}  // namespace
