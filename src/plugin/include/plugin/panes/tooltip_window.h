// The tooltip window of the screenshot mode: a small window with the text
// of a view's tooltip, placed above or below that view, with a highlight
// border on the view while it is shown.
#pragma once

#include <memory>

#include "macos/NSWindowController.h"

class TRTooltipWindowController : public NSWindowController {
 public:
  // The window of the interface file "TRTooltipWindow" for view's tooltip.
  explicit TRTooltipWindowController(NSView* view);
  ~TRTooltipWindowController() override;

  // Places the window's top-left corner: 0 above the view ending at its
  // centre, 1 above starting there, 2 below ending there, 3 below starting
  // there; other values leave it.
  void moveWindowToPosition(int position);
  void addHighlightStyleToTooltipView();
  void removeHighlightStyleFromTooltipView();
  NSTextField* textField() const { return m_textField; }
  void setTextField(NSTextField* field) { m_textField = field; }

  // The tooltip window's content size.
  static constexpr double kWidth = 320, kHeight = 96;

 protected:
  std::unique_ptr<NSWindow> makeWindow() override;
  void windowDidLoad() override;

 private:
  NSView* m_toolTipView;
  NSTextField* m_textField = nullptr;
  std::unique_ptr<NSView> m_content;
};
