// The object behind every CoreFoundation handle: its kind and its reference
// count. The stand-ins of other frameworks derive their objects from it, so
// that CFRetain and CFRelease serve them too (kOther; the destructor runs
// when the last reference goes).
#pragma once

#include <atomic>

struct __CFObject {
  enum Type { kString, kArray, kURL, kBundle, kData, kOther, kNumber, kBoolean, kDictionary };
  explicit __CFObject(Type t) : type(t) {}
  virtual ~__CFObject() = default;
  const Type type;
  std::atomic<long> refs{1};
  bool immortal = false;
};
