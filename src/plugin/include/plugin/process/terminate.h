// Ending the installation.
#pragma once

// Ends the installation by ending the Installer: from macOS 10.15 on it
// first force-terminates the running Installer applications
// (terminateInstaller); on every version it then closes the application's
// main window (when there is one) and writes "Installation exited" to the
// application log, and returns. The host program plays the Installer: it
// lists itself among the running applications, and its force-termination or
// the closing of its main window ends its run in order (main loop stopped,
// exit handlers run on the main thread). Background tasks still running are
// left as they are. Main thread only.
void terminate();

// Force-terminates every running application with the bundle identifier
// "com.apple.installer", in the workspace's order, after a warning when
// there is more than one ("ERROR: ..." and nothing else when there is none).
// The workspace lists the host's applications, not the machine's processes.
// Main thread only.
void terminateInstaller();

// Writes the process's name and id, its arguments and its environment to
// the application log (a diagnostic no path of the system calls). The values
// of variables named like passwords, secrets or tokens are written hidden.
void print_process_info();
