// The file manager as far as this system uses it.
#pragma once

#include <string>

#include "macos/NSObject.h"

class NSFileManager : public NSObject {
 public:
  static NSFileManager* defaultManager();

  // Whether path names an entry (links followed); *is_directory tells
  // whether it is a folder.
  bool fileExistsAtPath(const std::string& path, bool* is_directory = nullptr) const;
  // Removes the entry at path, a folder with everything in it. A symbolic
  // link is removed itself, never what it points to, at every depth. False
  // (with the system error text in *error when given) when something could
  // not be removed.
  bool removeItemAtPath(const std::string& path, std::string* error = nullptr) const;
};

// The user's temporary folder, ending in '/': $TMPDIR (a '/' added when it
// has none) when it is set and not empty, else "/tmp/".
std::string NSTemporaryDirectory();
