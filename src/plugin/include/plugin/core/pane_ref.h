// The counted reference to a pane that a block keeps.
#pragma once

#include <memory>

#include "macos/InstallerPlugins.h"

// Keeps a pane alive for a block that must find it when it runs, after the
// section may have let it go (the finish block of a background task, the
// host's answer to the package-path question, a timer). The block may hold
// the last reference, and blocks are dropped on the thread that ran them:
// a reference dropped off the main thread is handed to the main queue and
// let go there, so that a pane and its views always end on the main thread.
// Empty for a pane that no counted reference holds; its owner keeps it alive.
class PaneRef {
 public:
  explicit PaneRef(InstallerPane* pane);
  PaneRef(const PaneRef&) = default;
  PaneRef(PaneRef&&) = default;
  PaneRef& operator=(const PaneRef&) = delete;
  PaneRef& operator=(PaneRef&&) = delete;
  ~PaneRef();

 private:
  std::shared_ptr<InstallerPane> m_pane;
};
