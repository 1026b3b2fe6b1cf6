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
