// The three background tasks of the installation: the management request
// for the deployment data, a product's metadata request and a package
// download; the management calls they make; and the factory the workflow
// makes its tasks with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/tasks/blocking_task.h"
#include "repository/download_storage.h"
#include "repository/package_info.h"
#include "repository/product.h"
#include "repository/repository_agent.h"
#include "wyr/comm/basic_communicator.h"

class LogObject;

// The management communicator as the token request uses it.
class ManagementClient {
 public:
  virtual ~ManagementClient() = default;
  // The folder of the certificate-trust-list cache (UTF-8 path).
  virtual void setPkiCacheDirectory(const char* folder) = 0;
  // The management layer's answer, as it is.
  virtual wyr::BasicCommunicator::TokenRelatedData getTokenRelatedData(const std::string& token) = 0;
  // The proxy (host, port) and its credentials for every later request.
  virtual void setProxyServer(const char* host, unsigned port) = 0;
  virtual void setProxyAuth(const char* user, const char* password) = 0;
};

// The HTTPS view of the system's proxy settings.
class HttpsProxySettings {
 public:
  virtual ~HttpsProxySettings() = default;
  virtual std::optional<bool> IsEnabled() const = 0;
  virtual std::optional<uint16_t> GetPort() const = 0;
  virtual std::optional<std::string> GetAddress() const = 0;
  virtual std::optional<std::string> GetUser() const = 0;
  // The keychain's password for the proxy's host and user; never logged.
  virtual std::optional<std::string> GetPasswd() const = 0;
};

// Where the token request gets its communicator and the system's proxy.
class ManagementAccess {
 public:
  virtual ~ManagementAccess() = default;
  // A communicator aimed at the management endpoint (null: none can be made).
  virtual std::unique_ptr<ManagementClient> makeClient() = 0;
  // The system's HTTPS proxy; null when the settings cannot be read.
  virtual std::unique_ptr<HttpsProxySettings> systemHttpsProxy() = 0;
};

// The management server of the settings through the management protocol,
// and the system's proxy settings with the keychain's proxy password.
std::shared_ptr<ManagementAccess> SystemManagementAccess();

// Asks for the token's deployment data; on any status but Success, once more
// through the system's HTTPS proxy when it is enabled and has an address
// (port 443 when none is set; the proxy user and the keychain password when
// a user is set). Reports no progress. True exactly when the stored status
// is Success. Until an answer is stored, and when no communicator can be
// made, the result's status is InvalidChannel.
class GetTokenRelatedDataTask : public BlockingTask {
 public:
  GetTokenRelatedDataTask(std::string&& token, std::shared_ptr<ManagementAccess> access,
                          const LogObject* logger);
  bool start(std::unique_ptr<ProgressCallback>&& progress) override;

  // Makes a fresh private folder (mode 0700) for this request's trust-list
  // cache under the temporary folder; "" when it cannot be made.
  static std::string makePkiCacheDirectory();

  std::string token;
  wyr::BasicCommunicator::TokenRelatedData result;

 protected:
  std::shared_ptr<ManagementAccess> m_access;
  const LogObject* m_logger;
};

// The application's path in the repository and the package records its
// metadata selects. False when the path comes back empty; an empty list is
// a success (the workflow judges it).
class GetProductMetaDataTask : public BlockingTask {
 public:
  GetProductMetaDataTask(std::shared_ptr<Repository::RepositoryAgent> agent,
                         Repository::RepositoryProduct& product);
  bool start(std::unique_ptr<ProgressCallback>&& progress) override;

  std::shared_ptr<Repository::RepositoryAgent> agent;
  Repository::RepositoryProduct& product;
  std::string path;
  std::vector<Repository::PackageInfo> packages;
};

// Fetches one file of a package record into the storage, reporting (bytes
// received, bytes expected). For the package itself (Path) the bytes are
// checked against the record's SHA-1 (an empty hash: no check): by the
// storage itself when it is a Repository::DownloaderPackageStorage, else
// through a hash storage around it.
class RepoDownloadTask : public BlockingTask {
 public:
  RepoDownloadTask(std::shared_ptr<Repository::RepositoryAgent> agent,
                   std::shared_ptr<Repository::DownloaderStorage> storage, const std::string& appPath,
                   const Repository::PackageInfo& package, Repository::PackageInfoItem item);
  bool start(std::unique_ptr<ProgressCallback>&& progress) override;

  std::shared_ptr<Repository::RepositoryAgent> agent;
  std::shared_ptr<Repository::DownloaderStorage> storage;
  std::string appPath;
  Repository::PackageInfo package;
  Repository::PackageInfoItem item;
};

// Makes the workflow's tasks; tests put one with canned results in its place.
class TaskFactory {
 public:
  virtual ~TaskFactory() = default;
  virtual std::shared_ptr<GetTokenRelatedDataTask> tokenRelatedDataTask(std::string&& token,
                                                                        const LogObject* logger);
  virtual std::shared_ptr<GetProductMetaDataTask> productMetaDataTask(
      std::shared_ptr<Repository::RepositoryAgent> agent, Repository::RepositoryProduct& product);
  virtual std::shared_ptr<RepoDownloadTask> repoDownloadTask(
      std::shared_ptr<Repository::RepositoryAgent> agent,
      std::shared_ptr<Repository::DownloaderStorage> storage, const std::string& appPath,
      const Repository::PackageInfo& package, Repository::PackageInfoItem item);
  // The storage of the package's download to path: a
  // Repository::DownloaderPackageStorage with the record's hash and size, so
  // the file appears under path only once it is complete and checked, and
  // more bytes than the record's size (when it gives one) end the download.
  virtual std::shared_ptr<Repository::DownloaderStorage> packageStorage(
      Repository::Logger& logger, const std::string& path, const Repository::PackageInfo& package);

  // Where the token request reaches the management server (the default
  // factory's: SystemManagementAccess; null: the request fails with
  // InvalidChannel).
  void setManagementAccess(std::shared_ptr<ManagementAccess> access) { m_access = std::move(access); }

 protected:
  std::shared_ptr<ManagementAccess> m_access;
};

// The factory the workflow uses (never null; tests replace it).
TaskFactory& GetTaskFactory();
// Puts factory in place (null: the default one again); it must stay alive while in place.
void SetTaskFactory(TaskFactory* factory);
