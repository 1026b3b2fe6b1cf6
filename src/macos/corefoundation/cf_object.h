// Object layouts behind the CoreFoundation handles (private to this layer).
#pragma once

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "macos/CoreFoundation.h"
#include "macos/cf_object_base.h"
#include "macos/strings_file.h"

struct __CFData : __CFObject {
  __CFData() : __CFObject(kData) {}
  std::vector<UInt8> bytes;
};

// Foundation's string object is this same object seen through another type
// (see macos/Foundation.h).
struct __CFString : __CFObject {
  __CFString() : __CFObject(kString) {}
  std::u16string units;
  // The UTF-8 form kept with a constant string, which CFStringGetCStringPtr
  // hands out; empty (and not offered) for every other string.
  bool has_cstring = false;
  std::string cstring;
};

struct __CFNumber : __CFObject {
  __CFNumber() : __CFObject(kNumber) {}
  bool is_float = false;
  int64_t integer = 0;
  double real = 0;
};

struct __CFBoolean : __CFObject {
  __CFBoolean() : __CFObject(kBoolean) {}
  bool value = false;
};

struct __CFDictionary : __CFObject {
  __CFDictionary() : __CFObject(kDictionary) {}
  ~__CFDictionary() override;
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // retained keys and values, in insertion order
};

struct __CFArray : __CFObject {
  __CFArray() : __CFObject(kArray) {}
  ~__CFArray() override;
  std::vector<CFTypeRef> values;
};

struct __CFURL : __CFObject {
  __CFURL() : __CFObject(kURL) {}
  std::string path;
};

struct __CFBundle : __CFObject {
  __CFBundle() : __CFObject(kBundle) {}
  std::string root;       // the folder the bundle was made from
  std::string resources;  // Contents/Resources, or the folder itself
  std::mutex lock;        // guards what follows
  bool localization_chosen = false;
  std::string localization;  // chosen language folder name without ".lproj", "" for none
  std::map<std::string, std::shared_ptr<macos::StringsTable>> tables;
};

namespace macos {

__CFString* NewString(std::u16string units);
bool NumbersEqual(const __CFNumber* a, const __CFNumber* b);

// Runs fn; running out of memory (or a size beyond what a string can hold)
// gives `failed` instead of an exception, so none leaves this layer.
template <typename T, typename Fn>
T NoThrow(T failed, Fn fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    return failed;
  }
}

}  // namespace macos
