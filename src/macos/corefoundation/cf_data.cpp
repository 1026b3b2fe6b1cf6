// Immutable byte blocks (CFData).
#include <cstring>

#include "cf_object.h"

// Copies the caller's bytes into an object that nothing here changes afterwards; the readers treat
// a null object as empty.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  return macos::NoThrow<CFDataRef>(nullptr, [&]() -> CFDataRef {
    if (length < 0 || (!bytes && length)) return nullptr;
    auto* d = new __CFData();
    d->bytes.assign(bytes, bytes + length);
    return d;
  });
}

CFIndex CFDataGetLength(CFDataRef data) { return data ? static_cast<CFIndex>(data->bytes.size()) : 0; }

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  return data && !data->bytes.empty() ? data->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
  if (!data || !buffer || range.location < 0 || range.length <= 0) return;
  const size_t at = static_cast<size_t>(range.location), n = static_cast<size_t>(range.length);
  // Compared by subtraction so that no sum can overflow. With 10 bytes and at = 8, n may be 2 at
  // most; anything longer copies nothing.
  if (at > data->bytes.size() || n > data->bytes.size() - at) return;
  memcpy(buffer, data->bytes.data() + at, n);
}
