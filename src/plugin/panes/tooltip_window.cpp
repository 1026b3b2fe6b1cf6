// The tooltip window controller.

#include "plugin/panes/tooltip_window.h"

#include "macos/NSProcessInfo.h"

// Shows the tooltip of a given view as a separate small window next to it, and can draw a border
// round that view. Loading the window copies the view's tooltip text once, so later changes to the
// tooltip are not followed. Positioning works from the view's screen rectangle and the size of the
// window's content. The view is held as a plain pointer and must stay alive while the controller
// uses it.
TRTooltipWindowController::TRTooltipWindowController(NSView* view)
    : NSWindowController("TRTooltipWindow"), m_toolTipView(view) {}

TRTooltipWindowController::~TRTooltipWindowController() {
  // The controller owns the content view and the window only refers to it, so it is detached
  // before m_content is destroyed. The loaded check avoids creating a window just to tear it down.
  if (NSWindow* w = isWindowLoaded() ? window() : nullptr) w->setContentView(nullptr);
}

std::unique_ptr<NSWindow> TRTooltipWindowController::makeWindow() {
  auto window = std::make_unique<NSWindow>("");
  m_content = std::make_unique<NSView>("tooltipView");
  m_content->setFrame(NSMakeRect(0, 0, kWidth, kHeight));
  auto field = std::make_unique<NSTextField>("tooltipText");
  field->setFrame(NSMakeRect(8, 8, kWidth - 16, kHeight - 16));
  // The pointer is taken before ownership of the field moves to the content view.
  m_textField = field.get();
  m_content->addSubview(std::move(field));
  window->setFrame(NSMakeRect(0, 0, kWidth, kHeight));
  window->setContentView(m_content.get());
  return window;
}

void TRTooltipWindowController::windowDidLoad() {
  NSWindow* w = window();
  NSOperatingSystemVersion v = NSProcessInfo::processInfo()->operatingSystemVersion();
  // True from 10.10 on; 11.0 passes by its major number although its minor number is 0.
  if (v.majorVersion > 10 || (v.majorVersion == 10 && v.minorVersion >= 10))
    w->setAccessibilityIdentifier("TRTooltipWindow");
  NSView* content = w->contentView();
  content->setWantsLayer(true);
  if (CALayer* layer = content->layer()) {
    layer->borderWidth = 1.0;
    layer->borderColor = "controlShadowColor";
  }
  if (m_textField && m_toolTipView) m_textField->setStringValue(m_toolTipView->toolTip());
}

void TRTooltipWindowController::moveWindowToPosition(int position) {
  NSWindow* w = window();
  if (!w || !m_toolTipView || position < 0 || position > 3) return;
  NSRect r = m_toolTipView->convertRectToScreen(m_toolTipView->bounds());
  double x = r.origin.x, y = r.origin.y;
  double fw = m_toolTipView->frame().size.width, fh = m_toolTipView->frame().size.height;
  NSRect content = w->contentView() ? w->contentView()->frame() : w->frame();
  double cw = content.size.width, ch = content.size.height;
  // For a 40x20 view at (100, 200) and 300x80 content, c is 120. Position 0 puts the top left
  // corner at (-180, 305), so the content's lower edge at 225 clears the view's top by 5. Position
  // 3 puts it at (120, 195), 5 below the view.
  double c = x + fw / 2;
  NSPoint p;
  switch (position) {
    case 0: p = {c - cw, y + fh + ch + 5}; break;
    case 1: p = {c, y + fh + ch + 5}; break;
    case 2: p = {c - cw, y - 5}; break;
    default: p = {c, y - 5}; break;
  }
  w->setFrameTopLeftPoint(p);
}

void TRTooltipWindowController::addHighlightStyleToTooltipView() {
  if (!m_toolTipView) return;
  m_toolTipView->setWantsLayer(true);
  if (CALayer* layer = m_toolTipView->layer()) {
    layer->borderWidth = 2.0;
    layer->borderColor = "blackColor";
  }
}

void TRTooltipWindowController::removeHighlightStyleFromTooltipView() {
  if (m_toolTipView) m_toolTipView->setWantsLayer(false);
}
