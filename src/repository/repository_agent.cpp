// Repository::RepositoryAgent and the catalogue reader ProductManager.
#include "repository/repository_agent.h"

#include "repository/package_selector.h"
#include "repository/selector_operators.h"

namespace Repository {

namespace {

// Shown in place of a password that is set; nothing of the password itself
// reaches the log.
const char* Masked(const std::string& passwd) { return passwd.empty() ? "" : "********"; }

// One slash and the eight letters of "metadata". getAppPath takes this many characters off a
// location, so the number has to change together with RepositoryAgent::metadata.
const size_t kMetadataSuffix = 9;  // "/metadata"

}  // namespace

// ---------------------------------------------------------------- catalogue

ProductManager::ProductManager(const std::string& catalogue, ILoggable* logger) : m_logger(logger) {
  m_document = tavrinjson::value::from_string<char>(catalogue.c_str(), 0);
}

// Without a logger nothing is formatted, so a ProductManager may be built with a null one.
void ProductManager::Log(LogLevel level, const char* format, ...) const {
  if (m_logger == nullptr) return;
  va_list args;
  va_start(args, format);
  LogTo(m_logger, level, format, args);
  va_end(args);
}

// Turns each member of the catalogue object into an entry from product id to the URL of its
// metadata. A document that is not an object gives an empty map, and a URL that is not text
// becomes empty. When a name occurs twice, the later URL replaces the earlier one.
std::map<std::string, std::string> ProductManager::GetProducts() const {
  std::map<std::string, std::string> products;
  Log(LogLevel::Info, "Iterating through available apps in info.meta\n");
  if (!m_document.is_object()) return products;
  uint32_t n = m_document.length();
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = JsonText(m_document.key(static_cast<int>(i)), "");
    std::string url = JsonText(m_document.get_item(static_cast<int>(i)), "");
    products[name] = url;
    Log(LogLevel::Info, "Added app = %s, url = %s\n", name.c_str(), url.c_str());
  }
  return products;
}

// ---------------------------------------------------------------- agent

const std::string RepositoryAgent::mainMeta = "info.meta";
const std::string RepositoryAgent::metadata = "metadata";

RepositoryAgent::RepositoryAgent(Logger& logger, const Config& config)
    : condition(&logger), m_logger(&logger), m_downloader(logger, config) {
  logConfig(config);
  setConditionToDefault();
}

// Delegates, so that both constructors log the configuration and start with the same default
// facts.
RepositoryAgent::RepositoryAgent(Logger& logger, const std::string& url, uint16_t port)
    : RepositoryAgent(logger, Config(url, port)) {}

void RepositoryAgent::logConfig(const Config& c) {
  Logger& log = *m_logger;
  log.Debug("Downloader-config:");
  log.Debug("\t host='%s' port=%u ssl=%s", c.server.host.c_str(), static_cast<unsigned>(c.server.port),
            c.ssl ? "yes" : "no");
  log.Debug("\t user='%s' passwd='%s'", c.server.user.c_str(), Masked(c.server.passwd));
  log.Debug("\t path='%s' query='%s'", c.path.c_str(), c.query.c_str());
  log.Debug("\t spread-domain='%s' timeout=%d chunk-size=%d", Config::toString(c.spreadDomain).c_str(),
            static_cast<int>(c.timeout), static_cast<int>(c.chunkSize));
  log.Debug("\t proxy:");
  log.Debug("\t host='%s' port=%u", c.proxy.host.c_str(), static_cast<unsigned>(c.proxy.port));
  log.Debug("\t user='%s' passwd='%s'", c.proxy.user.c_str(), Masked(c.proxy.passwd));
}

// Clears before it adds, so facts set earlier do not survive. getPackages selects by the facts set
// here until setCondition or addCondition changes them.
void RepositoryAgent::setConditionToDefault() {
  condition.Clear();
  condition.SetPlatform(Condition::platformX64.c_str());
  condition.SetOS(Condition::osTypeMac.c_str(), Condition::osEditionClient.c_str(), nullptr, nullptr);
  condition.SetOsBits(Condition::osBits64.c_str());
}

// Example: "com.app.one" becomes "com/app/one".
std::string RepositoryAgent::id2path(const std::string& id) {
  std::string path = id;
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

// Finds the directory of a product, to which getPackages and download append a file name. The
// catalogue is asked first; a failed download, an unlisted id or an empty URL falls back to a path
// made from the id. For "a.b" that is "a/b/metadata", 12 characters, of which the first 3 are
// kept: "a/b".
std::string RepositoryAgent::getAppPath(const std::string& id) {
  try {
    std::string location;
    DownloaderSignedStorage storage(*m_logger);
    if (m_downloader.download(mainMeta, storage, nullptr)) {
      ProductManager catalogue(storage.getData(), m_logger);
      std::map<std::string, std::string> products = catalogue.GetProducts();
      auto it = products.find(id);
      if (it != products.end()) location = it->second;
    }
    if (location.empty()) location = id2path(id) + "/" + metadata;
    // The subtraction below is unsigned and would wrap for a shorter location, so such a text is
    // returned as it is.
    if (location.size() < kMetadataSuffix) return location;
    return location.substr(0, location.size() - kMetadataSuffix);
  } catch (...) {  // std::bad_alloc from a text or the catalogue map
    return std::string();
  }
}

// A failed download and an exception both give an empty vector, so a caller cannot tell them from
// a selection that finds nothing.
std::vector<PackageInfo> RepositoryAgent::getPackages(const std::string& appPath) {
  try {
    DownloaderSignedStorage storage(*m_logger);
    if (!m_downloader.download(appPath + "/" + metadata, storage, nullptr)) return std::vector<PackageInfo>();
    PackageSelector selector(storage.getData(), m_logger);
    // The selector gets a separate Condition object, not the member that later calls start from.
    Condition copy(condition);
    return selector.GetPackages(copy);
  } catch (...) {  // std::bad_alloc from the selection
    return std::vector<PackageInfo>();
  }
}

// Common end of downloadFile and downloadData. The item picks which of the package's paths is
// fetched below appPath, and the storage decides where the bytes go and what they are checked
// against. An item other than these three gives false before any request.
bool RepositoryAgent::download(DownloaderStorage& storage, const std::string& appPath,
                               const PackageInfo& package, PackageInfoItem item, ProgressCallback* progress) {
  const std::string* file;
  switch (item) {
    case PackageInfoItem::Path: file = &package.path; break;
    case PackageInfoItem::Eula: file = &package.eula; break;
    case PackageInfoItem::Changelog: file = &package.changelog; break;
    default: return false;
  }
  try {
    return m_downloader.download(appPath + "/" + *file, storage, progress);
  } catch (...) {  // std::bad_alloc from the path text
    return false;
  }
}

// Only the package itself goes through a storage that is given the expected hash and size; the
// other items use the plain file storage.
bool RepositoryAgent::downloadFile(const std::string& appPath, const PackageInfo& package,
                                   const std::string& localPath, PackageInfoItem item) {
  if (item != PackageInfoItem::Path) {
    DownloaderFileStorage file(*m_logger, localPath);
    return download(file, appPath, package, item, nullptr);
  }
  DownloaderPackageStorage file(*m_logger, localPath, package.hash, package.size);
  return download(file, appPath, package, item, nullptr);
}

std::string RepositoryAgent::downloadData(const std::string& appPath, const PackageInfo& package,
                                          PackageInfoItem item) {
  try {
    DownloaderMemoryStorage memory(*m_logger);
    bool ok;
    if (item == PackageInfoItem::Path) {
      // Wraps memory together with the expected hash. The bytes are read back from memory itself,
      // so it has to be declared first and outlive the wrapper.
      DownloaderHashStorage hashed(memory, package.hash);
      ok = download(hashed, appPath, package, item, nullptr);
    } else {
      ok = download(memory, appPath, package, item, nullptr);
    }
    // Bytes of a failed download are dropped. An empty string thus means failure, though an empty
    // file gives the same result.
    return ok ? memory.getData() : std::string();
  } catch (...) {  // std::bad_alloc from the copy of the bytes
    return std::string();
  }
}

void RepositoryAgent::setCondition(const std::map<std::string, std::string>& facts) {
  condition.Clear();
  addCondition(facts);
}

// Adds to the facts already present, whereas setCondition clears them first.
void RepositoryAgent::addCondition(const std::map<std::string, std::string>& facts) {
  for (const auto& fact : facts) condition.Add(fact.first.c_str(), fact.second.c_str());
}

}  // namespace Repository
