// The summary pane.
#include "plugin/panes/summary_pane.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "manifest/string_table.h"
#include "panes/pane_common.h"
#include "platform/os/settings.h"
#include "plugin/archive/offline_data.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/vorn_section.h"

using qir::plugin::detail::Add;
using qir::plugin::detail::Substitute;
using qir::plugin::detail::T;

namespace {

// Shows what will be installed, and on request saves the offline data archive to the Desktop. A
// table of rows drives both the creation of the text fields and their reset to fixed labels and
// "Undefined" values. Entering the pane moves it through display states: the first writes those
// fixed texts, the next overwrites them from the manifest's string table and the selected
// packages. Values that the manifest lacks therefore keep their placeholder. The Store button
// gathers the same manifest and packages and hands them to the archive writer.
const char* const kUndefined = "IDUS_MIVRA_INFO_VALUE_UNDEFINED|Undefined";

// The user's Desktop: $HOME/Desktop, the home folder of the password
// database when HOME is not set.
std::string DesktopFolder() {
  const char* home = getenv("HOME");
  // An empty HOME counts as unset; otherwise the result would be "/Desktop" at the root of the
  // disk.
  if (home == nullptr || *home == '\0') {
    struct passwd* pw = getpwuid(getuid());
    // pw_dir points into storage that a later getpwuid call may overwrite, so it is copied into a
    // string before returning.
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr) return std::string();
  return std::string(home) + "/Desktop";
}

// One line of the summary. A null labelText marks the product title, whose text depends on the
// chosen product and is picked in setInitialDisplay. The value is tested by its first character,
// so it must be "" and not null when there is none.
struct Row {
  const char* label;      // outlet of the label
  const char* labelText;  // its fixed text
  const char* value;      // outlet of the value ("" for none)
};

// The outlet names are also the view identifiers. setFillDisplay looks fields up by the same
// strings, so a name changed here must be changed there too.
const Row kRows[] = {
    {"infoVornTitle", "IDUS_MIVRA_INFO_VORN_TITLE|Tavrin Remote Management", ""},
    {"infoVornServer", "IDUS_MIVRA_INFO_VORN_SERVER|Server:", "infoVornServerValue"},
    {"infoVornGroup", "IDUS_MIVRA_INFO_VORN_GROUP|Group:", "infoVornGroupValue"},
    {"infoVornCompany", "IDUS_MIVRA_INFO_VORN_COMPANY|Company:", "infoVornCompanyValue"},
    {"infoVornInfo", "IDUS_MIVRA_INFO_VORN_INFO|This computer will be managed remotely.", ""},
    {"infoAgentTitle", "IDUS_MIVRA_INFO_AGENT_TITLE|Tavrin Management Agent", ""},
    {"infoAgentVersion", "IDUS_MIVRA_INFO_AGENT_VERSION|Version:", "infoAgentVersionValue"},
    {"infoAgentConfig", "IDUS_MIVRA_INFO_AGENT_CONFIG|Configuration:", "infoAgentConfigValue"},
    {"infoWib6mTitle", nullptr, ""},
    {"infoWib6mVersion", "IDUS_MIVRA_INFO_PRODUCT_VERSION|Version:", "infoWib6mVersionValue"},
    {"infoWib6mConfig", "IDUS_MIVRA_INFO_PRODUCT_CONFIG|Configuration:", "infoWib6mConfigValue"},
    {"infoProductsInfo", "IDUS_MIVRA_INFO_PRODUCTS_INFO|These components will be installed.", ""},
};

}  // namespace

oSKAL_InfoPane::oSKAL_InfoPane(InstallerSection* section) : TRVornLiveInstallerPane(section) {
  setContentView(std::make_unique<NSView>("infoView"));
  for (const Row& row : kRows) {
    Add<NSTextField>(contentView(), row.label);
    if (*row.value) Add<NSTextField>(contentView(), row.value);
  }
  // The content view owns the button; this pointer only refers to it and is valid as long as the
  // view tree is.
  infoStoreButton = Add<NSButton>(contentView(), "infoStoreButton");
  infoStoreButton->setAction([this] { StoreButtonClicked(); });
  contentView()->setFrame(NSMakeRect(0, 0, 620, 420));
  infoStoreButton->setFrame(NSMakeRect(560, 16, 32, 32));
}

// Finds a field by its identifier. The cast is unchecked and callers use the result directly, so
// outlet must be a name from kRows and not, for example, the button's.
NSTextField* oSKAL_InfoPane::field(const std::string& outlet) const {
  return static_cast<NSTextField*>(contentView()->viewWithIdentifier(outlet));
}

std::string oSKAL_InfoPane::title() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  return p && p->isOfflineMode() ? T("IDUS_MIVRA_INFO_TITLE_OFFLINE|Installation Summary")
                                 : T("IDUS_MIVRA_INFO_TITLE|Download Summary");
}

void oSKAL_InfoPane::didEnterPane(InstallerSectionDirection direction) {
  guarded("didEnterPane", [&] {
    TRVornLiveInstallerPane::didEnterPane(direction);
    std::shared_ptr<TRVornPlugin> p = vornPlugin();
    if (!p) return;
    // Coming back refreshes the values without touching the display state, since the fixed texts
    // were already written on the way forward.
    if (direction == InstallerDirectionBackward) {
      setFinalDisplay();
      return;
    }
    // A second forward entry keeps what is shown; only a pane still in its starting state is
    // filled.
    if (displayState() != kSummaryNotShown) return;
    // The order matters: the first state resets every row, so setting it after the second would
    // wipe the manifest's values. Without a manifest the pane stays at the fixed texts.
    setDisplayState(kSummaryFixedTexts);
    if (p->hasManifest()) setDisplayState(kSummaryFilled);
  });
}

// Connects the display states to the two fill methods. Other states, such as kSummaryNotShown,
// draw nothing, which lets the screenshot mode go back to the start and then show a state anew.
void oSKAL_InfoPane::applyDisplayState(uint64_t state) {
  if (state == kSummaryFixedTexts) setInitialDisplay();
  if (state == kSummaryFilled) setFinalDisplay();
}

void oSKAL_InfoPane::setInitialDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(true);
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  for (const Row& row : kRows) {
    const char* text = row.labelText;
    // Only the product title row has no fixed text. A null plug-in gets the Wib title.
    if (text == nullptr)
      text = p && p->isAntivirus() ? "IDUS_MIVRA_INFO_PRODUCT_YORL_TITLE|Tavrin Yorl Antivirus"
                                   : "IDUS_MIVRA_INFO_PRODUCT_WIB_TITLE|Tavrin Wib Security";
    field(row.label)->setStringValue(T(text));
    // This placeholder stays visible for every value that setFillDisplay does not find.
    if (*row.value) field(row.value)->setStringValue(T(kUndefined));
  }
  setInfoButton();
}

void oSKAL_InfoPane::setInfoButton() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  infoStoreButton->setImageName("SaveIcon");
  // The tooltip window copies its text from this button when it loads, so this has to run before
  // openInfoTooltip.
  infoStoreButton->setToolTip(Substitute(
      T("IDUS_MIVRA_INTRO_PROGRESS_STORE_TT|Save pre-downloaded components included in this Installer "
        "to speed up the deployment process when you have limited internet connection.\n\nThe '%s' "
        "will be saved to  your desktop."),
      "vorn_data.zip"));
  // With an offline archive already in use there is nothing to save, so the button is hidden.
  // StoreButtonClicked checks the mode as well.
  infoStoreButton->setHidden(p && p->isOfflineMode());
}

void oSKAL_InfoPane::setFinalDisplay() {
  setNextEnabled(true);
  setPreviousEnabled(true);
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (p && p->hasManifest()) setFillDisplay();
}

// Overwrites the placeholders with the manifest's texts and the packages' names and versions.
// Fields without a source are left as they are, so setInitialDisplay must have run before.
void oSKAL_InfoPane::setFillDisplay() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return;
  Manifest::StringTable strings = p->getStringTable();
  const std::string language = "eo-eo";
  // Without this language the whole fill is skipped, including the package versions and the
  // tooltips, and the pane keeps its earlier texts.
  if (!strings.hasLanguage(language)) {
    p->log(LogObject::kWarning, "Language '%s' not found in strings", language.c_str());
    return;
  }
  Manifest::UvoStringTable table(strings.getStringTable(language));
  auto fill = [&](const char* outlet, const std::string& key) {
    // A missing key leaves the field's current text in place instead of blanking it.
    if (table.hasKey(key)) field(outlet)->setStringValue(table.getStringValue(key));
  };
  auto package = [&](const Repository::RepositoryProduct& product, const char* title, const char* version) {
    // A product has no metaPackage until a package has been selected for it; its title and version
    // then stay unchanged.
    if (product.metaPackage == nullptr) return;
    field(title)->setStringValue(product.metaPackage->displayName);
    field(version)->setStringValue(product.metaPackage->version);
  };
  using Manifest::UvoStringTable;
  // The table can replace labels as well as values, so a label such as "Server:" is only the
  // default.
  fill("infoVornServer", UvoStringTable::scServerKey);
  fill("infoVornServerValue", UvoStringTable::scServerValue);
  fill("infoVornGroup", UvoStringTable::scGroupKey);
  fill("infoVornGroupValue", UvoStringTable::scGroupValue);
  fill("infoVornCompany", UvoStringTable::scCompanyKey);
  fill("infoVornCompanyValue", UvoStringTable::scCompanyValue);
  package(p->getKorvProduct(), "infoAgentTitle", "infoAgentVersionValue");
  fill("infoAgentConfig", UvoStringTable::scAgentConfKey);
  fill("infoAgentConfigValue", UvoStringTable::scAgentConfValue);
  package(p->getSecurityProduct(), "infoWib6mTitle", "infoWib6mVersionValue");
  fill("infoWib6mConfig", UvoStringTable::scProductConfKey);
  fill("infoWib6mConfigValue", UvoStringTable::scProductConfValue);
  // This comes after all the fills because each tooltip copies the final text of its field, be it
  // a manifest value or "Undefined".
  for (const char* outlet :
       {"infoVornServerValue", "infoVornGroupValue", "infoVornCompanyValue", "infoAgentVersionValue",
        "infoAgentConfigValue", "infoWib6mVersionValue", "infoWib6mConfigValue"}) {
    NSTextField* f = field(outlet);
    f->setToolTip(f->stringValue());
  }
}

InstallerPane* oSKAL_InfoPane::nextPane() {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  // An error takes precedence over the download pane, even when the EULA is enabled. With neither,
  // or without a plug-in, no pane is named.
  if (p && p->hasError()) return vornPanes().error;
  if (p && p->showEulaEnabled()) return vornPanes().download;
  return nullptr;
}

void oSKAL_InfoPane::showErrorStatus(TRVornLiveInstallerPane* pane) {
  // Next has to be enabled here, because nextPane leads to the error pane once the plug-in has an
  // error.
  setNextEnabled(true);
  TRVornLiveInstallerPane::showErrorStatus(pane);
}

// --- the Store button: the offline data archive to the Desktop

void oSKAL_InfoPane::StoreButtonClicked() {
  guarded("StoreButtonClicked", [&] {
    std::shared_ptr<TRVornPlugin> p = vornPlugin();
    // storeToFile reads the raw manifest data, so a click before the manifest has arrived is
    // ignored.
    if (!p || !p->hasManifest() || p->isOfflineMode()) return;
    // Success gives no message; only a failed write brings up the alert below.
    if (storeToFile(getZipFilename())) return;
    auto alert = std::make_shared<NSAlert>();
    alert->setAlertStyle(NSAlertStyleInformational);
    alert->setMessageText("");
    alert->setInformativeText(T("IDUS_ERROR_QIR_FILE_WRITE|Cannot write to file"));
    alert->addButtonWithTitle(T("IDUS_DLG_BUTTON4|Close"));
    // The pane's window; before the pane was shown in one, the Installer's.
    NSWindow* sheetOn = window() != nullptr ? window() : NSApplication::sharedApplication()->mainWindow();
    alert->beginSheetModalForWindow(sheetOn, [](NSModalResponse) {});
  });
}

std::string oSKAL_InfoPane::getZipFilename() { return DesktopFolder() + "/" + OSKAL_VORN_DATA_ZIP_FILE; }

bool oSKAL_InfoPane::storeToFile(const std::string& path) {
  std::shared_ptr<TRVornPlugin> p = vornPlugin();
  if (!p) return false;
  const Repository::RepositoryProduct& korv = p->getKorvProduct();
  const Repository::RepositoryProduct& app = p->getSecurityProduct();
  OfflineData::ArchiveContents c;
  // The archive contents borrow the address of the plug-in's manifest data, so p must be held
  // until storeArchive returns.
  c.manifest = &p->getRawManifestData();
  c.korvPackage = korv.metaPackage;
  c.appPackage = app.metaPackage;
  // The file names are derived from the product ids, not from the packages' paths.
  c.korvFile = getApplicationFileName(korv.id);
  c.appFile = getApplicationFileName(app.id);
  return OfflineData::storeArchive(p->getLogger(), path, c, qir::settings::ArchivePassword());
}

std::string oSKAL_InfoPane::package2string(const Repository::PackageInfo* info) {
  return OfflineData::package2string(info);
}
