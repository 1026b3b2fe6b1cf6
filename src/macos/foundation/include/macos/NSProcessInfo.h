// Process information: the (simulated) operating-system version, names and
// arguments of the process, and unique strings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "macos/NSObject.h"
#include "macos/system_version.h"

class NSProcessInfo : public NSObject {
 public:
  static NSProcessInfo* processInfo();

  // Whether the object answers operatingSystemVersion (10.10 and later).
  bool respondsToOperatingSystemVersion() const;
  NSOperatingSystemVersion operatingSystemVersion() const;
  bool isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& version) const;

  std::string processName() const;
  int processIdentifier() const;
  std::vector<std::string> arguments() const;
  // Name and value of each environment variable, in the environment's order.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // A new text on every call, unique across processes and machines: 128
  // random bits from the system's generator, with the process id.
  std::string globallyUniqueString() const;
};
