// TRVornPlugin: the run's one plug-in object. On top of TRPlugin it holds
// what the run learns about the deployment: the run's logger, the deployment
// archive from the management server with the manifest read from it, the two
// registered products, one repository agent per product collection, the
// language in which the repository is asked, and the run's offline and
// licence-agreement switches. Panes and workflow reach the manifest and the
// products only through it.
//
// Used on the main thread. Background tasks get agents as shared pointers
// and products by reference into the product map, which does not change
// while a task runs. The switches and the repository language may be read
// from any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manifest/application.h"
#include "manifest/manifest.h"
#include "manifest/policy.h"
#include "manifest/reader.h"
#include "manifest/string_table.h"
#include "plugin/core/tr_plugin.h"
#include "plugin/log/log_object.h"
#include "repository/product.h"
#include "repository/repository_agent.h"
#include "wyr/comm/basic_communicator.h"

class TRVornPlugin : public TRPlugin {
 public:
  // The plug-in's fixed name; its bundle folder is this name + ".bundle".
  static const char* const kPluginName;  // "VornLiveInstaller_flat"
  // Keys of the management agent's package condition.
  static const char* const KORVConditionServerKey;  // "KorvServer"
  static const char* const KORVConditionBaseKey;    // "Base"
  // The management server product named when the management agent's update
  // section is not enabled.
  static const char* const kDefaultKorvServerId;  // "com.tavrin.apps.business.vorn.server.linux"
  // The debug switch: its presence lowers the log threshold to debug.
  static const char* const kDebugSwitchPath;  // "/tmp/mivra_debug.txt"

  TRVornPlugin();
  // Deletes the manifest, then the reader, then the logger.
  ~TRVornPlugin() override;

  // A new object run through initPluginWithPane; null when it cannot be made.
  static std::shared_ptr<TRVornPlugin> pluginWithPane(InstallerPane* pane);
  // The base creation, then the logger (debug when kDebugSwitchPath can be
  // read, else info) and the repository language (the locale's RFC name,
  // "en_US" without a locale). The steps after the base creation run also
  // when it left an error state. Returns this object.
  TRVornPlugin* initPluginWithPane(InstallerPane* pane);

  // --- logging. Null before initPluginWithPane.
  LogObject* getLogger() const { return m_logger.get(); }
  // Nothing is written before initPluginWithPane.
  void log(LogObject::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void log(LogObject::Level level, const NSString* format, ...) const;

  // --- deployment data and manifest
  // Takes the deployment archive out of the management answer's entries (in
  // server order) and loads the manifest. "TRACKING_TOKEN" entries are
  // passed over; the first entry of any other type decides. Data and token
  // never reach the log.
  bool setTokenRelatedData(const wyr::BasicCommunicator::TokenRelatedData& answer);
  // Builds reader and manifest over the archive bytes and loads it. A failed
  // load keeps the manifest object (hasManifest is then true as well).
  bool processRawManifest();
  // Replaces manifest, reader and bytes (the offline data archive): reader
  // must have been built over the bytes of `data`, which this object then
  // keeps at the same address. Should the bytes not keep their address (a
  // text too short to be an archive), the given manifest and reader are
  // dropped with an error line and the object is left without a manifest.
  void setManifest(std::unique_ptr<Manifest::Manifest> manifest, std::unique_ptr<Manifest::ZipReader> reader,
                   std::string&& data);
  Manifest::Manifest* getManifest() const { return m_manifest.get(); }
  bool hasManifest() const { return m_manifest != nullptr; }
  // The archive bytes the reader reads in place; their address stays the
  // same as long as the reader lives.
  const std::string& getRawManifestData() const { return *m_rawManifestData; }

  // Questions to the manifest; without a manifest each gives its empty
  // answer (empty lists and texts, null, false, undefined views).
  const std::vector<std::string>& getApplicationNames() const;
  const std::vector<std::string>& getAppInstall(const std::string& collection) const;
  std::shared_ptr<Manifest::Application> getApp(const std::string& collection) const;
  std::string getAppId(const std::string& collection) const;
  Manifest::StringTable getStringTable() const;
  Manifest::StringTable getStringTable(const std::string& name) const;
  std::string getDocument(const std::string& document, const std::string& collection) const;
  bool isDocument(const std::string& name, const std::string& collection) const;
  bool isApplication(const std::string& name, const std::string& collection) const;
  Manifest::AppPolicy::Update getAppPolicyUpdate(const std::string& collection) const;
  Manifest::AppPolicy::Parameters getAppPolicyParameters(const std::string& collection) const;

  // --- products
  // Registers the applications of the install list's two collections; true
  // when two products are then registered.
  bool registerProducts();
  void registerProductWithName(const std::string& collection, const std::string& installName);
  // The registered entry, or nullProduct() with an error line.
  const Repository::RepositoryProduct& getKorvProduct() const;
  const Repository::RepositoryProduct& getSecurityProduct() const;
  // The entry in place, or null.
  Repository::RepositoryProduct* getProductById(const std::string& id);
  const std::map<std::string, Repository::RepositoryProduct>& products() const { return m_products; }
  // The empty product answered for one that is not registered.
  static const Repository::RepositoryProduct& nullProduct();

  // --- repository
  // The agent of the product's collection, made on first use with its
  // configuration from the installer policy and its default condition.
  // Null only when memory runs out (logged).
  std::shared_ptr<Repository::RepositoryAgent> getRepositoryAgentForProduct(
      const Repository::RepositoryProduct& product);
  void setDefaultRepositoryCondition(const std::shared_ptr<Repository::RepositoryAgent>& agent,
                                     const Repository::RepositoryProduct& product);
  // {"KorvServer":["<server product id>"]}
  std::string getKorvServerValue(const Repository::RepositoryProduct& product) const;
  // {"Base":0}
  std::string getKorvBaseValue() const;
  std::string repositoryLanguage() const;
  // False when the repository language already is "en_US"; else it becomes
  // "en_US" and the result is true.
  bool changeRepositoryLanguage();

  // --- switches
  bool isOfflineMode() const { return !offlineDataFilename().empty(); }
  std::string offlineDataFilename() const;
  void setOfflineDataFilename(const std::string& path);
  bool isAntivirus() const { return m_isAntivirus.load(); }
  void setIsAntivirus(bool antivirus);
  bool showEulaEnabled() const { return m_showEulaEnabled.load(); }
  void setShowEulaEnabled(bool enabled);

  // Keys: "isAntivirus", "showEulaEnabled", "repositoryLanguage",
  // "offlineDataFilename", "hasManifest", "isOfflineMode" (depends on
  // "offlineDataFilename"); the rest as TRPlugin has them.
  macos::Value valueForKey(const std::string& key) override;
  void setValueForKey(const std::string& key, const macos::Value& value) override;
  std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

 private:
  void setRepositoryLanguage(const std::string& language);
  std::shared_ptr<Repository::RepositoryAgent> makeRepositoryAgent(
      const Repository::RepositoryProduct& product);

  std::unique_ptr<LogObject> m_logger;
  // Held on the heap so that its bytes keep their address while the reader
  // reads them, whatever happens to this object's other fields.
  std::unique_ptr<std::string> m_rawManifestData;
  std::unique_ptr<Manifest::ZipReader> m_reader;
  std::unique_ptr<Manifest::Manifest> m_manifest;
  std::map<std::string, std::shared_ptr<Repository::RepositoryAgent>> m_repositories;
  std::map<std::string, Repository::RepositoryProduct> m_products;
  std::string m_productKorvId;
  std::string m_productSecurityId;
  std::atomic<bool> m_isAntivirus{false};
  std::atomic<bool> m_showEulaEnabled{false};
  mutable std::mutex m_textLock;  // the repository language and the offline file name
  std::string m_repositoryLanguage;
  std::string m_offlineDataFilename;
};
