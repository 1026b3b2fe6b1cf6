// URLs: file-system paths held as URLs.

#include <string.h>

#include "cf_object.h"

// Keeps a file path as raw bytes in a new URL object and copies it back out with a terminating
// NUL. Trailing slashes go at creation, so "/a/b//" is held as "/a/b", while a lone "/" stays.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* path, CFIndex length, Boolean) {
  return macos::NoThrow<CFURLRef>(nullptr, [&]() -> CFURLRef {
    if (!path || length < 0) return nullptr;
    auto* u = new __CFURL;
    u->path.assign(reinterpret_cast<const char*>(path), static_cast<size_t>(length));
    while (u->path.size() > 1 && u->path.back() == '/') u->path.pop_back();
    return u;
  });
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex size) {
  if (!url || !buffer || size <= 0 || url->path.size() + 1 > static_cast<size_t>(size)) return false;
  memcpy(buffer, url->path.c_str(), url->path.size() + 1);
  return true;
}
