// Frames, layers and sheets of the view models and windows.

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"

// Computes screen positions and attaches layers and sheets, reporting changes to the view or the
// UiHost. A rectangle is converted by adding the frame origins up the superview chain, then the
// window's origin. A sheet stays attached from beginSheet until the matching endSheet.
NSRect NSView::convertRectToScreen(const NSRect& rect) const {
  NSRect out = rect;
  const NSView* v = this;
  for (; v; v = v->m_superview) {
    out.origin.x += v->m_frame.origin.x;
    out.origin.y += v->m_frame.origin.y;
    if (!v->m_superview) break;
  }
  // The content view fills its window: the window's origin is its origin.
  if (v && v->m_window) {
    // The loop also added the content view's own origin, which is taken off again. With x 1, view
    // 10, content view 5 and window 100 the result is 111.
    out.origin.x += v->m_window->frame().origin.x - v->m_frame.origin.x;
    out.origin.y += v->m_window->frame().origin.y - v->m_frame.origin.y;
  }
  return out;
}

void NSView::setWantsLayer(bool wants) {
  if (wants == wantsLayer()) return;
  if (wants)
    m_layer.reset(new (std::nothrow) CALayer());
  else
    m_layer.reset();
  Changed("layer");
}

void NSWindow::setFrameTopLeftPoint(const NSPoint& point) {
  m_frame.origin.x = point.x;
  // The origin is the lower left corner: top 500 and height 200 give y 300.
  m_frame.origin.y = point.y - m_frame.size.height;
  if (macos::UiHost* h = macos::GetUiHost()) h->windowChanged(this, "frame");
}

void NSWindow::beginSheet(NSWindow* sheet, std::function<void(long)> handler) {
  if (!sheet || m_sheet) return;
  m_sheet = sheet;
  m_sheetHandler = std::move(handler);
  sheet->orderFront();
  if (macos::UiHost* h = macos::GetUiHost()) h->windowChanged(this, "attachedSheet");
}

void NSWindow::endSheet(NSWindow* sheet, long code) {
  if (!sheet || sheet != m_sheet) return;
  m_sheet = nullptr;
  // The handler is detached before closing, so a new sheet can set its own.
  auto handler = std::move(m_sheetHandler);
  m_sheetHandler = nullptr;
  sheet->close();
  if (macos::UiHost* h = macos::GetUiHost()) h->windowChanged(this, "attachedSheet");
  if (handler) dispatch_async(dispatch_get_main_queue(), [handler, code] { handler(code); });
}
