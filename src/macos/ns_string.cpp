// The string object of Foundation, bridged to the CoreFoundation string.

#include "cf_object.h"

namespace {

// Treats a Foundation string as the CoreFoundation string it is: the casts here convert the
// pointer and leave the reference count alone. The methods hand their work to the CF functions, so
// both kinds of reference count the same object.
const __CFString* Str(const NSString* s) { return static_cast<const __CFString*>(s); }

}  // namespace

namespace macos {

CFStringRef BridgeToCF(const NSString* string) { return string ? Str(string) : nullptr; }

NSString* BridgeToNS(CFStringRef string) {
  return string ? static_cast<NSString*>(const_cast<__CFString*>(string)) : nullptr;
}

}  // namespace macos

NSString* NSString::stringWithUTF8String(const char* text) {
  // The reference made by the create call passes to the caller, who balances it with release.
  return macos::BridgeToNS(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

NSUInteger NSString::length() const { return static_cast<NSUInteger>(CFStringGetLength(Str(this))); }

bool NSString::isEqualToString(const NSString* other) const {
  return other && CFStringCompare(Str(this), Str(other), 0) == kCFCompareEqualTo;
}

std::string NSString::UTF8String() const {
  return macos::NoThrow<std::string>(std::string(), [&] { return macos::StringToUTF8(Str(this)); });
}

NSString* NSString::retain() {
  CFRetain(Str(this));
  return this;
}

void NSString::release() { CFRelease(Str(this)); }
