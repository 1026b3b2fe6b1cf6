// Alerts, sheets and the application object.

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"

void NSAlert::beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> completion) {
  m_sheetWindow = window;
  m_completion = std::move(completion);
  m_self = weak_from_this().lock();
  if (macos::UiHost* h = macos::GetUiHost()) h->alertShown(this);
}

NSModalResponse NSAlert::runModal() {
  m_sheetWindow = nullptr;
  if (macos::UiHost* h = macos::GetUiHost()) h->alertShown(this);
  int status = 0;
  while (!m_answered && !macos::MainLoopStopped(&status)) macos::RunMainLoopOnce(50 * NSEC_PER_MSEC);
  return m_answered ? m_response : NSModalResponseAbort;
}

void NSAlert::respond(NSModalResponse response) {
  if (m_answered) return;
  m_answered = true;
  m_response = response;
  if (!m_completion) {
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
