// The work directory of the installation, /tmp/mivra_install, where the
// packages and configuration files are left for the package's own
// installation steps, and its lock file.
#pragma once

#include <string>

class LogObject;

constexpr const char* kWorkDirectory = "/tmp/mivra_install";
constexpr const char* kWorkLockFile = "/tmp/mivra_install/lock";

enum WorkDirResult : int {
  kWorkDirReady = 0,
  kWorkDirAlreadyRunning =
      1,                   // another run holds the lock, or another descriptor of this process has the file
  kWorkDirOtherOwner = 2,  // the entry belongs to another user
  kWorkDirUnusable = 3,    // the entry cannot be examined, is no directory or is writable by others
  kWorkDirCannotCreate = 4,
  kWorkDirCannotCanonize = 5,  // the lock file's canonical path
  kWorkDirNoFileLimit = 6,     // the open-file limit
  kWorkDirCannotOpenLock = 7,
};

// Makes the work directory with mode 0700, or accepts an existing one only
// as a real directory (a link is not followed) of the process's real user
// without group or other write bits. The run that makes or accepts the
// directory opens its lock file at once (made with mode 0600 when missing,
// never through a link) and holds an exclusive lock on it until the
// process ends: a lock that another run holds means an installation is
// already running, and a lock file that nobody holds (left by a run that
// was killed) is taken over. With a lock file already there, every open
// descriptor of the process below the open-file limit is looked at too (each
// logged at debug level as "%d %s"); one other than our own lock
// descriptor on the lock file also means an installation is already
// running. Only kWorkDirReady marks the directory for removal at exit.
// *error receives the system error number of the failing step (0 when none).
WorkDirResult prepareWorkDir(const LogObject* logger, int* error);

// At exit: removes the work directory and everything in it (a failure is
// ignored) when prepareWorkDir marked it, the lock file last, then closes
// the lock descriptor (which ends the lock).
void clearWorkDirectory();

// Whether the directory is marked for removal at exit; the descriptor of
// the lock file (-1 when none is open).
bool workDirRemovalRegistered();
int workDirLockDescriptor();
// Forgets the mark and closes the lock descriptor (tests).
void resetWorkDirForTesting();
