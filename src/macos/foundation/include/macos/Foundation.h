// Foundation as far as this system uses it: the string object NSString.
//
// As on macOS, a string object and a CoreFoundation string are the same
// object seen through two types ("toll-free bridged"): every CFStringRef is an
// NSString and the other way round, and macos::BridgeToCF / BridgeToNS change
// the type only, never the ownership or the reference count.
#pragma once

#include "macos/CoreFoundation.h"

typedef unsigned long NSUInteger;

class NSString {
 public:
  // A new string from UTF-8 text, owned by the caller (release()); null for a
  // null text or bytes that are not UTF-8.
  static NSString* stringWithUTF8String(const char* text);

  // The length in UTF-16 code units.
  NSUInteger length() const;
  // Exact comparison of the code units.
  bool isEqualToString(const NSString* other) const;
  // The UTF-8 form ("" when the text has none, e.g. an unpaired surrogate).
  std::string UTF8String() const;

  NSString* retain();
  void release();

  NSString(const NSString&) = delete;
  NSString& operator=(const NSString&) = delete;

 protected:
  NSString() = default;
  ~NSString() = default;
};

namespace macos {

// The same object, seen as a CoreFoundation string (null for null).
CFStringRef BridgeToCF(const NSString* string);
// The same object, seen as a string object (null for null).
NSString* BridgeToNS(CFStringRef string);

}  // namespace macos
