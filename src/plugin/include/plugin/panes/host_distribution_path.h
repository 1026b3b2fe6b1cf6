// The path of the installer package as the Installer tells it to a pane.
#pragma once

#include <string>

#include "macos/InstallerPlugins.h"

namespace HostViewDistributionPath {

// The full path of the installer package; "" while the host has not told it.
// Before macOS 10.15 it is the file that the window of the pane's content
// view represents, asked anew each time. From 10.15 on the host view
// controller is asked, under the pane's lock; its answer is stored once for
// the whole process and announced to the pane's observers as a change of
// "packagePath", on the thread on which the host delivers it. While an answer
// is awaited the host is not asked again, and an answer that comes after the
// path is known changes nothing.
std::string packagePath(InstallerPane* pane);

// The stored path ("" while none); does not ask the host.
std::string cachedPackagePath();
// Forgets the stored path and any question in flight (tests).
void resetPackagePathForTesting();

}  // namespace HostViewDistributionPath
