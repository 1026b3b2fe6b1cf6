// The Installer's plug-in interface: a plug-in bundle's section of panes, the
// pane base class, and (from macOS 10.15 on) the host view controller that
// tells the package's path.
//
// A plug-in bundle exports the function named kInstallerSectionEntry, which
// makes its section; the host program calls it once after loading the bundle
// and drives the panes on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"

class InstallerPane;

typedef long InstallerSectionDirection;
enum : InstallerSectionDirection {
  InstallerDirectionForward = 0,
  InstallerDirectionBackward = 1,
  InstallerDirectionUndefined = 2
};

class InstallerSection : public NSObject {
 public:
  InstallerSection() = default;
  ~InstallerSection() override;
  // The panes, in the order the section shows them first. The section holds
  // a counted reference to each: a block that keeps a pane keeps it alive
  // after the section has gone.
  void addPane(std::shared_ptr<InstallerPane> pane);
  const std::vector<std::shared_ptr<InstallerPane>>& panes() const { return m_panes; }
  InstallerPane* firstPane() const { return m_panes.empty() ? nullptr : m_panes.front().get(); }

 private:
  std::vector<std::shared_ptr<InstallerPane>> m_panes;
};

// The bundle's entry: a new section (null when the plug-in cannot make one).
extern "C" typedef InstallerSection* (*InstallerSectionFactory)(void);
constexpr const char* kInstallerSectionEntry = "InstallerSectionCreate";

// The host view controller of macOS 10.15 and later.
class InstallerHostViewController : public NSObject {
 public:
  // Whether the controller answers getDistributionPath (the host decides).
  virtual bool respondsToGetDistributionPath() const;
  // Asks for the package's path; completion receives it once, on a thread
  // and at a time of the host's choosing (within the call, later on the main
  // queue, or on another thread), or never when the host never answers.
  virtual void getDistributionPath(std::function<void(const std::string&)> completion);
};

// What the host program does for the panes.
class InstallerPaneHost {
 public:
  virtual ~InstallerPaneHost() = default;
  // A pane asked to go on to its next pane, or back.
  virtual void gotoNextPane(InstallerPane* pane) {}
  virtual void gotoPreviousPane(InstallerPane* pane) {}
  // The enabled state of Continue or Back changed.
  virtual void buttonsChanged(InstallerPane* pane) {}
};

// A pane is held by counted references (std::shared_ptr): its section's,
// and those of the blocks that must find it alive when they run
// (weak_from_this().lock() gives one; it is empty for a pane that no counted
// reference holds, which its owner keeps alive).
class InstallerPane : public NSObject, public std::enable_shared_from_this<InstallerPane> {
 public:
  explicit InstallerPane(InstallerSection* section = nullptr);
  ~InstallerPane() override;

  InstallerSection* section() const { return m_section; }
  void setSection(InstallerSection* section) { m_section = section; }

  virtual std::string title();
  virtual void willEnterPane(InstallerSectionDirection direction);
  virtual void didEnterPane(InstallerSectionDirection direction);
  virtual bool shouldExitPane(InstallerSectionDirection direction);
  virtual void willExitPane(InstallerSectionDirection direction);
  virtual void didExitPane(InstallerSectionDirection direction);
  // The pane that follows this one; null ends the section.
  virtual InstallerPane* nextPane();

  // Moves on or back, as Continue and Back do.
  void gotoNextPane();
  void gotoPreviousPane();
  void setNextEnabled(bool enabled);
  bool nextEnabled() const { return m_nextEnabled; }
  void setPreviousEnabled(bool enabled);
  bool previousEnabled() const { return m_previousEnabled; }

  // The pane's view; the host puts it into the Installer's window on entry.
  NSView* contentView() const { return m_contentView.get(); }
  void setContentView(std::unique_ptr<NSView> view);

  // The host view controller (macOS 10.15 and later); null from a host that
  // has none, in which case respondsToHostViewController is false too.
  bool respondsToHostViewController() const;
  InstallerHostViewController* __hostViewController() const;

 private:
  InstallerSection* m_section;
  std::unique_ptr<NSView> m_contentView;
  bool m_nextEnabled = true;
  bool m_previousEnabled = true;
};

namespace macos {

// The host's side.
void SetInstallerPaneHost(InstallerPaneHost* host);
// The controller the panes get (null: the panes answer no host view controller).
void SetHostViewController(InstallerHostViewController* controller);

// Where the host program's controller delivers its answer: on the main
// queue after the delay, at once within getDistributionPath on the asking
// thread (the delay is not waited for), or on a worker thread of the global
// queue after the delay.
enum class PathAnswer { kMainQueue, kAtOnce, kOtherThread };

// The host view controller of the host program: it answers with path after
// delay_ms, as answer says, or never when delay_ms is negative; it answers
// getDistributionPath unless responds is false.
class DelayedPathHostViewController : public InstallerHostViewController {
 public:
  DelayedPathHostViewController(std::string path, long delay_ms, bool responds = true,
                                PathAnswer answer = PathAnswer::kMainQueue)
      : m_path(std::move(path)), m_delayMs(delay_ms), m_responds(responds), m_answer(answer) {}
  bool respondsToGetDistributionPath() const override { return m_responds; }
  void getDistributionPath(std::function<void(const std::string&)> completion) override;
  // How often the path was asked for.
  int requests() const { return m_requests; }

 private:
  std::string m_path;
  long m_delayMs;
  bool m_responds;
  PathAnswer m_answer;
  int m_requests = 0;
};

}  // namespace macos
