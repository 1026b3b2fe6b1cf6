// The main-thread question.

#include "macos/NSThread.h"

#include <sys/syscall.h>
#include <unistd.h>

// On Linux the main thread's kernel id equals the process id.
bool NSThread::isMainThread() { return syscall(SYS_gettid) == getpid(); }
