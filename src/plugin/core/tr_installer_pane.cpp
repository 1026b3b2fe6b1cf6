// The pane base of the plug-in's section.

#include "plugin/core/tr_installer_pane.h"

#include "plugin/core/host_distribution_path.h"

// Base of the section's panes: it tells the plug-in object which pane is current, keeps the pane's
// window and loaded flag, and offers its state by key. Changes of displayState and plugin are
// wrapped in will/did notifications for observers.
TRInstallerPane::TRInstallerPane(InstallerSection* section) : InstallerPane(section) {}

TRInstallerPane::~TRInstallerPane() = default;

TRInstallerPane* TRInstallerPane::init() {
  initWithPlugin(nullptr);
  // Has to follow initWithPlugin, which sets the flag to false.
  m_isFirstPane = true;
  m_isLoaded.store(false);
  return this;
}

TRInstallerPane* TRInstallerPane::initWithPlugin(std::shared_ptr<TRPlugin> plugin) {
  m_isSimulationActive.store(false);
  m_isFirstPane = false;
  setPlugin(std::move(plugin));
  return this;
}

void TRInstallerPane::willEnterPane(InstallerSectionDirection) {
  if (std::shared_ptr<TRPlugin> p = plugin()) p->setCurrentPane(this);
}

void TRInstallerPane::didEnterPane(InstallerSectionDirection) {
  m_window.store(contentView() ? contentView()->window() : nullptr);
  m_isLoaded.store(true);
}

void TRInstallerPane::setDisplayState(uint64_t state) {
  // Setting the same state again neither applies it nor notifies anyone.
  if (state == m_displayState.load()) return;
  willChangeValueForKey("displayState");
  applyDisplayState(state);
  m_displayState.store(state);
  didChangeValueForKey("displayState");
}

void TRInstallerPane::applyDisplayState(uint64_t) {}

std::shared_ptr<TRPlugin> TRInstallerPane::plugin() const {
  std::lock_guard<std::mutex> g(m_pluginLock);
  return m_plugin;
}

void TRInstallerPane::setPlugin(std::shared_ptr<TRPlugin> plugin) {
  willChangeValueForKey("plugin");
  {
    // The lock ends before didChangeValueForKey, because an observer that calls plugin() from
    // there would otherwise lock this mutex a second time.
    std::lock_guard<std::mutex> g(m_pluginLock);
    m_plugin = std::move(plugin);
  }
  didChangeValueForKey("plugin");
}

macos::Value TRInstallerPane::valueForKey(const std::string& key) {
  if (key == "displayState") return displayState();
  if (key == "packagePath") return HostViewDistributionPath::cachedPackagePath();
  if (key == "isLoaded") return isLoaded();
  if (key == "isSimulationActive") return isSimulationActive();
  if (key == "plugin") return static_cast<NSObject*>(plugin().get());
  return InstallerPane::valueForKey(key);
}
