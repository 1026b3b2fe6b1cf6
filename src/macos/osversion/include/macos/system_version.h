// The operating-system version as macOS reports it: the process-information
// object's operatingSystemVersion (10.10 and later) and the Gestalt service.
// This machine is not macOS, so the version is simulated: by default a
// current release, settable by the host program and by tests. It never
// reflects the Linux kernel's version.
#pragma once

#include <stdint.h>

typedef int32_t SInt32;
typedef int16_t OSErr;
typedef uint32_t OSType;

enum : OSType {
  gestaltSystemVersion = 0x73797376,        // 'sysv': packed BCD version, e.g. 0x1039
  gestaltSystemVersionMajor = 0x73797331,   // 'sys1'
  gestaltSystemVersionMinor = 0x73797332,   // 'sys2'
  gestaltSystemVersionBugFix = 0x73797333,  // 'sys3'
};

enum : OSErr { noErr = 0, gestaltUndefSelectorErr = -5551 };

// Asks the Gestalt service; noErr with *response set, else an error.
OSErr Gestalt(OSType selector, SInt32* response);

struct NSOperatingSystemVersion {
  long majorVersion;
  long minorVersion;
  long patchVersion;
};

namespace macos {

// The simulated system. Defaults: version 14.5.0, the process-information
// query present (as on every release from 10.10), Gestalt working.
struct SimulatedSystem {
  int major = 14;
  int minor = 5;
  int patch = 0;
  // Whether the process-information object answers operatingSystemVersion.
  // Follows the version (10.10 and later) unless forced.
  int process_info_version = -1;  // -1: by version, 0: absent, 1: present
  // Packed 'sysv' value; -1 derives it from the version (parts above 9 are
  // capped at 9, as the service does).
  long packed = -1;
  // Selectors that fail (bit 0 sysv, 1 sys1, 2 sys2, 3 sys3).
  unsigned failing_selectors = 0;
};

void SetSimulatedSystem(const SimulatedSystem& system);
SimulatedSystem GetSimulatedSystem();
// Shorthand: sets the version and derives everything else from it.
void SetSimulatedOSVersion(int major, int minor, int patch);

// Whether the process-information object answers operatingSystemVersion.
bool ProcessInfoHasOperatingSystemVersion();
// The process-information object's version.
NSOperatingSystemVersion ProcessInfoOperatingSystemVersion();

}  // namespace macos
