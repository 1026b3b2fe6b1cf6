// Ending the installation.
#pragma once

// Ends the installation and with it this process, in order: the Installer's
// main window closes (when there is one), "Installation exited" goes to the
// application log, the main loop stops, and the host program exits on the
// main thread, so that the exit handlers (the work directory's removal among
// them) run. No other process is touched: another installation running in
// another Installer goes on. Background tasks still running are left as they
// are; their threads and queues outlive the exit handlers.
// Main thread only.
void terminate();

// Force-terminates every running application with the bundle identifier
// "com.apple.installer", in the workspace's order, after a warning when
// there is more than one ("ERROR: ..." and nothing else when there is none).
// terminate() does not call it: it would end every installation of the user.
// Main thread only.
void terminateInstaller();

// Writes the process's name and id, its arguments and its environment to
// the application log (a diagnostic no path of the system calls). The values
// of variables named like passwords, secrets or tokens are written hidden.
void print_process_info();
