// The string object of Foundation, bridged to the CoreFoundation string.

#include "macos/Foundation.h"

#include <exception>

// NSString has no data and no virtual functions: an NSString pointer is the
// address of a CoreFoundation string object, handed out by BridgeToNS, and
// every member works on that object through the CoreFoundation calls.

namespace {

CFStringRef Str(const NSString* s) { return reinterpret_cast<CFStringRef>(s); }

}  // namespace

namespace macos {

CFStringRef BridgeToCF(const NSString* string) { return string ? Str(string) : nullptr; }

NSString* BridgeToNS(CFStringRef string) {
  return string ? reinterpret_cast<NSString*>(const_cast<__CFString*>(string)) : nullptr;
}

}  // namespace macos

NSString* NSString::stringWithUTF8String(const char* text) {
  return macos::BridgeToNS(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

NSUInteger NSString::length() const { return static_cast<NSUInteger>(CFStringGetLength(Str(this))); }

bool NSString::isEqualToString(const NSString* other) const {
  return other && CFStringCompare(Str(this), Str(other), 0) == kCFCompareEqualTo;
}

std::string NSString::UTF8String() const {
  try {
    return macos::StringToUTF8(Str(this));
  } catch (const std::exception&) {
    return std::string();  // out of memory: no exception leaves this layer
  }
}

NSString* NSString::retain() {
  CFRetain(Str(this));
  return this;
}

void NSString::release() { CFRelease(Str(this)); }
