// The simulated macOS version: its setting and the process-information and
// Gestalt answers made from it.
#include "macos/system_version.h"

#include <mutex>

namespace macos {
namespace {

// Keeps one simulated system behind a mutex and answers version queries from copies of it. Each
// query takes a single snapshot, so its parts belong together, but two calls may straddle a
// change.
std::mutex g_lock;
SimulatedSystem g_system;

}  // namespace

void SetSimulatedSystem(const SimulatedSystem& system) {
  std::lock_guard<std::mutex> g(g_lock);
  g_system = system;
}

SimulatedSystem GetSimulatedSystem() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_system;
}

void SetSimulatedOSVersion(int major, int minor, int patch) {
  // Starts from the defaults, so forced answers, a packed value and failing selectors set earlier
  // are dropped.
  SimulatedSystem s;
  s.major = major;
  s.minor = minor;
  s.patch = patch;
  SetSimulatedSystem(s);
}

bool ProcessInfoHasOperatingSystemVersion() {
  SimulatedSystem s = GetSimulatedSystem();
  if (s.process_info_version >= 0) return s.process_info_version != 0;
  // Compares minor only within major 10: 10.9 gives false, 10.10 and 11.0 give true.
  return s.major > 10 || (s.major == 10 && s.minor >= 10);
}

NSOperatingSystemVersion ProcessInfoOperatingSystemVersion() {
  SimulatedSystem s = GetSimulatedSystem();
  return NSOperatingSystemVersion{s.major, s.minor, s.patch};
}

}  // namespace macos

OSErr Gestalt(OSType selector, SInt32* response) {
  macos::SimulatedSystem s = macos::GetSimulatedSystem();
  int bit;
  SInt32 value;
  switch (selector) {
    case gestaltSystemVersion: {
      bit = 0;
      if (s.packed >= 0) {
        value = static_cast<SInt32>(s.packed);
      } else {
        auto cap = [](int v, int max) { return v < 0 ? 0 : (v > max ? max : v); };
        int major = cap(s.major, 99);
        // One hex digit per decimal digit, two for the major: 14.5.0 gives 0x1450, and 10.15.7
        // gives 0x1097 because the minor is capped at 9.
        value = ((major / 10) << 12) | ((major % 10) << 8) | (cap(s.minor, 9) << 4) | cap(s.patch, 9);
      }
      break;
    }
    case gestaltSystemVersionMajor:
      bit = 1;
      value = s.major;
      break;
    case gestaltSystemVersionMinor:
      bit = 2;
      value = s.minor;
      break;
    case gestaltSystemVersionBugFix:
      bit = 3;
      value = s.patch;
      break;
    default: return gestaltUndefSelectorErr;
  }
  // Tested before the write, so a failing selector leaves *response untouched.
  if (s.failing_selectors & (1u << bit)) return gestaltUndefSelectorErr;
  if (!response) return gestaltUndefSelectorErr;
  *response = value;
  return noErr;
}
