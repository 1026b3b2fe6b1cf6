// The plug-in's section: its four panes as the interface file makes them,
// and the registry through which the panes find each other.
#pragma once

#include "macos/InstallerPlugins.h"

class oSKAL_IntroPane;
class oSKAL_InfoPane;
class oSKAL_DownloadPane;
class oSKAL_ErrorPane;

// The registry of the four panes that the intro pane fills on its first
// entry; null until then.
struct VornPaneRegistry {
  oSKAL_IntroPane* intro = nullptr;
  oSKAL_InfoPane* info = nullptr;
  oSKAL_DownloadPane* download = nullptr;
  oSKAL_ErrorPane* error = nullptr;
};
VornPaneRegistry& vornPanes();

// The section as the interface file makes it: the four panes, the intro
// pane's references to the other three, awakeFromNib run.
InstallerSection* makeVornSection();
