// TRPlugin: the base of the run's one plug-in object. Creating it finds the
// user's locale, the package's folder and name, the folder of the plug-in
// bundle, checks the operating system's version and starts the platform
// layer with the string tables of the user's language. It carries the run's
// error state, which sends the section to the error pane when it is not 0.
//
// Created and used on the main thread; the fields' accessors are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "macos/AppKit.h"
#include "macos/InstallerPlugins.h"
#include "macos/NSBundle.h"
#include "plugin/core/tr_locale.h"

// The error states of the creation and of the run.
enum : uint64_t {
  TRErrorNone = 0,
  TRErrorInitial = 1,           // before the creation ends; also: a workflow step failed
  TRErrorOSTooOld = 2,          // the operating system is older than 10.9
  TRErrorNoPackagePath = 3,     // no package path could be obtained
  TRErrorResourcePathKind = 4,  // the bundle's resource path is neither a folder nor a file
  TRErrorPackagePathSplit = 5,  // the package path has no '/' or ends with it
  TRErrorBundleName = 6,        // the bundle folder is not named after the plug-in
  TRErrorResourcePathStat = 7,  // the resource path cannot be examined
  TRErrorOutOfMemory = 9,       // the resource path cannot be copied
};

class TRPlugin : public NSObject {
 public:
  // -init: the error state is 1.
  TRPlugin();
  ~TRPlugin() override;

  // Runs the creation for the plug-in named name (its bundle folder is
  // name + ".bundle"), created by pane. Returns this object also when a step
  // failed: the failure is in errorState.
  TRPlugin* initPluginWithName(const std::string& name, InstallerPane* pane);

  // The steps of the creation.
  bool setPkgFolderAndName();
  bool setPluginFolderAndName(const std::string& name);
  void checkOSXversion();
  // The end of the version sheet: ends the Installer.
  void osxVersionCheckAlertDidEnd(NSAlert* alert, NSModalResponse return_code, void* context_info);

  bool hasError() const { return errorState() != TRErrorNone; }
  std::shared_ptr<TRLocale> locale() const;
  std::string pkgSourceFolder() const;
  std::string pkgSourceName() const;
  std::string pluginSourceFolder() const;
  std::string pluginName() const;
  uint64_t errorState() const { return m_errorState.load(); }
  void setErrorState(uint64_t state);
  InstallerPane* firstPane() const { return m_firstPane.load(); }
  InstallerPane* currentPane() const { return m_currentPane.load(); }
  void setCurrentPane(InstallerPane* pane);
  // The folder whose string tables the texts come from ("" before the start).
  std::string stringTableFolder() const;

  // Keys of the fields; "hasError" depends on "errorState".
  macos::Value valueForKey(const std::string& key) override;
  std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

 protected:
  // The bundle that holds the plug-in's code (null when none is found).
  virtual NSBundle* pluginBundle() const;

 private:
  std::string composeStringTableFolder() const;

  bool m_getStrInitialized = false;
  mutable std::mutex m_fieldsLock;  // the text fields and the locale
  std::shared_ptr<TRLocale> m_locale;
  std::string m_pkgSourceFolder;
  std::string m_pkgSourceName;
  std::string m_pluginSourceFolder;
  std::string m_pluginName;
  std::string m_stringTableFolder;
  std::atomic<uint64_t> m_errorState;
  std::atomic<InstallerPane*> m_firstPane{nullptr};
  std::atomic<InstallerPane*> m_currentPane{nullptr};
};
