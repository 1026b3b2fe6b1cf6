// The view models and windows, telling the host of every change.

#include <cmath>

#include "macos/AppKit.h"

namespace {

// Holds the state of views and windows and reports changes to one host shared by the whole
// process. The setters keep one order: an equal value returns early, otherwise the field is stored
// first and the host told last, so a host that reads the model back sees the new value. Key-value
// writes go through these same setters, and a key that a subclass does not handle falls through to
// NSView. A window and its content view point at each other without owning, so both destructors
// clear the link.
macos::UiHost* g_host = nullptr;

// Any nonzero number counts as true, so 2 and 0.5 both do.
bool BoolOf(const macos::Value& v) { return macos::NumberOf(v) != 0; }

}  // namespace

namespace macos {

void SetUiHost(UiHost* host) { g_host = host; }
UiHost* GetUiHost() { return g_host; }

}  // namespace macos

NSView::NSView(const std::string& identifier) : m_identifier(identifier) {}

NSView::~NSView() {
  // Bindings refer to this view as their target, so they are removed before its members are
  // destroyed.
  macos::Unbind(this, std::string());
  // A window that outlives its content view is left with none.
  if (m_window && m_window->m_content == this) m_window->m_content = nullptr;
}

NSWindow* NSView::window() const {
  // setContentView sets m_window on the content view alone, so a nested view has to climb to find
  // it. A button inside a box inside the content view takes two steps up.
  const NSView* v = this;
  while (v->m_superview) v = v->m_superview;
  return v->m_window;
}

void NSView::addSubview(std::unique_ptr<NSView> view) {
  if (!view) return;
  // The link is set before the move, which leaves view empty.
  view->m_superview = this;
  m_subviews.push_back(std::move(view));
}

NSView* NSView::viewWithIdentifier(const std::string& identifier) const {
  // Searches depth first and does not test the view itself. With subviews A (holding X) and B the
  // order is A, X, B, so of two equal identifiers the first in that order wins.
  for (const auto& v : m_subviews) {
    if (v->m_identifier == identifier) return v.get();
    if (NSView* found = v->viewWithIdentifier(identifier)) return found;
  }
  return nullptr;
}

void NSView::Changed(const char* property) {
  if (macos::UiHost* h = macos::GetUiHost()) h->viewChanged(this, property);
}

void NSView::setHidden(bool hidden) {
  if (hidden == m_hidden) return;
  m_hidden = hidden;
  Changed("hidden");
}

void NSView::setToolTip(const std::string& text) {
  if (text == m_toolTip) return;
  m_toolTip = text;
  Changed("toolTip");
}

macos::Value NSView::valueForKey(const std::string& key) {
  if (key == "hidden") return m_hidden;
  return macos::Value();
}

void NSView::setValueForKey(const std::string& key, const macos::Value& value) {
  // Other keys are ignored here without an error.
  if (key == "hidden") setHidden(BoolOf(value));
}

void NSTextField::setStringValue(const std::string& text) {
  if (text == m_string) return;
  m_string = text;
  Changed("stringValue");
}

macos::Value NSTextField::valueForKey(const std::string& key) {
  if (key == "stringValue" || key == "value") return m_string;
  return NSView::valueForKey(key);
}

void NSTextField::setValueForKey(const std::string& key, const macos::Value& value) {
  // Both keys name the same text, and the host hears "stringValue" for either.
  if (key == "stringValue" || key == "value")
    setStringValue(macos::TextOf(value));
  else
    NSView::setValueForKey(key, value);
}

void NSButton::setTitle(const std::string& title) {
  if (title == m_title) return;
  m_title = title;
  Changed("title");
}

void NSButton::setEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  Changed("enabled");
}

void NSButton::performClick() {
  // The last test matters because calling an empty std::function throws.
  if (m_enabled && !isHidden() && m_action) m_action();
}

macos::Value NSButton::valueForKey(const std::string& key) {
  if (key == "enabled") return m_enabled;
  if (key == "title") return m_title;
  return NSView::valueForKey(key);
}

void NSButton::setImageName(const std::string& name) {
  if (name == m_image) return;
  m_image = name;
  Changed("image");
}

void NSButton::setValueForKey(const std::string& key, const macos::Value& value) {
  if (key == "enabled")
    setEnabled(BoolOf(value));
  else if (key == "title")
    setTitle(macos::TextOf(value));
  else
    NSView::setValueForKey(key, value);
}

void NSProgressIndicator::setDoubleValue(double value) {
  // NaN is unequal even to itself, so without the first test it would pass as a change every time.
  // The value is not clamped: 150 is stored as 150 even while the maximum is 100.
  if (std::isnan(value) || value == m_value) return;
  m_value = value;
  Changed("doubleValue");
}

void NSProgressIndicator::setMinValue(double value) {
  if (std::isnan(value) || value == m_min) return;
  m_min = value;
  Changed("minValue");
}

void NSProgressIndicator::setMaxValue(double value) {
  if (std::isnan(value) || value == m_max) return;
  m_max = value;
  Changed("maxValue");
}

void NSProgressIndicator::setIndeterminate(bool indeterminate) {
  if (indeterminate == m_indeterminate) return;
  m_indeterminate = indeterminate;
  Changed("indeterminate");
}

void NSProgressIndicator::startAnimation(NSObject*) {
  // Starts are not counted, so after two of them a single stopAnimation ends the motion.
  if (m_animating) return;
  m_animating = true;
  Changed("animating");
}

void NSProgressIndicator::stopAnimation(NSObject*) {
  if (!m_animating) return;
  m_animating = false;
  Changed("animating");
}

macos::Value NSProgressIndicator::valueForKey(const std::string& key) {
  if (key == "value" || key == "doubleValue") return m_value;
  if (key == "minValue") return m_min;
  if (key == "maxValue") return m_max;
  if (key == "indeterminate") return m_indeterminate;
  // "animating" is not a key here; it ends up in NSView and yields an empty Value.
  return NSView::valueForKey(key);
}

void NSProgressIndicator::setValueForKey(const std::string& key, const macos::Value& value) {
  if (key == "value" || key == "doubleValue")
    setDoubleValue(macos::NumberOf(value));
  else if (key == "minValue")
    setMinValue(macos::NumberOf(value));
  else if (key == "maxValue")
    setMaxValue(macos::NumberOf(value));
  else if (key == "indeterminate")
    setIndeterminate(BoolOf(value));
  else
    NSView::setValueForKey(key, value);
}

void NSImageView::setImageName(const std::string& name) {
  if (name == m_image) return;
  m_image = name;
  Changed("image");
}

NSWindow::NSWindow(const std::string& title) : m_title(title) {}

NSWindow::~NSWindow() {
  // The content view may outlive the window, and its window() would then return a destroyed
  // object.
  if (m_content) m_content->m_window = nullptr;
}

namespace {

void WindowChanged(NSWindow* w, const char* property) {
  if (macos::UiHost* h = macos::GetUiHost()) h->windowChanged(w, property);
}

}  // namespace

void NSWindow::setTitle(const std::string& title) {
  if (title == m_title) return;
  m_title = title;
  WindowChanged(this, "title");
}

void NSWindow::setRepresentedFilename(const std::string& path) {
  if (path == m_represented) return;
  m_represented = path;
  WindowChanged(this, "representedFilename");
}

void NSWindow::setContentView(NSView* view) {
  if (view == m_content) return;
  // The old view is unlinked while m_content still points to it. It is not deleted, and a null
  // view simply leaves the window empty.
  if (m_content) m_content->m_window = nullptr;
  m_content = view;
  if (view) view->m_window = this;
  WindowChanged(this, "contentView");
}

void NSWindow::orderFront() {
  if (m_visible) return;
  m_visible = true;
  WindowChanged(this, "visible");
}

void NSWindow::close() {
  // Closing a hidden window tells the host nothing. orderFront reports the same property name, so
  // the host has to read isVisible to tell the two apart.
  if (!m_visible) return;
  m_visible = false;
  WindowChanged(this, "visible");
}
