// mivra_host: plays the Installer for a plug-in bundle in a terminal.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "host/installer_app.h"

int main(int argc, char** argv) {
  host::Options options;
  std::string error;
  bool help = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!host::ParseOptions(args, &options, &error, &help)) {
    fprintf(help ? stdout : stderr, "%s%s", help ? "" : "mivra_host: ", error.c_str());
    if (!help) fprintf(stderr, "\n%s", host::Usage().c_str());
    return help ? 0 : host::kExitUsage;
  }
  if (options.renderer.empty()) options.renderer = isatty(STDOUT_FILENO) ? "tty" : "transcript";
  std::unique_ptr<host::Renderer> renderer = options.renderer == "json" ? host::MakeJsonRenderer(stdout)
                                             : options.renderer == "tty"
                                                 ? host::MakeTtyRenderer(stdout)
                                                 : host::MakeTranscriptRenderer(stdout);
  int status = host::RunInstaller(options, renderer.get());
  fflush(stdout);
  // exit on the main thread: the exit handlers of the plug-in (its work
  // directory's removal among them) run here, with the worker threads left
  // as they are.
  exit(status);
}
