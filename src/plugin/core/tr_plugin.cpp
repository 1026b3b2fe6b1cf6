// Creation of the plug-in object: locale, package and bundle folders, the
// version check, and the platform layer's start with the string tables.

#include "plugin/core/tr_plugin.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "macos/NSBundle.h"
#include "macos/NSLog.h"
#include "platform/os/osversion.h"
#include "platform/qir_error.h"
#include "platform/qir_init.h"
#include "platform/l10n/getstring.h"
#include "plugin/core/host_distribution_path.h"
#include "plugin/process/terminate.h"

namespace {

// Builds the plug-in object in a fixed order: first pane and locale, package folder, bundle
// folder, system version check, and last the string tables, whose folder is put together from the
// bundle folder, name and locale found before. A step that cannot find its folder records an error
// state and ends the start early, yet the object is still returned, so a caller must read the
// error state rather than test the pointer. Text fields and the locale are shared under
// m_fieldsLock, and their getters return copies. Error state and current pane are announced to
// key-value observers when set.
constexpr size_t kPathTextMax = 1024;          // at most 1023 characters, as the bundle paths are formed
constexpr const char* kMaxOSVersion = "11.0";  // only shown; nothing newer is refused

// Stands for the plug-in's code when its bundle is looked up: it lies in the
// same shared object as the plug-in.
void PluginCodeMarker() {}

// A failed version query counts as "not at least", so the caller takes the way for older systems.
// For 10, 15 a system at 10.14.6 gives false, one at 10.15.0 or 11.0 gives true.
bool AtLeast(int major, int minor) {
  os_version_t v;
  if (!sys_info_get_os_version(&v, nullptr, 0)) return false;
  return !(v < os_version_t{major, minor, 0});
}

// text with each "%@" replaced by the next of args and "%%" by "%"; any
// other '%' stays as it is. A localized text is used as this format, so a
// translation with other conversions never reads an argument that is not
// there.
std::string SubstituteObjects(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '@') {
      // A placeholder beyond the last argument becomes "(null)": "%@ - %@" with the single
      // argument "10.9" gives "10.9 - (null)".
      out += next < args.size() ? args[next++] : std::string("(null)");
      ++i;
    } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TRPlugin::TRPlugin() : m_errorState(TRErrorInitial) {}

TRPlugin::~TRPlugin() = default;

TRPlugin* TRPlugin::initPluginWithName(const std::string& name, InstallerPane* pane) {
  m_firstPane.store(pane);
  std::vector<std::string> languages = NSLocale::preferredLanguages();
  if (!languages.empty()) {
    std::lock_guard<std::mutex> g(m_fieldsLock);
    m_locale = std::make_shared<TRLocale>(languages.front());
  }
  // Both folder steps must succeed before the string tables start, because
  // composeStringTableFolder reads the plug-in folder and name they set. On failure the error
  // state they stored is kept.
  if (!setPkgFolderAndName()) return this;
  if (!setPluginFolderAndName(name)) return this;
  checkOSXversion();
  if (!m_getStrInitialized) {
    tavrins_init();
    std::string folder = composeStringTableFolder();
    tavrins_postinit(folder.c_str());
    {
      // The lock is taken only now, since composeStringTableFolder calls getters that lock the
      // same non-recursive mutex.
      std::lock_guard<std::mutex> g(m_fieldsLock);
      m_stringTableFolder = folder;
    }
    m_getStrInitialized = true;
  }
  // The version check does not stop the start, so its error is kept here; any other state, such as
  // the initial one, is cleared.
  if (errorState() != TRErrorOSTooOld) setErrorState(TRErrorNone);
  return this;
}

bool TRPlugin::setPkgFolderAndName() {
  std::string path;
  // From 10.15 on the path is looked up through the first pane, which must therefore be stored
  // beforehand. Older systems use the key window's file; without a key window the path stays empty
  // and is reported below.
  if (AtLeast(10, 15)) {
    path = HostViewDistributionPath::packagePath(firstPane());
  } else if (NSWindow* key = NSApplication::sharedApplication()->keyWindow()) {
    path = key->representedFilename();
  }
  if (path.empty()) {
    NSLog("ERROR: the Installer gave no package path!\n");
    setErrorState(TRErrorNoPackagePath);
    return false;
  }
  size_t slash = path.find_last_of('/');
  // "/Volumes/Disk/Vorn.pkg" splits into the folder "/Volumes/Disk" and the name "Vorn.pkg". A
  // path ending in '/' has no name part and is refused.
  if (slash == std::string::npos || slash + 1 == path.size()) {
    NSLog("ERROR: '/' not found in origin path '%s' or it is the last char in the path!\n", path.c_str());
    setErrorState(TRErrorPackagePathSplit);
    return false;
  }
  std::lock_guard<std::mutex> g(m_fieldsLock);
  m_pkgSourceName = path.substr(slash + 1);
  m_pkgSourceFolder = path.substr(0, slash);
  return true;
}

NSBundle* TRPlugin::pluginBundle() const {
  // The lookup goes by code address because the main bundle would be that of the process that
  // loaded the plug-in.
  return NSBundle::bundleForAddress(reinterpret_cast<const void*>(&PluginCodeMarker));
}

bool TRPlugin::setPluginFolderAndName(const std::string& name) {
  std::string resources;
  try {
    std::lock_guard<std::mutex> g(m_fieldsLock);
    m_pluginName = name;
    NSBundle* bundle = pluginBundle();
    if (bundle) resources = bundle->resourcePath();
  } catch (const std::bad_alloc&) {
    NSLog("ERROR: strdup failed\n");
    // The guard in the try block is already released here, so an observer told of the new state
    // can call the locking getters.
    setErrorState(TRErrorOutOfMemory);
    return false;
  }
  struct stat st;
  // Without a bundle the path is still empty; stat fails on it, so that case ends here too.
  if (stat(resources.c_str(), &st) != 0) {
    NSLog("ERROR: stat failed! err='%s'\n", tavrins_strerror(errno));
    setErrorState(TRErrorResourcePathStat);
    return false;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    NSLog("ERROR: unknown bundle resource path: '%s'", resources.c_str());
    setErrorState(TRErrorResourcePathKind);
    return false;
  }
  char part[kPathTextMax];
  snprintf(part, sizeof part, "/%s.bundle/Contents/Resources", name.c_str());
  // Everything before the bundle's own folder is the plug-in folder:
  // "/a/X.bundle/Contents/Resources" with the name "X" gives "/a". A bundle whose folder does not
  // carry the given name is refused.
  size_t at = resources.find(part);
  if (at == std::string::npos) {
    NSLog("ERROR: '%s' not found in resource path '%s'!\n", part, resources.c_str());
    setErrorState(TRErrorBundleName);
    return false;
  }
  std::lock_guard<std::mutex> g(m_fieldsLock);
  m_pluginSourceFolder = resources.substr(0, at);
  return true;
}

void TRPlugin::checkOSXversion() {
  os_version_t v;
  // An unknown version is let through without an error.
  if (!sys_info_get_os_version(&v, nullptr, 0)) return;
  if (!(v < os_version_t{10, 9, 0})) return;
  setErrorState(TRErrorOSTooOld);
  // The platform layer has not started yet: these are the literals' default texts.
  char minimum[16];
  snprintf(minimum, sizeof minimum, "%d.%d", 10, 9);
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleCritical);
  alert->setMessageText(SubstituteObjects(
      getstring(
          "IDUS_MIVRA_VERIFY_ALLOWED_OS|This installer is intended for use with macOS versions: %@ - %@."),
      {minimum, kMaxOSVersion}));
  alert->setInformativeText("");
  alert->addButtonWithTitle(getstring("IDUS_INSTALL_FINISH_BUTTON|Finish"));
  NSAlert* raw = alert.get();
  alert->beginSheetModalForWindow(NSApplication::sharedApplication()->mainWindow(),
                                  [this, raw](NSModalResponse r) {
                                    osxVersionCheckAlertDidEnd(raw, r, nullptr);
                                  });
}

// The alert has a single button, so the response is not looked at: whatever it is, the modal
// session is stopped and the run ends.
void TRPlugin::osxVersionCheckAlertDidEnd(NSAlert*, NSModalResponse, void*) {
  NSApplication::sharedApplication()->stopModal();
  terminate();
}

std::string TRPlugin::composeStringTableFolder() const {
  std::string plugin_folder = pluginSourceFolder();
  std::string name = pluginName();
  char resources[kPathTextMax];
  snprintf(resources, sizeof resources, "%s/%s.bundle/Contents/Resources", plugin_folder.c_str(),
           name.c_str());
  std::shared_ptr<TRLocale> l = locale();
  if (!l) return resources;
  std::string id = l->localeIdentifier();
  // The locale's "pt-BR" becomes "pt_BR", the form used below both for the comparison and for the
  // folder name.
  for (char& c : id)
    if (c == '-') c = '_';
  NSBundle* bundle = pluginBundle();
  std::vector<std::string> preferred;
  if (bundle) preferred = bundle->preferredLocalizations();
  bool bundle_prefers = false;
  for (const std::string& p : preferred) bundle_prefers = bundle_prefers || p == id;
  // The bundle's own choice of language needs no special folder. Only when it does not list the
  // locale is that locale's folder tried, such as "pt_BR.lproj"; if it is missing, the plain
  // resources folder serves.
  if (!bundle_prefers) {
    std::string language_folder = std::string(resources) + "/" + id + ".lproj";
    if (IsDirectory(language_folder)) return language_folder;
  }
  return resources;
}

std::shared_ptr<TRLocale> TRPlugin::locale() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_locale;
}

std::string TRPlugin::pkgSourceFolder() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_pkgSourceFolder;
}

std::string TRPlugin::pkgSourceName() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_pkgSourceName;
}

std::string TRPlugin::pluginSourceFolder() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_pluginSourceFolder;
}

std::string TRPlugin::pluginName() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_pluginName;
}

std::string TRPlugin::stringTableFolder() const {
  std::lock_guard<std::mutex> g(m_fieldsLock);
  return m_stringTableFolder;
}

// Call this without holding m_fieldsLock: an observer may answer the notification by reading a
// text field, which locks it.
void TRPlugin::setErrorState(uint64_t state) {
  willChangeValueForKey("errorState");
  m_errorState.store(state);
  didChangeValueForKey("errorState");
}

void TRPlugin::setCurrentPane(InstallerPane* pane) {
  willChangeValueForKey("currentPane");
  m_currentPane.store(pane);
  didChangeValueForKey("currentPane");
}

macos::Value TRPlugin::valueForKey(const std::string& key) {
  if (key == "errorState") return errorState();
  if (key == "hasError") return hasError();
  if (key == "pkgSourceFolder") return pkgSourceFolder();
  if (key == "pkgSourceName") return pkgSourceName();
  if (key == "pluginSourceFolder") return pluginSourceFolder();
  if (key == "pluginName") return pluginName();
  if (key == "locale") return static_cast<NSObject*>(locale().get());
  if (key == "firstPane") return static_cast<NSObject*>(firstPane());
  if (key == "currentPane") return static_cast<NSObject*>(currentPane());
  return macos::Value();
}

std::vector<std::string> TRPlugin::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
  // hasError has no setter here; its observers are served by the announcements for errorState.
  if (key == "hasError") return {"errorState"};
  return {};
}
