// The end of the installation, and the process diagnostic.

#include "plugin/process/terminate.h"

#include "macos/AppKit.h"
#include "macos/NSLog.h"
#include "macos/NSProcessInfo.h"

namespace {

// The settings carry passwords and tokens in the environment too; their
// values never reach a log.
bool IsSecretName(const std::string& name) {
  // A word counts anywhere in the name but only in capitals: DB_PASSWORD_OLD is hidden by
  // "PASSWORD".
  for (const char* word : {"PASSWORD", "PASSWD", "SECRET", "TOKEN"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

void terminate() {
  // From macOS 10.15 on the Installer application is ended by force. On older systems closing the
  // main window is the only step taken.
  if (NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({10, 15, 0})) terminateInstaller();
  if (NSWindow* window = NSApplication::sharedApplication()->mainWindow()) window->close();
  NSLog("Installation exited");
}

void terminateInstaller() {
  auto apps = NSWorkspace::sharedWorkspace()->runningApplicationsWithBundleIdentifier("com.apple.installer");
  // Finding no Installer is logged and not fatal; terminate still goes on to close the window.
  if (apps.empty()) {
    NSLog("ERROR: No Installer application running\n");
    return;
  }
  if (apps.size() > 1) NSLog("WARNING: several instances of Installer application running\n");
  // Instances are not told apart, so every running Installer is ended, including one that the user
  // opened for something else.
  for (const auto& app : apps) app->forceTerminate();
}

void print_process_info() {
  NSProcessInfo* info = NSProcessInfo::processInfo();
  NSLog("Process name=%s pid=%d\n", info->processName().c_str(), info->processIdentifier());
  NSLog("Process arguments: \n");
  for (const std::string& a : info->arguments()) NSLog("\t%s", a.c_str());
  NSLog("Process environment: \n");
  // The name is always logged, so a hidden entry still shows that the variable was set.
  for (const auto& e : info->environment())
    NSLog("\t%s=%s", e.first.c_str(), IsSecretName(e.first) ? "<hidden>" : e.second.c_str());
}
