// Alerts, sheets and the application object.

#include <mutex>

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"

namespace {

// Models running applications, alerts and the application object, with a UiHost told of what is
// shown or terminated. The application list is replaced as a whole and searched under g_appsLock.
// An alert is shown by a sheet or by runModal, and respond ends either: it records the answer
// once, which stops the modal loop or queues the sheet's completion.
std::mutex g_appsLock;
std::vector<std::shared_ptr<NSRunningApplication>>* g_apps =
    new std::vector<std::shared_ptr<NSRunningApplication>>;

}  // namespace

namespace macos {

void SetRunningApplications(std::vector<std::shared_ptr<NSRunningApplication>> applications) {
  std::lock_guard<std::mutex> g(g_appsLock);
  *g_apps = std::move(applications);
}

}  // namespace macos

bool NSRunningApplication::forceTerminate() {
  // The flag is set before the host is told, so a repeated call, even from within the host,
  // returns false and reports nothing.
  if (m_terminated) return false;
  m_terminated = true;
  if (macos::UiHost* h = macos::GetUiHost()) h->applicationTerminated(this);
  return true;
}

NSWorkspace* NSWorkspace::sharedWorkspace() {
  static NSWorkspace* workspace = new NSWorkspace;
  return workspace;
}

std::vector<std::shared_ptr<NSRunningApplication>> NSWorkspace::runningApplicationsWithBundleIdentifier(
    const std::string& bundle_identifier) const {
  // The result shares ownership of its entries, so it stays usable after the list is replaced.
  std::vector<std::shared_ptr<NSRunningApplication>> out;
  std::lock_guard<std::mutex> g(g_appsLock);
  for (const auto& a : *g_apps)
    if (a->bundleIdentifier() == bundle_identifier && !a->isTerminated()) out.push_back(a);
  return out;
}

namespace {
// The alerts shown as sheets and not answered yet.
std::vector<NSAlert*>& SheetAlerts() {
  static auto* alerts = new std::vector<NSAlert*>();
  return *alerts;
}
}  // namespace

NSAlert* NSAlert::attachedAlertOfWindow(NSWindow* window) {
  if (!window) return nullptr;
  for (NSAlert* a : SheetAlerts())
    if (a->m_sheetWindow == window && !a->m_answered) return a;
  return nullptr;
}

void NSAlert::beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> completion) {
  m_sheetWindow = window;
  if (window) SheetAlerts().push_back(this);
  m_completion = std::move(completion);
  // The alert holds itself until it is answered. lock() yields null for an alert no shared_ptr
  // owns, where shared_from_this would throw. This precedes alertShown because the host may answer
  // at once.
  m_self = weak_from_this().lock();
  if (macos::UiHost* h = macos::GetUiHost()) h->alertShown(this);
}

NSModalResponse NSAlert::runModal() {
  m_sheetWindow = nullptr;
  if (macos::UiHost* h = macos::GetUiHost()) h->alertShown(this);
  // The loop runs in slices of 50 ms until respond is called or the main loop stops. A stop
  // without an answer gives NSModalResponseAbort.
  int status = 0;
  while (!m_answered && !macos::MainLoopStopped(&status)) macos::RunMainLoopOnce(50 * NSEC_PER_MSEC);
  return m_answered ? m_response : NSModalResponseAbort;
}

void NSAlert::respond(NSModalResponse response) {
  if (m_answered) return;
  m_answered = true;
  m_response = response;
  for (auto it = SheetAlerts().begin(); it != SheetAlerts().end(); ++it)
    if (*it == this) {
      SheetAlerts().erase(it);
      break;
    }
  if (!m_completion) {
    // This may release the last reference to the alert, so no member is touched afterwards.
    m_self.reset();
    return;
  }
  // The completion runs from the main queue, as the sheet's end does, after
  // whatever the host is doing now; the alert lives until it has run.
  std::shared_ptr<NSAlert> keep = std::move(m_self);
  auto completion = std::move(m_completion);
  dispatch_async(dispatch_get_main_queue(), [keep, completion, response] { completion(response); });
}

NSApplication* NSApplication::sharedApplication() {
  static NSApplication* app = new NSApplication;
  return app;
}

void NSApplication::stopModal() {}

void NSApplication::terminate() { macos::StopMainLoop(kApplicationTerminatedStatus); }
