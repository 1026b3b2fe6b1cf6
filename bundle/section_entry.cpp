// The plug-in bundle's entry: the section of the intro, summary, error and
// download panes, as the Installer makes it from the bundle's interface file.
#include "macos/InstallerPlugins.h"
#include "plugin/panes/vorn_panes.h"

extern "C" __attribute__((visibility("default"))) InstallerSection* InstallerSectionCreate(void) {
  return makeVornSection();
}
