// AppKit as far as this system uses it, without drawing: the view models
// (text fields, buttons, progress indicators, image views), windows, alerts
// shown as sheets or modally, the application object, and bindings of a
// view's value to an observed key. Every change of a model is told to the
// host (macos::UiHost), which renders the models and answers the alerts.
//
// Models are made and changed on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSWindow;
class NSAlert;
class NSOpenPanel;

// Geometry in points, origin at the lower left (screen and window alike).
struct NSPoint {
  double x = 0, y = 0;
};
struct NSSize {
  double width = 0, height = 0;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
};
inline NSRect NSMakeRect(double x, double y, double w, double h) { return NSRect{{x, y}, {w, h}}; }

// A view's backing layer as far as borders go; colours are named.
struct CALayer {
  double borderWidth = 0;
  std::string borderColor;
};

class NSView : public NSObject {
 public:
  // identifier names the view for the host and its renderers.
  explicit NSView(const std::string& identifier = std::string());
  ~NSView() override;

  const std::string& identifier() const { return m_identifier; }
  // The window of the view's top superview (null while it is in none).
  NSWindow* window() const;
  NSView* superview() const { return m_superview; }
  // The view keeps its subviews alive (owned).
  void addSubview(std::unique_ptr<NSView> view);
  const std::vector<std::unique_ptr<NSView>>& subviews() const { return m_subviews; }
  // The subview (at any depth) with the identifier; null when none.
  NSView* viewWithIdentifier(const std::string& identifier) const;

  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden);
  const std::string& toolTip() const { return m_toolTip; }
  void setToolTip(const std::string& text);
  // The frame in the superview's coordinates (the content view's: in its
  // window's); the bounds are the frame at origin 0.
  const NSRect& frame() const { return m_frame; }
  void setFrame(const NSRect& frame) { m_frame = frame; }
  NSRect bounds() const { return NSRect{{0, 0}, m_frame.size}; }
  // A rectangle of the view's own coordinates in screen coordinates.
  NSRect convertRectToScreen(const NSRect& rect) const;
  // The layer exists while wantsLayer is on; switching it off drops it.
  bool wantsLayer() const { return m_layer != nullptr; }
  void setWantsLayer(bool wants);
  CALayer* layer() const { return m_layer.get(); }

  // Key-value coding of the bindable properties ("hidden", and those of the
  // subclasses).
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;

 protected:
  // Tells the host that property changed.
  void Changed(const char* property);

 private:
  friend class NSWindow;
  std::string m_identifier;
  NSView* m_superview = nullptr;
  NSWindow* m_window = nullptr;  // set on the content view only
  std::vector<std::unique_ptr<NSView>> m_subviews;
  bool m_hidden = false;
  std::string m_toolTip;
  NSRect m_frame;
  std::unique_ptr<CALayer> m_layer;
};

class NSTextField : public NSView {
 public:
  using NSView::NSView;
  const std::string& stringValue() const { return m_string; }
  void setStringValue(const std::string& text);
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;

 private:
  std::string m_string;
};

class NSButton : public NSView {
 public:
  using NSView::NSView;
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool enabled);
  // The name of the button's image resource ("" for none).
  const std::string& imageName() const { return m_image; }
  void setImageName(const std::string& name);
  // What a press runs (the host presses).
  void setAction(std::function<void()> action) { m_action = std::move(action); }
  void performClick();
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;

 private:
  std::string m_title;
  std::string m_image;
  bool m_enabled = true;
  std::function<void()> m_action;
};

// A bar that shows value between minValue and maxValue, or, while
// indeterminate, only that work goes on. startAnimation and stopAnimation
// start and stop its motion (the moving stripes of a determinate bar, the
// running band of an indeterminate one); a bar made here is determinate,
// from 0 to 100, at 0 and still.
class NSProgressIndicator : public NSView {
 public:
  using NSView::NSView;
  double doubleValue() const { return m_value; }
  void setDoubleValue(double value);
  double minValue() const { return m_min; }
  void setMinValue(double value);
  double maxValue() const { return m_max; }
  void setMaxValue(double value);
  bool isIndeterminate() const { return m_indeterminate; }
  void setIndeterminate(bool indeterminate);
  // sender is the object that asks (unused, as in AppKit's action form).
  void startAnimation(NSObject* sender = nullptr);
  void stopAnimation(NSObject* sender = nullptr);
  // Whether the bar moves: between startAnimation and stopAnimation.
  bool isAnimating() const { return m_animating; }
  // Keys "value", "doubleValue", "minValue", "maxValue", "indeterminate", "hidden".
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;

 private:
  double m_value = 0;
  double m_min = 0;
  double m_max = 100;
  bool m_indeterminate = false;
  bool m_animating = false;
};

class NSImageView : public NSView {
 public:
  using NSView::NSView;
  const std::string& imageName() const { return m_image; }
  void setImageName(const std::string& name);

 private:
  std::string m_image;
};

class NSWindow : public NSObject {
 public:
  explicit NSWindow(const std::string& title = std::string());
  ~NSWindow() override;

  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  // The file the window represents (the Installer's: the package).
  const std::string& representedFilename() const { return m_represented; }
  void setRepresentedFilename(const std::string& path);
  // The content view; the window does not own it (its pane does). A view set
  // here has this window as its window, and so has every subview.
  NSView* contentView() const { return m_content; }
  void setContentView(NSView* view);
  bool isVisible() const { return m_visible; }
  void orderFront();
  // The frame in screen coordinates; the content view fills it.
  const NSRect& frame() const { return m_frame; }
  void setFrame(const NSRect& frame) { m_frame = frame; }
  // Moves the window so that its top-left corner is at point.
  void setFrameTopLeftPoint(const NSPoint& point);
  const std::string& accessibilityIdentifier() const { return m_accessibilityIdentifier; }
  void setAccessibilityIdentifier(const std::string& id) { m_accessibilityIdentifier = id; }
  // A window shown as a sheet of this one (one at a time); the handler runs
  // from the main queue with the code endSheet gives. A sheet begun while
  // another is attached is refused.
  void beginSheet(NSWindow* sheet, std::function<void(long)> handler);
  NSWindow* attachedSheet() const { return m_sheet; }
  // Ends sheet when it is the attached one; the handler gets code.
  void endSheet(NSWindow* sheet, long code);
  // Hides the window and tells the host; a closed window stays a valid object.
  void close();

 private:
  friend class NSView;
  std::string m_title;
  std::string m_represented;
  NSView* m_content = nullptr;
  bool m_visible = false;
  NSRect m_frame;
  std::string m_accessibilityIdentifier;
  NSWindow* m_sheet = nullptr;
  std::function<void(long)> m_sheetHandler;
};

typedef long NSModalResponse;
enum : NSModalResponse {
  NSModalResponseStop = -1000,
  NSModalResponseAbort = -1001,
  NSAlertFirstButtonReturn = 1000,
  NSAlertSecondButtonReturn = 1001,
  NSAlertThirdButtonReturn = 1002,
};

typedef unsigned long NSAlertStyle;
enum : NSAlertStyle { NSAlertStyleWarning = 0, NSAlertStyleInformational = 1, NSAlertStyleCritical = 2 };

// Held in a shared pointer, a sheet keeps its alert alive until it is answered.
class NSAlert : public NSObject, public std::enable_shared_from_this<NSAlert> {
 public:
  NSAlert() = default;
  const std::string& messageText() const { return m_message; }
  void setMessageText(const std::string& text) { m_message = text; }
  const std::string& informativeText() const { return m_informative; }
  void setInformativeText(const std::string& text) { m_informative = text; }
  NSAlertStyle alertStyle() const { return m_style; }
  void setAlertStyle(NSAlertStyle style) { m_style = style; }
  // The button's response is NSAlertFirstButtonReturn + its index.
  void addButtonWithTitle(const std::string& title) { m_buttons.push_back(title); }
  const std::vector<std::string>& buttons() const { return m_buttons; }

  // Shows the alert as a sheet of window and returns at once; the host
  // answers, and completion runs on the main thread with the response. The
  // alert keeps itself alive until then.
  void beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> completion);
  // Shows the alert modally and runs the main loop until the host answers.
  NSModalResponse runModal();
  // The alert shown as a sheet of window and not answered yet (null: none).
  static NSAlert* attachedAlertOfWindow(NSWindow* window);
  // The window of the sheet (null for a modal alert).
  NSWindow* sheetWindow() const { return m_sheetWindow; }

  // The host's answer: button index (or NSModalResponseAbort for none). An
  // alert is answered once; later answers are ignored.
  void respond(NSModalResponse response);
  bool answered() const { return m_answered; }

 private:
  std::string m_message;
  std::string m_informative;
  NSAlertStyle m_style = NSAlertStyleWarning;
  std::vector<std::string> m_buttons;
  NSWindow* m_sheetWindow = nullptr;
  std::function<void(NSModalResponse)> m_completion;
  std::shared_ptr<NSAlert> m_self;
  bool m_answered = false;
  NSModalResponse m_response = NSModalResponseAbort;
};

class NSApplication : public NSObject {
 public:
  static NSApplication* sharedApplication();

  // The main and the key window (the host sets them; null when none).
  NSWindow* mainWindow() const { return m_main; }
  NSWindow* keyWindow() const { return m_key; }
  void setMainWindow(NSWindow* window) { m_main = window; }
  void setKeyWindow(NSWindow* window) { m_key = window; }
  // Ends a modal session of the application (alerts answer through their
  // completions here, so there is no loop of its own to leave).
  void stopModal();
  // Ends the application in order: the main loop stops with status 3 and the
  // host program then exits on the main thread, running the exit handlers.
  void terminate();

 private:
  NSWindow* m_main = nullptr;
  NSWindow* m_key = nullptr;
};

// A running application as the workspace lists it. The list is the host's
// (macos::SetRunningApplications): no process of the machine is looked at
// or signalled.
class NSRunningApplication : public NSObject {
 public:
  NSRunningApplication(std::string bundle_identifier, int process_identifier)
      : m_bundleIdentifier(std::move(bundle_identifier)), m_pid(process_identifier) {}
  const std::string& bundleIdentifier() const { return m_bundleIdentifier; }
  int processIdentifier() const { return m_pid; }
  // Marks the application ended and tells the host; true the first time.
  bool forceTerminate();
  bool isTerminated() const { return m_terminated; }

 private:
  std::string m_bundleIdentifier;
  int m_pid;
  bool m_terminated = false;
};

class NSWorkspace : public NSObject {
 public:
  static NSWorkspace* sharedWorkspace();
  // The running applications with the identifier, in the host's order.
  std::vector<std::shared_ptr<NSRunningApplication>> runningApplicationsWithBundleIdentifier(
      const std::string& bundle_identifier) const;
};

// Exit status of the host program after NSApplication::terminate.
constexpr int kApplicationTerminatedStatus = 3;

// --- bindings

struct NSBindingOptions {
  // What the bound property receives while the observed value is nil.
  macos::Value nullPlaceholder;
};

namespace macos {

// Binds binding (a key of target, e.g. "value", "maxValue", "hidden") to
// key_path of observable: target receives the value at once and after every
// change announced for key_path (dependent keys included). A later bind of
// the same binding replaces the earlier one. The binding is removed with
// Unbind or when target goes.
void Bind(NSObject* target, const std::string& binding, NSObject* observable, const std::string& key_path,
          const NSBindingOptions& options = NSBindingOptions());
void Unbind(NSObject* target, const std::string& binding);

// --- the host that renders the models

class UiHost {
 public:
  virtual ~UiHost() = default;
  // A property of a view changed ("stringValue", "title", "enabled",
  // "hidden", "toolTip", "doubleValue", "minValue", "maxValue",
  // "indeterminate", "animating", "image").
  virtual void viewChanged(NSView* view, const char* property) {}
  // A window changed ("title", "representedFilename", "visible", "contentView").
  virtual void windowChanged(NSWindow* window, const char* property) {}
  // An alert is waiting for the answer (NSAlert::respond).
  virtual void alertShown(NSAlert* alert) {}
  // An open panel waits for its answer (NSOpenPanel::respond).
  virtual void openPanelShown(NSOpenPanel* panel) {}
  // A listed application was force-terminated.
  virtual void applicationTerminated(NSRunningApplication* application) {}
};

// The applications the workspace lists (none unless set).
void SetRunningApplications(std::vector<std::shared_ptr<NSRunningApplication>> applications);

// Puts host in place (null: none, changes go unseen and alerts wait).
void SetUiHost(UiHost* host);
UiHost* GetUiHost();

}  // namespace macos
