// Threads as far as this system asks about them: whether the caller runs on
// the main thread, the one that the program started on and that runs the
// main queue's loop.
#pragma once

class NSThread {
 public:
  // True on the process's first thread.
  static bool isMainThread();
};
