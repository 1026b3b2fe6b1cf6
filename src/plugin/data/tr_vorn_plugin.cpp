// The run's plug-in object: creation, the deployment data and manifest, the
// product registry, the repository agents and the run's switches.

#include "plugin/data/tr_vorn_plugin.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>

#include "macos/string_format.h"
#include "platform/contract_check.h"
#include "data/decode_text.h"
#include "repository/condition.h"
#include "repository/config.h"

// Turns deployment data into repository access: a token's text is decoded to archive bytes, a
// reader opens them in place, a manifest is loaded from the reader, and its install lists fill the
// product registry that repository agents are made for. The logger must exist before reader,
// manifest and agents, which refer to it, and must outlive them. Without a manifest the manifest
// questions give empty or default answers. m_textLock guards just the repository language and the
// offline file name; the manifest, products and agents are used here without a lock.
const char* const TRVornPlugin::kPluginName = "VornLiveInstaller_flat";
// Each of these two keys is both the condition's name and the member name inside its JSON value,
// so a change alters both.
const char* const TRVornPlugin::KORVConditionServerKey = "KorvServer";
const char* const TRVornPlugin::KORVConditionBaseKey = "Base";
const char* const TRVornPlugin::kDefaultKorvServerId = "com.tavrin.apps.business.vorn.server.linux";
const char* const TRVornPlugin::kDebugSwitchPath = "/tmp/mivra_debug.txt";

namespace {

constexpr const char* kUvoToken = "UVO_TOKEN";
constexpr const char* kTrackingToken = "TRACKING_TOKEN";
constexpr const char* kLastLanguage = "en_US";

// Made at load time; answered for a product that is not registered.
const Repository::RepositoryProduct g_nullProduct("", "", "", {});

// Only the file's presence counts; its content is not read. A file that exists but cannot be
// opened for reading counts as absent.
bool DebugSwitchPresent() {
  FILE* f = fopen(TRVornPlugin::kDebugSwitchPath, "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

}  // namespace

// The byte string exists from the start, so setTokenRelatedData can swap into it without a null
// test. The switch is stored directly, as nobody can observe the object yet.
TRVornPlugin::TRVornPlugin() : m_rawManifestData(new std::string()) { m_showEulaEnabled.store(true); }

TRVornPlugin::~TRVornPlugin() {
  // The agents and the manifest objects keep the logger by reference.
  m_repositories.clear();
  // The manifest is built on the reader, so it goes first.
  m_manifest.reset();
  m_reader.reset();
  m_logger.reset();
}

// A standard exception during creation becomes a null result, so the caller has one failure to
// test for. Folder and version errors are not among them: they leave an object whose error state
// is set.
std::shared_ptr<TRVornPlugin> TRVornPlugin::pluginWithPane(InstallerPane* pane) {
  try {
    std::shared_ptr<TRVornPlugin> plugin = std::make_shared<TRVornPlugin>();
    if (plugin->initPluginWithPane(pane) == nullptr) return nullptr;
    return plugin;
  } catch (const std::exception&) {
    return nullptr;
  }
}

TRVornPlugin* TRVornPlugin::initPluginWithPane(InstallerPane* pane) {
  // The name must match the bundle's folder name, or the base start records an error. That error
  // does not end this method, since the base call still returns the object.
  if (initPluginWithName(kPluginName, pane) == nullptr) return nullptr;
  // The level is chosen once, at this moment; creating the debug file later changes nothing for
  // this logger.
  m_logger.reset(new (std::nothrow) LogObject(DebugSwitchPresent() ? LogObject::kDebug : LogObject::kInfo));
  if (!m_logger) return nullptr;
  m_manifest.reset();
  m_reader.reset();
  std::shared_ptr<TRLocale> loc = locale();
  // Without a locale the language starts as "en_US", the same value changeRepositoryLanguage falls
  // back to.
  setRepositoryLanguage(loc ? loc->rfcLanguageName() : std::string(kLastLanguage));
  return this;
}

void TRVornPlugin::log(LogObject::Level level, const char* format, ...) const {
  // Before initPluginWithPane has made the logger, messages are dropped, so methods that log can
  // run without one unless they check for it themselves.
  if (!m_logger) return;
  va_list args;
  va_start(args, format);
  m_logger->logv(level, format, args);
  va_end(args);
}

void TRVornPlugin::log(LogObject::Level level, const NSString* format, ...) const {
  if (!m_logger) return;
  va_list args;
  va_start(args, format);
  m_logger->logv(level, format, args);
  va_end(args);
}

// --- deployment data

bool TRVornPlugin::setTokenRelatedData(const wyr::BasicCommunicator::TokenRelatedData& answer) {
  const std::string* data = nullptr;
  // The tokens are read in order up to the first "UVO_TOKEN". Tracking tokens are passed over and
  // another type fails the whole answer, but whatever follows the wanted token is not looked at.
  for (const wyr::BasicCommunicator::TokenRelatedData::TokenData& e : answer.tokens) {
    log(LogObject::kInfo, "TokenData: type=%s", e.type.c_str());
    if (e.type == kTrackingToken) continue;
    if (e.type != kUvoToken) {
      log(LogObject::kError, "TokenData: Unknown token");
      return false;
    }
    // This points into the answer, which the caller keeps alive for the whole call; the text is
    // not copied.
    data = &e.data;
    break;
  }
  if (data == nullptr) {
    log(LogObject::kError, "TokenData: Missing uvo token");
    return false;
  }

  std::string decoded;
  switch (qir::plugin::detail::DecodeBase64Text(*data, &decoded)) {
    case qir::plugin::detail::DecodeResult::kOk: break;
    case qir::plugin::detail::DecodeResult::kOutOfMemory:
      log(LogObject::kError, "Base64: InstallerToken: out of memory");
      return false;
    case qir::plugin::detail::DecodeResult::kInvalid:
      log(LogObject::kError, "Base64: InstallerToken: Cannot decode value");
      return false;
  }
  // The two signature tests need four bytes. An empty token, which decodes successfully to
  // nothing, is stopped here as well.
  if (decoded.size() < 4) {
    log(LogObject::kError, "Parse: No insufficient data length");
    return false;
  }
  if (decoded.compare(0, 4, "http") == 0) {
    log(LogObject::kError, "Parse: Http resource is not implemented");
    return false;
  }
  // These four bytes open a ZIP file that has at least one entry; an empty archive starts
  // differently and is refused.
  if (decoded.compare(0, 4, "PK\x03\x04", 4) != 0) {
    log(LogObject::kError, "Parse: Unknknown resource object");
    return false;
  }
  // The reader reads the old bytes in place: drop it and its manifest first.
  m_manifest.reset();
  m_reader.reset();
  // The old bytes leave with the local string. From here on the former manifest is gone, even if
  // the new one turns out to be unusable.
  m_rawManifestData->swap(decoded);
  return processRawManifest();
}

bool TRVornPlugin::processRawManifest() {
  QIR_CONTRACT(m_logger != nullptr, "the plug-in object is not initialised");
  m_manifest.reset();
  m_reader.reset();
  try {
    // The reader is given the address and length of the stored bytes, so m_rawManifestData must
    // not change while the reader lives.
    m_reader.reset(new Manifest::ZipReader(*m_logger, m_rawManifestData->data(), m_rawManifestData->size()));
    if (!m_reader->isReady()) {
      log(LogObject::kError, "UnZip: Cannot unpack value");
      return false;
    }
    m_manifest.reset(new Manifest::Manifest(*m_reader, *m_logger));
  } catch (const std::bad_alloc&) {
    log(LogObject::kError, "UnZip: out of memory");
    return false;
  }
  if (!m_manifest->load()) {
    log(LogObject::kError, "UnZip: Cannot parse manifest");
    return false;
  }
  return true;
}

void TRVornPlugin::setManifest(std::unique_ptr<Manifest::Manifest> manifest,
                               std::unique_ptr<Manifest::ZipReader> reader, std::string&& data) {
  log(LogObject::kDebug, "Replacing manifest");
  m_manifest.reset();
  m_reader.reset();
  // Moving a long string hands over its heap buffer, so its bytes keep their address and the
  // reader stays valid. A short string may lie inside the string object itself and then changes
  // its address, which the comparison below detects.
  const char* before = data.data();
  std::unique_ptr<std::string> bytes(new (std::nothrow) std::string(std::move(data)));
  if (!bytes || bytes->data() != before) {
    // The reader would read bytes that are gone.
    log(LogObject::kError, "Replacing manifest: the archive bytes did not keep their place");
    // The manifest goes before its reader, and both before the bytes are replaced. The former pair
    // was dropped above, so a refused replacement leaves the object without a manifest.
    manifest.reset();
    reader.reset();
    if (bytes) m_rawManifestData = std::move(bytes);
    return;
  }
  m_rawManifestData = std::move(bytes);
  m_reader = std::move(reader);
  m_manifest = std::move(manifest);
}

// --- manifest questions

const std::vector<std::string>& TRVornPlugin::getApplicationNames() const {
  // The caller gets a reference, to the shared empty list or to what the manifest returns, and
  // should not keep it across a change of manifest.
  return m_manifest ? m_manifest->getInstall() : Manifest::Manifest::scNulls;
}

const std::vector<std::string>& TRVornPlugin::getAppInstall(const std::string& collection) const {
  return m_manifest ? m_manifest->getAppInstall(collection) : Manifest::Manifest::scNulls;
}

std::shared_ptr<Manifest::Application> TRVornPlugin::getApp(const std::string& collection) const {
  return m_manifest ? m_manifest->getFirstApplicationFromCollection(collection) : nullptr;
}

std::string TRVornPlugin::getAppId(const std::string& collection) const {
  return m_manifest ? m_manifest->getAppId(collection) : std::string();
}

Manifest::StringTable TRVornPlugin::getStringTable() const { return getStringTable(std::string()); }

Manifest::StringTable TRVornPlugin::getStringTable(const std::string& name) const {
  return m_manifest ? m_manifest->getStringTable(name) : Manifest::StringTable(tavrinjson::value());
}

std::string TRVornPlugin::getDocument(const std::string& document, const std::string& collection) const {
  return m_manifest ? m_manifest->getAppDocument(collection, document) : std::string();
}

bool TRVornPlugin::isDocument(const std::string& name, const std::string& collection) const {
  // The manifest takes the collection first, the reverse of this method's order. Both are strings,
  // so the compiler would not notice a mix-up.
  return m_manifest && m_manifest->isDocument(collection, name);
}

bool TRVornPlugin::isApplication(const std::string& name, const std::string& collection) const {
  return m_manifest && m_manifest->isApplication(collection, name);
}

Manifest::AppPolicy::Update TRVornPlugin::getAppPolicyUpdate(const std::string& collection) const {
  // A policy made from an empty JSON value answers with its own defaults, so callers need no
  // separate case for a missing manifest.
  if (!m_manifest) return Manifest::AppPolicy(tavrinjson::value()).getUpdate();
  return m_manifest->getAppPolicy(collection).getUpdate();
}

Manifest::AppPolicy::Parameters TRVornPlugin::getAppPolicyParameters(const std::string& collection) const {
  if (!m_manifest) return Manifest::AppPolicy(tavrinjson::value()).getParameters();
  return m_manifest->getAppPolicy(collection).getParameters();
}

// --- products

bool TRVornPlugin::registerProducts() {
  const std::vector<std::string>& names = getApplicationNames();
  if (names.size() != 2) {
    log(LogObject::kError, "RegisterProducts: invalid number of application packages (%d)",
        static_cast<int>(names.size()));
    return false;
  }
  log(LogObject::kDebug, "RegisterProducts");
  try {
    for (const std::string& collection : names) {
      for (const std::string& entry : getAppInstall(collection)) {
        // An install list may also name entries that are not applications, such as documents;
        // those are passed over.
        if (isApplication(entry, collection)) registerProductWithName(collection, entry);
      }
    }
  } catch (const std::bad_alloc&) {
    log(LogObject::kError, "RegisterProducts: out of memory");
    return false;
  }
  // Registration returns nothing, so the registry's size tells the outcome: an unknown or
  // duplicate id leaves one product instead of two, and the result is false.
  return m_products.size() == 2;
}

void TRVornPlugin::registerProductWithName(const std::string& collection, const std::string& installName) {
  std::shared_ptr<Manifest::Application> app = getApp(collection);
  if (!app) {
    log(LogObject::kError, "No application found in collection %s", collection.c_str());
    return;
  }
  // The id is a reference into the application, which the local shared pointer keeps alive to the
  // end of the method.
  const std::string& id = app->id;
  log(LogObject::kInfo, "Registering application package=%s", id.c_str());
  // The id comes from the collection's first application, whatever the install name, so a second
  // application entry of the same collection also ends here and the first one stays registered.
  if (m_products.count(id) != 0) {
    log(LogObject::kError, "Duplicit application %s (id=%s) in meta data", collection.c_str(), id.c_str());
    return;
  }
  if (id == Repository::productKorvId) {
    m_productKorvId = id;
  } else if (id == Repository::productWibId || id == Repository::productWibG2Id ||
             id == Repository::productPikId || id == Repository::productPikG2Id ||
             id == Repository::productHalmId || id == Repository::productDraskId) {
    m_productSecurityId = id;
    // The switch follows the security product just found, so observers of isAntivirus are told
    // while products are being registered.
    setIsAntivirus(id == Repository::productPikId || id == Repository::productPikG2Id);
  } else {
    log(LogObject::kInfo, "Unknown product id=%s", id.c_str());
    return;
  }
  // Key and product are built directly inside the map, with no temporary product to copy or move.
  m_products.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                     std::forward_as_tuple(installName, collection, id, app->languages));
}

const Repository::RepositoryProduct& TRVornPlugin::nullProduct() { return g_nullProduct; }

const Repository::RepositoryProduct& TRVornPlugin::getKorvProduct() const {
  auto it = m_products.find(m_productKorvId);
  // An unset id and an id missing from the registry end alike, in the shared null product, so the
  // returned reference is valid in either case.
  if (m_productKorvId.empty() || it == m_products.end()) {
    log(LogObject::kError, "KORV product not set");
    return g_nullProduct;
  }
  return it->second;
}

const Repository::RepositoryProduct& TRVornPlugin::getSecurityProduct() const {
  auto it = m_products.find(m_productSecurityId);
  if (m_productSecurityId.empty() || it == m_products.end()) {
    log(LogObject::kError, "Security product not set");
    return g_nullProduct;
  }
  return it->second;
}

// Unlike the two getters above, an unknown id gives null without a log line, and the product found
// can be changed in place.
Repository::RepositoryProduct* TRVornPlugin::getProductById(const std::string& id) {
  auto it = m_products.find(id);
  return it == m_products.end() ? nullptr : &it->second;
}

// --- repository

std::shared_ptr<Repository::RepositoryAgent> TRVornPlugin::getRepositoryAgentForProduct(
    const Repository::RepositoryProduct& product) {
  QIR_CONTRACT(m_logger != nullptr, "the plug-in object is not initialised");
  // Agents are kept by product name. Proxy and server are thus fixed by the manifest present at
  // the first request; a manifest set later does not alter an agent already made.
  auto it = m_repositories.find(product.name);
  if (it != m_repositories.end()) return it->second;
  try {
    std::shared_ptr<Repository::RepositoryAgent> agent = makeRepositoryAgent(product);
    m_repositories[product.name] = agent;
    setDefaultRepositoryCondition(agent, product);
    return agent;
  } catch (const std::bad_alloc&) {
    log(LogObject::kError, "Repository: out of memory");
    return nullptr;
  }
}

std::shared_ptr<Repository::RepositoryAgent> TRVornPlugin::makeRepositoryAgent(
    const Repository::RepositoryProduct& product) {
  Repository::Config config;
  Manifest::UvoPolicy policy = m_manifest ? m_manifest->getPolicy()
                                          : Manifest::UvoPolicy(tavrinjson::value());

  // Copied whether or not the policy names a proxy.
  Manifest::UvoPolicy::Proxy proxy = policy.getProxy();
  config.proxy.host = Manifest::toStdString(proxy.getIpAddress());
  config.proxy.port = static_cast<uint16_t>(proxy.getPort());
  config.proxy.user = Manifest::toStdString(proxy.getUsername());
  config.proxy.passwd = Manifest::toStdString(proxy.getPassword());

  Manifest::UvoPolicy::Repository repository = policy.getRepository();
  if (repository.isEnabled()) {
    Manifest::UvoPolicy::Repository::Server server = repository.getServer();
    std::string address;
    // The development stage picks the server: 1 and 2 the beta address, 3 the prerelease, 4 the
    // release. Another stage, or no manifest, leaves the address empty, and the configuration then
    // keeps its default server.
    switch (m_manifest ? m_manifest->getAppDevStage(product.name) : 0) {
      case 1:
      case 2: address = Manifest::toStdString(server.getBeta()); break;
      case 3: address = Manifest::toStdString(server.getPrerelease()); break;
      case 4: address = Manifest::toStdString(server.getRelease()); break;
      default: break;
    }
    if (!address.empty()) config.init(address);
  }
  return std::make_shared<Repository::RepositoryAgent>(*m_logger, config);
}

void TRVornPlugin::setDefaultRepositoryCondition(const std::shared_ptr<Repository::RepositoryAgent>& agent,
                                                 const Repository::RepositoryProduct& product) {
  QIR_CONTRACT(agent != nullptr);
  // This product is selected by server and base conditions and gets no language. Others use their
  // own active language or, when they list no languages, the plug-in's.
  if (product.id == Repository::productKorvId) {
    agent->condition.Add(KORVConditionServerKey, getKorvServerValue(product).c_str());
    agent->condition.Add(KORVConditionBaseKey, getKorvBaseValue().c_str());
  } else if (product.languages.empty()) {
    // The language is read at this moment; setRepositoryLanguage does not pass a later change on
    // to existing agents.
    agent->condition.SetLanguage(repositoryLanguage());
  } else {
    agent->condition.SetLanguage(product.activeLanguage);
  }
}

std::string TRVornPlugin::getKorvServerValue(const Repository::RepositoryProduct& product) const {
  Manifest::AppPolicy::Update update = getAppPolicyUpdate(product.name);
  // An enabled update policy names the server id; otherwise the default id is used. JsonQuote
  // prepares the id for JSON, since a manifest's text may hold characters that need escaping.
  std::string id = update.isEnabled() ? update.getAppPresence().getName() : std::string(kDefaultKorvServerId);
  return std::string("{\"") + KORVConditionServerKey + "\":[" + Repository::JsonQuote(id.data(), id.size()) +
         "]}";
}

std::string TRVornPlugin::getKorvBaseValue() const {
  // The result is {"Base":0}.
  return std::string("{\"") + KORVConditionBaseKey + "\":0}";
}

std::string TRVornPlugin::repositoryLanguage() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_repositoryLanguage;
}

void TRVornPlugin::setRepositoryLanguage(const std::string& language) {
  willChangeValueForKey("repositoryLanguage");
  {
    // The inner block frees the lock before observers are told, because one that reads the
    // language in reply would lock the same non-recursive mutex.
    std::lock_guard<std::mutex> g(m_textLock);
    m_repositoryLanguage = language;
  }
  didChangeValueForKey("repositoryLanguage");
}

bool TRVornPlugin::changeRepositoryLanguage() {
  // There is one fallback step: the first call on another language switches to "en_US" and returns
  // true, the next returns false. A caller that retries while this is true therefore stops.
  if (repositoryLanguage() == kLastLanguage) return false;
  setRepositoryLanguage(kLastLanguage);
  return true;
}

// --- switches

std::string TRVornPlugin::offlineDataFilename() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_offlineDataFilename;
}

void TRVornPlugin::setOfflineDataFilename(const std::string& path) {
  willChangeValueForKey("offlineDataFilename");
  {
    std::lock_guard<std::mutex> g(m_textLock);
    m_offlineDataFilename = path;
  }
  didChangeValueForKey("offlineDataFilename");
}

void TRVornPlugin::setIsAntivirus(bool antivirus) {
  willChangeValueForKey("isAntivirus");
  m_isAntivirus.store(antivirus);
  didChangeValueForKey("isAntivirus");
}

void TRVornPlugin::setShowEulaEnabled(bool enabled) {
  willChangeValueForKey("showEulaEnabled");
  m_showEulaEnabled.store(enabled);
  didChangeValueForKey("showEulaEnabled");
}

macos::Value TRVornPlugin::valueForKey(const std::string& key) {
  if (key == "isAntivirus") return isAntivirus();
  if (key == "showEulaEnabled") return showEulaEnabled();
  if (key == "repositoryLanguage") return repositoryLanguage();
  if (key == "offlineDataFilename") return offlineDataFilename();
  if (key == "hasManifest") return hasManifest();
  if (key == "isOfflineMode") return isOfflineMode();
  // Keys not known here go to the base class, which also answers an unknown key, with an empty
  // value.
  return TRPlugin::valueForKey(key);
}

void TRVornPlugin::setValueForKey(const std::string& key, const macos::Value& value) {
  if (key == "isAntivirus") {
    // The value may hold a number or a bool, so both forms are tested: 1 and true each turn the
    // switch on.
    setIsAntivirus(macos::NumberOf(value) != 0 ||
                   (std::holds_alternative<bool>(value) && std::get<bool>(value)));
  } else if (key == "showEulaEnabled") {
    setShowEulaEnabled(macos::NumberOf(value) != 0 ||
                       (std::holds_alternative<bool>(value) && std::get<bool>(value)));
  } else if (key == "offlineDataFilename") {
    setOfflineDataFilename(macos::TextOf(value));
  } else {
    // The repository language, hasManifest and isOfflineMode can be read by key but are not set
    // here; such a request goes to the base class.
    TRPlugin::setValueForKey(key, value);
  }
}

std::vector<std::string> TRVornPlugin::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
  // isOfflineMode has no setter here; a change of the offline file name announces it.
  if (key == "isOfflineMode") return {"offlineDataFilename"};
  return TRPlugin::keyPathsForValuesAffectingValueForKey(key);
}
