// Arrays: immutable arrays of retained values.

#include "cf_object.h"

// Arrays hold one retain on each value from creation until this destructor releases it.
__CFArray::~__CFArray() {
  for (CFTypeRef v : values) CFRelease(v);
}

const CFArrayCallBacks kCFTypeArrayCallBacks = {0};

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*) {
  return macos::NoThrow<CFArrayRef>(nullptr, [&]() -> CFArrayRef {
    // Null values are accepted only with count 0, which gives an empty array.
    if (count < 0 || (!values && count)) return nullptr;
    auto* a = new __CFArray;
    for (CFIndex i = 0; i < count; ++i) a->values.push_back(CFRetain(values[i]));
    return a;
  });
}

CFIndex CFArrayGetCount(CFArrayRef array) { return array ? static_cast<CFIndex>(array->values.size()) : 0; }

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  // With three values, index 3 gives null. The result is not retained for the caller.
  if (!array || index < 0 || static_cast<size_t>(index) >= array->values.size()) return nullptr;
  return array->values[static_cast<size_t>(index)];
}
