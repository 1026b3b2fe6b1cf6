// TRInstallerPane: what every pane of the plug-in's section shares: the
// run's plug-in object, the observed display state, the simulation flag and
// the window the pane was last shown in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "macos/InstallerPlugins.h"
#include "plugin/core/tr_plugin.h"
#include "plugin/core/screen_changer.h"

class TRInstallerPane : public InstallerPane, public TRPaneScreenIterator {
 public:
  // A pane as the Installer makes it from the interface file: every flag
  // off, display state 0, no plug-in object.
  explicit TRInstallerPane(InstallerSection* section = nullptr);
  ~TRInstallerPane() override;

  // -init: initWithPlugin: without a plug-in object, then first pane and not loaded.
  TRInstallerPane* init();
  // -initWithPlugin:: simulation off, not the first pane, keeps plugin.
  TRInstallerPane* initWithPlugin(std::shared_ptr<TRPlugin> plugin);

  // Makes the pane the plug-in's current pane (when it has a plug-in object).
  void willEnterPane(InstallerSectionDirection direction) override;
  // Keeps the content view's window and marks the pane loaded.
  void didEnterPane(InstallerSectionDirection direction) override;

  uint64_t displayState() const { return m_displayState.load(); }
  // The one rule of every pane: an equal value changes nothing; otherwise
  // "displayState" will change, the pane shows the new value
  // (applyDisplayState), the value is stored and "displayState" did change.
  void setDisplayState(uint64_t state);

  bool isSimulationActive() const { return m_isSimulationActive.load(); }
  void setIsSimulationActive(bool active) { m_isSimulationActive.store(active); }
  std::shared_ptr<TRPlugin> plugin() const;
  void setPlugin(std::shared_ptr<TRPlugin> plugin);
  NSWindow* window() const { return m_window.load(); }
  bool isFirstPane() const { return m_isFirstPane; }
  bool isLoaded() const { return m_isLoaded.load(); }

  // Keys "displayState", "packagePath" (the stored path, without asking),
  // "isLoaded", "isSimulationActive", "plugin".
  macos::Value valueForKey(const std::string& key) override;

  // --- the screenshot mode
  // The process's one changer, made on first use on the command pipe; null
  // when that is no safe named pipe.
  static TRPipePaneScreenChanger* sharedPaneChanger();
  // Sets the simulation flag of every given pane and, once, initialises the
  // shared changer with them in their order.
  static void initializeSimulationForPanes(const std::vector<TRInstallerPane*>& panes);
  static void setSimulationPlugin(const std::shared_ptr<TRPlugin>& plugin);
  // The shared changer's active pane when it is another one, else null.
  TRInstallerPane* requestedPane() const;
  // Defaults of every pane: no screen of its own; moving on is Continue.
  uint64_t getScreenId(const std::string&) override { return 0; }
  bool showScreenById(uint64_t) override { return false; }
  bool isScreenId(uint64_t) const override { return false; }
  void moveToNextIteratorPane() override { gotoNextPane(); }

 protected:
  // Shows state; each pane has its table. Values without a row show nothing new.
  virtual void applyDisplayState(uint64_t state);

 private:
  std::atomic<uint64_t> m_displayState{0};
  bool m_isFirstPane = false;
  std::atomic<bool> m_isLoaded{false};
  std::atomic<bool> m_isSimulationActive{false};
  std::atomic<NSWindow*> m_window{nullptr};
  mutable std::mutex m_pluginLock;
  std::shared_ptr<TRPlugin> m_plugin;
};
