// The pane base class, the section and the host view controller.

#include "macos/InstallerPlugins.h"

namespace {

// Passes what a pane asks for on to one host and one controller, held in two process-wide
// pointers. A pane records its own button states and content view, then reports through g_host;
// with no host set, navigation requests do nothing. The pane hooks here are neutral defaults: they
// permit leaving and name no next pane. Neither pointer is owned or locked here, so the objects
// must outlive their registration or be replaced by null first.
InstallerPaneHost* g_host = nullptr;
InstallerHostViewController* g_controller = nullptr;

}  // namespace

namespace macos {

void SetInstallerPaneHost(InstallerPaneHost* host) { g_host = host; }
void SetHostViewController(InstallerHostViewController* controller) { g_controller = controller; }

void DelayedPathHostViewController::getDistributionPath(std::function<void(const std::string&)> completion) {
  ++m_requests;
  if (!completion || m_delayMs < 0) return;  // a host that never answers
  // Copied so that a delayed answer uses the path as it was at the request and needs nothing of
  // this object when it runs.
  std::string path = m_path;
  // An answer at once ignores any delay of zero or more and runs inside this call, before it
  // returns.
  if (m_answer == PathAnswer::kAtOnce) {
    completion(path);
    return;
  }
  dispatch_queue_t queue = m_answer == PathAnswer::kOtherThread
                               ? dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0)
                               : dispatch_get_main_queue();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, m_delayMs * NSEC_PER_MSEC), queue,
                 [completion, path] { completion(path); });
}

}  // namespace macos

InstallerSection::~InstallerSection() = default;

void InstallerSection::addPane(std::shared_ptr<InstallerPane> pane) {
  if (!pane) return;
  // The pane gets a plain pointer back to its section, while the section shares ownership of the
  // pane.
  pane->setSection(this);
  m_panes.push_back(std::move(pane));
}

bool InstallerHostViewController::respondsToGetDistributionPath() const { return true; }

void InstallerHostViewController::getDistributionPath(std::function<void(const std::string&)>) {}

InstallerPane::InstallerPane(InstallerSection* section) : m_section(section), m_contentView(new NSView) {}

InstallerPane::~InstallerPane() = default;

std::string InstallerPane::title() { return std::string(); }
void InstallerPane::willEnterPane(InstallerSectionDirection) {}
void InstallerPane::didEnterPane(InstallerSectionDirection) {}
bool InstallerPane::shouldExitPane(InstallerSectionDirection) { return true; }
void InstallerPane::willExitPane(InstallerSectionDirection) {}
void InstallerPane::didExitPane(InstallerSectionDirection) {}
InstallerPane* InstallerPane::nextPane() { return nullptr; }

void InstallerPane::gotoNextPane() {
  if (g_host) g_host->gotoNextPane(this);
}

void InstallerPane::gotoPreviousPane() {
  if (g_host) g_host->gotoPreviousPane(this);
}

void InstallerPane::setNextEnabled(bool enabled) {
  // The host hears of real changes only, and after the field is updated, so it can read the new
  // state back.
  if (enabled == m_nextEnabled) return;
  m_nextEnabled = enabled;
  if (g_host) g_host->buttonsChanged(this);
}

void InstallerPane::setPreviousEnabled(bool enabled) {
  if (enabled == m_previousEnabled) return;
  m_previousEnabled = enabled;
  if (g_host) g_host->buttonsChanged(this);
}

void InstallerPane::setContentView(std::unique_ptr<NSView> view) {
  // A null view is ignored, so the view made in the constructor stays until a real one replaces
  // it.
  if (view) m_contentView = std::move(view);
}

bool InstallerPane::respondsToHostViewController() const { return g_controller != nullptr; }

InstallerHostViewController* InstallerPane::__hostViewController() const { return g_controller; }
