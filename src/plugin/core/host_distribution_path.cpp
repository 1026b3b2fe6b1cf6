// The package path from the Installer: the window's file before macOS 10.15,
// the host view controller's answer, stored once, from 10.15 on.

#include "plugin/core/host_distribution_path.h"

#include <mutex>

#include "macos/NSLog.h"
#include "platform/os/osversion.h"
#include "plugin/core/pane_ref.h"

namespace {

// The process-wide path, whether the host has answered (an empty answer is
// an answer too) and whether a question is in flight. Never freed: a late
// answer may arrive while the process ends.
struct Stored {
  std::mutex lock;
  std::string path;
  bool answered = false;
  bool asking = false;
};

Stored& State() {
  static Stored* stored = new Stored;
  return *stored;
}

bool HostAsked() {
  os_version_t v;
  return sys_info_get_os_version(&v, nullptr, 0) && !(v < os_version_t{10, 15, 0});
}

void Receive(InstallerPane* pane, const std::string& path) {
  Stored& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.asking = false;
    if (s.answered) return;  // a second answer changes nothing
    // Claimed here, in the same hold of the lock as the check: while it is
    // announced, the host is not asked again and another answer is a second one.
    s.answered = true;
  }
  pane->willChangeValueForKey("packagePath");
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.path = path;
  }
  pane->didChangeValueForKey("packagePath");
}

}  // namespace

namespace HostViewDistributionPath {

std::string packagePath(InstallerPane* pane) {
  if (!pane) return std::string();
  if (!HostAsked()) {
    NSView* view = pane->contentView();
    NSWindow* window = view ? view->window() : nullptr;
    return window ? window->representedFilename() : std::string();
  }
  std::lock_guard<std::recursive_mutex> pane_lock(pane->synchronizationLock());
  Stored& s = State();
  bool ask = false;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answered && !s.asking) ask = s.asking = true;
  }
  if (ask) {
    if (!pane->respondsToHostViewController()) {
      NSLog("ERROR: hostViewController not found");
      std::lock_guard<std::mutex> g(s.lock);
      s.asking = false;
    } else {
      InstallerHostViewController* controller = pane->__hostViewController();
      if (controller && controller->respondsToGetDistributionPath()) {
        // The answer may come at once, later on the main queue or on another
        // thread; the block keeps the pane for it.
        controller->getDistributionPath(
            [pane, keep = PaneRef(pane)](const std::string& path) { Receive(pane, path); });
      } else {
        std::lock_guard<std::mutex> g(s.lock);
        s.asking = false;
      }
    }
  }
  std::lock_guard<std::mutex> g(s.lock);
  return s.path;
}

std::string cachedPackagePath() {
  Stored& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.path;
}

void resetPackagePathForTesting() {
  Stored& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.path.clear();
  s.answered = false;
  s.asking = false;
}

}  // namespace HostViewDistributionPath
