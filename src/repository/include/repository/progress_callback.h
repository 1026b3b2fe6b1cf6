// What the repository client needs from the installer above it: the sink a
// download reports its progress to, and the hook that ends the installation.
// Both are supplied by the plug-in; this layer only declares them.
#pragma once

#include <cstdint>

// Progress sink of one background task. A download calls update_progress on
// its own thread after every stored chunk and keeps no pointer to the sink
// after the call that received it.
class ProgressCallback {
 public:
  virtual void update_progress(uint64_t done, uint64_t total) = 0;
  virtual ~ProgressCallback() = default;
};

namespace Repository {

// Ends the installation and returns to its caller. The plug-in installs its
// own; without one, Terminate does nothing.
typedef void (*TerminateHook)();
// Installs hook (null: none) and gives back the one installed before.
TerminateHook SetTerminateHook(TerminateHook hook);
void Terminate();

}  // namespace Repository
