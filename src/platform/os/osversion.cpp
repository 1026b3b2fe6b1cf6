// The operating-system version from the process information or Gestalt, and
// the version comparisons.
#include "platform/os/osversion.h"

#include <tuple>

#include "macos/system_version.h"
#include "platform/text/tutils.h"

// Reads the macOS version into an optional struct and an optional "major.minor.patch" string, and
// orders such versions. NSProcessInfo is asked first; without it, Gestalt answers. Its packed
// number up to 0x103F is decoded digit by digit: 0x1039 gives 10*1+0 = 10, 3 and 9. Above that,
// one hex digit per part is too narrow, so three separate selectors are read. A failing Gestalt
// call returns false before either output is touched.
bool sys_info_get_os_version(os_version_t* out, char* text, size_t size) {
  long major = 0, minor = 0, patch = 0;
  if (macos::ProcessInfoHasOperatingSystemVersion()) {
    NSOperatingSystemVersion v = macos::ProcessInfoOperatingSystemVersion();
    major = v.majorVersion;
    minor = v.minorVersion;
    patch = v.patchVersion;
  } else {
    SInt32 packed = 0;
    if (Gestalt(gestaltSystemVersion, &packed) != noErr) return false;
    if (packed <= 0x103F) {
      major = 10 * ((packed >> 12) & 0xF) + ((packed >> 8) & 0xF);
      minor = (packed >> 4) & 0xF;
      patch = packed & 0xF;
    } else {
      SInt32 a = 0, b = 0, c = 0;
      if (Gestalt(gestaltSystemVersionMajor, &a) != noErr ||
          Gestalt(gestaltSystemVersionMinor, &b) != noErr || Gestalt(gestaltSystemVersionBugFix, &c) != noErr)
        return false;
      major = a;
      minor = b;
      patch = c;
    }
  }
  if (out) {
    out->major = static_cast<int>(major);
    out->minor = static_cast<int>(minor);
    out->patch = static_cast<int>(patch);
  }
  if (text) sprintf_m(text, size, "%ld.%ld.%ld", major, minor, patch);
  return true;
}

namespace {
// Tuples compare part by part as numbers, so 10.9.5 sorts before 10.10.0 although its text would
// not.
std::tuple<int, int, int> key(const os_version_t& v) { return std::make_tuple(v.major, v.minor, v.patch); }
}  // namespace

bool operator==(const os_version_t& a, const os_version_t& b) { return key(a) == key(b); }
bool operator!=(const os_version_t& a, const os_version_t& b) { return key(a) != key(b); }
bool operator<(const os_version_t& a, const os_version_t& b) { return key(a) < key(b); }
bool operator>(const os_version_t& a, const os_version_t& b) { return key(a) > key(b); }
bool operator<=(const os_version_t& a, const os_version_t& b) { return key(a) <= key(b); }
bool operator>=(const os_version_t& a, const os_version_t& b) { return key(a) >= key(b); }
