// The counted reference to a pane that a block keeps.

#include "plugin/core/pane_ref.h"

#include "macos/NSThread.h"
#include "macos/dispatch_queue.h"

PaneRef::PaneRef(InstallerPane* pane) : m_pane(pane ? pane->weak_from_this().lock() : nullptr) {}

PaneRef::~PaneRef() {
  if (!m_pane || NSThread::isMainThread()) return;
  try {
    dispatch_async(dispatch_get_main_queue(), [pane = std::move(m_pane)] {});
  } catch (...) {
    // No memory for the block: the reference goes here.
  }
}
