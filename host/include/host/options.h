// The host program's command line.
#pragma once

#include <string>
#include <vector>

namespace host {

struct Options {
  std::string bundle;   // the plug-in bundle folder
  std::string package;  // the installer package's path ("" for none)
  int os_major = 14, os_minor = 5, os_patch = 0;
  bool languages_given = false;
  std::vector<std::string> languages;  // most preferred first; empty: none named
  long path_delay_ms = 0;              // the host's answer to the package-path question; -1: never
  std::string path_answer = "main";    // where it comes: "main" (main queue), "sync" (at once), "thread"
  bool host_view_controller = true;    // from 10.15 on the panes have one
  std::string settings_file;           // "" keeps the environment's
  std::string home;                    // "" keeps the environment's
  std::string renderer;                // "tty", "transcript" or "json"; "" chooses by the terminal
  bool automatic = false;              // press Continue once enabled, and an alert's first button
  double watchdog_seconds = 60;        // 0: none
  std::string screenshots;             // "" off; else the folder of the snapshots
};

// Parses argv; false with a message in *error for a wrong command line.
// "--help" gives false with the usage text and *help set.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error, bool* help);

std::string Usage();

}  // namespace host
