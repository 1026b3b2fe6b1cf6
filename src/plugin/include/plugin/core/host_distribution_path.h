// The path of the installer package as the Installer tells it to a pane.
#pragma once

#include <string>

#include "macos/InstallerPlugins.h"

namespace HostViewDistributionPath {

// The full path of the installer package; "" while the host has not told
// it, or when it told an empty path.
// Before macOS 10.15 it is the file that the window of the pane's content
// view represents, asked anew each time. From 10.15 on the host view
// controller is asked, under the pane's lock; its answer, an empty one
// included, is stored once for the whole process and announced to the
// pane's observers as a change of "packagePath", on the thread on which the
// host delivers it (within this call when the host answers at once). The
// block given to the host keeps the pane alive until it has run or the host
// has dropped it. While an answer is awaited, and once the host has
// answered, the host is not asked again; a second answer changes nothing.
std::string packagePath(InstallerPane* pane);

// The stored path ("" while none); does not ask the host.
std::string cachedPackagePath();
// Forgets the stored path, the host's answer and any question in flight (tests).
void resetPackagePathForTesting();

}  // namespace HostViewDistributionPath
