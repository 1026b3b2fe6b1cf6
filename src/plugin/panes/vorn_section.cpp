// The plug-in's section and its pane registry.
#include "plugin/panes/vorn_section.h"

#include <memory>
#include <new>

#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"

// Builds the installer section with its four panes and provides the one registry through which
// panes reach each other. The registry is created on first use and never deleted, so it stays
// usable during program exit.
VornPaneRegistry& vornPanes() {
  static VornPaneRegistry* registry = new VornPaneRegistry();
  return *registry;
}

InstallerSection* makeVornSection() {
  auto* section = new (std::nothrow) InstallerSection;
  if (!section) return nullptr;
  try {
    auto intro = std::make_shared<oSKAL_IntroPane>(section);
    auto info = std::make_shared<oSKAL_InfoPane>(section);
    auto error = std::make_shared<oSKAL_ErrorPane>(section);
    auto download = std::make_shared<oSKAL_DownloadPane>(section);
    intro->pOskalInfoPane = info;
    intro->pOskalErrPane = error;
    intro->pOskalDownPane = download;
    // The three links are set first, so the intro pane already has its fellow panes when it wakes.
    intro->awakeFromNib();
    section->addPane(intro);
    section->addPane(info);
    section->addPane(error);
    section->addPane(download);
  } catch (...) {
    // Any exception ends here: the section is released and the caller gets null, as when the first
    // allocation fails.
    delete section;
    return nullptr;
  }
  return section;
}
