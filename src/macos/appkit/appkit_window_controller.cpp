// NSWindowController: a window made on first use, shown and closed.

#include "macos/NSWindowController.h"

// Owns a window that is built on first request, and on closing or destruction hides it and passes
// key status, if it held it, to the main window.
NSWindowController::~NSWindowController() {
  if (m_window) {
    m_window->close();
    NSApplication* app = NSApplication::sharedApplication();
    if (app->keyWindow() == m_window.get()) app->setKeyWindow(app->mainWindow());
  }
}

NSWindow* NSWindowController::window() {
  if (!m_window) {
    m_window = makeWindow();
    // Runs after m_window is set, so a window() call inside it returns this window.
    if (m_window) windowDidLoad();
  }
  return m_window.get();
}

void NSWindowController::showWindow() {
  NSWindow* w = window();
  if (!w) return;
  w->orderFront();
  NSApplication::sharedApplication()->setKeyWindow(w);
}

void NSWindowController::close() {
  if (!m_window) return;
  m_window->close();
  NSApplication* app = NSApplication::sharedApplication();
  if (app->keyWindow() == m_window.get()) app->setKeyWindow(app->mainWindow());
}
