// The background tasks of the installation and the factory that makes them.
#include "plugin/tasks/tasks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "macos/NSFileManager.h"
#include "macos/NSProcessInfo.h"
#include "plugin/log/log_object.h"

// --- the token request

GetTokenRelatedDataTask::GetTokenRelatedDataTask(std::string&& token_,
                                                 std::shared_ptr<ManagementAccess> access,
                                                 const LogObject* logger)
    : token(std::move(token_)), m_access(std::move(access)), m_logger(logger) {
  // Until start has run, the result must not read as a success.
  result.status = wyr::InvalidChannel;
}

std::string GetTokenRelatedDataTask::makePkiCacheDirectory() {
  // A name no one can guess or take first: the process's unique string and
  // mkdtemp's own random part, made with mode 0700 in one step.
  std::string name = NSTemporaryDirectory() + NSProcessInfo::processInfo()->globallyUniqueString() +
                     "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  // The finished name is then read back from this buffer.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

bool GetTokenRelatedDataTask::start(std::unique_ptr<ProgressCallback>&&) {
  // Clears what an earlier run left, so that a return before the request does not leave old token
  // data behind.
  result = wyr::BasicCommunicator::TokenRelatedData();
  result.status = wyr::InvalidChannel;
  // No access object and a client that could not be made end the same way: logged, with the status
  // still InvalidChannel.
  std::unique_ptr<ManagementClient> client = m_access ? m_access->makeClient() : nullptr;
  if (!client) {
    if (m_logger) m_logger->log(LogObject::kError, "GetTokenRelatedData: no management communicator");
    return false;
  }
  std::string folder = makePkiCacheDirectory();
  if (folder.empty()) {
    // errno is saved before the logger runs, since calls made there may change it. The missing
    // folder is only a warning: the request goes on with an empty folder name.
    int err = errno;
    if (m_logger)
      m_logger->log(LogObject::kWarning, "Cannot create trust list cache folder: %s", strerror(err));
  }
  client->setPkiCacheDirectory(folder.c_str());
  result = client->getTokenRelatedData(token);
  // The first attempt is made without the system proxy. Any status but Success leads to the
  // second, not just a connection error.
  if (result.status != wyr::Success) {
    std::unique_ptr<HttpsProxySettings> proxy = m_access->systemHttpsProxy();
    if (proxy) {
      std::optional<bool> enabled = proxy->IsEnabled();
      std::optional<std::string> address = proxy->GetAddress();
      // An unknown enabled flag counts as off. Without a usable address there is no second
      // attempt, and the first result stands.
      if (enabled.value_or(false) && address && !address->empty()) {
        // A proxy entry without a port is taken to use 443.
        client->setProxyServer(address->c_str(), proxy->GetPort().value_or(443));
        std::optional<std::string> user = proxy->GetUser();
        if (user) {
          std::optional<std::string> password = proxy->GetPasswd();
          // A user name without a password is still passed on, with null for the password.
          client->setProxyAuth(user->c_str(), password ? password->c_str() : nullptr);
          if (password) {
            // The local copy is overwritten only after the client has been given it. Writing
            // through volatile keeps the compiler from dropping stores to a string that is about
            // to be destroyed. For an empty password the loop does nothing.
            volatile char* p = &(*password)[0];
            for (size_t i = 0; i < password->size(); ++i) p[i] = 0;
          }
        }
        // The same client is used, so the cache folder still applies. This result replaces the
        // first, also when it is a failure.
        result = client->getTokenRelatedData(token);
      }
    }
  }
  return result.status == wyr::Success;
}

// --- the metadata request

GetProductMetaDataTask::GetProductMetaDataTask(std::shared_ptr<Repository::RepositoryAgent> agent_,
                                               Repository::RepositoryProduct& product_)
    : agent(std::move(agent_)), product(product_) {}

// The outcome is left in path and packages. An empty path means failure, and the packages are then
// not asked for; an empty package list still counts as success. No progress is reported.
bool GetProductMetaDataTask::start(std::unique_ptr<ProgressCallback>&&) {
  if (!agent) return false;
  path = agent->getAppPath(product.id);
  if (path.empty()) return false;
  packages = agent->getPackages(path);
  return true;
}

// --- the download

RepoDownloadTask::RepoDownloadTask(std::shared_ptr<Repository::RepositoryAgent> agent_,
                                   std::shared_ptr<Repository::DownloaderStorage> storage_,
                                   const std::string& appPath_, const Repository::PackageInfo& package_,
                                   Repository::PackageInfoItem item_)
    : agent(std::move(agent_)),
      storage(std::move(storage_)),
      appPath(appPath_),
      package(package_),
      item(item_) {}

bool RepoDownloadTask::start(std::unique_ptr<ProgressCallback>&& progress) {
  if (!agent || !storage) return false;
  // A package storage checks the record's SHA-1 itself before the file
  // takes its name; any other storage of the package is wrapped in a hash
  // storage with the record's hash.
  if (item == Repository::PackageInfoItem::Path &&
      dynamic_cast<Repository::DownloaderPackageStorage*>(storage.get()) == nullptr) {
    // The wrapper lives on the stack and refers to the storage, so it serves this one blocking
    // call only. Items other than Path go to the storage unwrapped, as the record's hash is
    // applied to the package alone.
    Repository::DownloaderHashStorage hashed(*storage, package.hash);
    return agent->download(hashed, appPath, package, item, progress.get());
  }
  return agent->download(*storage, appPath, package, item, progress.get());
}

// --- the factory

std::shared_ptr<GetTokenRelatedDataTask> TaskFactory::tokenRelatedDataTask(std::string&& token,
                                                                           const LogObject* logger) {
  return std::make_shared<GetTokenRelatedDataTask>(std::move(token), m_access, logger);
}

std::shared_ptr<GetProductMetaDataTask> TaskFactory::productMetaDataTask(
    std::shared_ptr<Repository::RepositoryAgent> agent, Repository::RepositoryProduct& product) {
  return std::make_shared<GetProductMetaDataTask>(std::move(agent), product);
}

std::shared_ptr<RepoDownloadTask> TaskFactory::repoDownloadTask(
    std::shared_ptr<Repository::RepositoryAgent> agent,
    std::shared_ptr<Repository::DownloaderStorage> storage, const std::string& appPath,
    const Repository::PackageInfo& package, Repository::PackageInfoItem item) {
  return std::make_shared<RepoDownloadTask>(std::move(agent), std::move(storage), appPath, package, item);
}

std::shared_ptr<Repository::DownloaderStorage> TaskFactory::packageStorage(
    Repository::Logger& logger, const std::string& path, const Repository::PackageInfo& package) {
  // Hash and size come from the package record. RepoDownloadTask recognises this type by its
  // dynamic_cast and adds no second hash check.
  return std::make_shared<Repository::DownloaderPackageStorage>(logger, path, package.hash, package.size);
}

namespace {
// Null selects the fallback factory. The pointer is not owned: nothing here deletes it.
TaskFactory* g_factory = nullptr;
}  // namespace

TaskFactory& GetTaskFactory() {
  // Built once, on the first call, even if another factory is set by then. It is never deleted, so
  // references to it hold until the process ends.
  static TaskFactory* fallback = [] {
    TaskFactory* f = new TaskFactory();
    f->setManagementAccess(SystemManagementAccess());
    return f;
  }();
  return g_factory ? *g_factory : *fallback;
}

// Takes effect from the next GetTaskFactory call; null brings the fallback back. The caller must
// keep the factory alive while it is set and while references to it are in use.
void SetTaskFactory(TaskFactory* factory) { g_factory = factory; }
