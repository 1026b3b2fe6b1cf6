// NSWindowController: the owner of one window made from an interface file.
// The file's window is built in code by the subclass (makeWindow); it is
// made on first use, after which windowDidLoad runs.
#pragma once

#include <memory>
#include <string>

#include "macos/AppKit.h"

class NSWindowController : public NSObject {
 public:
  explicit NSWindowController(const std::string& window_nib_name) : m_nibName(window_nib_name) {}
  ~NSWindowController() override;

  const std::string& windowNibName() const { return m_nibName; }
  // The window, made and loaded on first use (null when none can be made).
  NSWindow* window();
  bool isWindowLoaded() const { return m_window != nullptr; }
  // Shows the window in front and makes it the key window.
  void showWindow();
  void close();

 protected:
  // Builds the interface file's window.
  virtual std::unique_ptr<NSWindow> makeWindow() = 0;
  virtual void windowDidLoad() {}

 private:
  std::string m_nibName;
  std::unique_ptr<NSWindow> m_window;
};
