// The program that plays the Installer: it loads a plug-in bundle, shows
// the section's panes in its window through a renderer, answers the panes'
// questions (the package path, alerts) and ends with the run's status.
#pragma once

#include <memory>
#include <string>

#include "host/options.h"
#include "host/renderer.h"

namespace host {

constexpr int kExitFinished = 0;
constexpr int kExitUsage = 2;
constexpr int kExitTerminated = 3;
constexpr int kExitWatchdog = 4;

// The executable of the bundle folder: Contents/MacOS/<CFBundleExecutable of
// Contents/Info.plist>, else the only file in Contents/MacOS; "" when none.
std::string BundleExecutable(const std::string& bundle);

// Runs the Installer on the main thread until the section ends, the plug-in
// ends the Installer or the watchdog fires; returns the exit status. Messages
// of the host itself go to standard error.
int RunInstaller(const Options& options, Renderer* renderer);

}  // namespace host
