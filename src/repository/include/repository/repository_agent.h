// The update-repository client of one product: where the product lives in
// the repository, which packages suit the computer, and the download of one
// file of a chosen package; and the reader of the repository's catalogue.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "repository/condition.h"
#include "repository/config.h"
#include "repository/download_storage.h"
#include "repository/downloader.h"
#include "repository/package_info.h"
#include "repository/progress_callback.h"
#include "repository/repository_logger.h"

namespace Repository {

// Reads the signed payload of "info.meta": a JSON object mapping an
// application id to the location of its metadata.
class ProductManager {
 public:
  // Text that is no JSON lists nothing.
  ProductManager(const std::string& catalogue, ILoggable* logger);

  // Id to location in document order, a later duplicate replacing an
  // earlier one; a value that is no string maps to the empty text.
  std::map<std::string, std::string> GetProducts() const;

  // Forwards to the logger when there is one.
  void Log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  tavrinjson::value m_document;
  ILoggable* m_logger;
};

class RepositoryAgent {
 public:
  static const std::string mainMeta;  // "info.meta"
  static const std::string metadata;  // "metadata"

  // Keeps the logger (it must outlive the agent), logs the configuration
  // without its passwords and sets the condition to the machine defaults.
  RepositoryAgent(Logger& logger, const Config& config);
  RepositoryAgent(Logger& logger, const std::string& url, uint16_t port);
  RepositoryAgent(const RepositoryAgent&) = delete;
  RepositoryAgent& operator=(const RepositoryAgent&) = delete;

  // Platform x64, OS mac client, 64 bits.
  void setConditionToDefault();
  // The location the catalogue gives for the id, else the id with '.' turned
  // into '/', without the trailing "/metadata".
  std::string getAppPath(const std::string& id);
  static std::string id2path(const std::string& id);
  // The records the signed metadata under appPath selects for a copy of the
  // condition; empty when it cannot be fetched or verified.
  std::vector<PackageInfo> getPackages(const std::string& appPath);
  // Fetches the record's path, eula or changelog under appPath; any other
  // item is false without a request.
  bool download(DownloaderStorage& storage, const std::string& appPath, const PackageInfo& package,
                PackageInfoItem item, ProgressCallback* progress);
  // Into a file at localPath; the package itself (Path) through a
  // DownloaderPackageStorage with the record's hash and size, so that the
  // file appears only once it is complete and checked.
  bool downloadFile(const std::string& appPath, const PackageInfo& package, const std::string& localPath,
                    PackageInfoItem item);
  // The bytes fetched, the empty text when the download fails.
  std::string downloadData(const std::string& appPath, const PackageInfo& package, PackageInfoItem item);
  void setCondition(const std::map<std::string, std::string>& facts);
  void addCondition(const std::map<std::string, std::string>& facts);

  Condition condition;

 private:
  void logConfig(const Config& config);

  Logger* m_logger;
  Downloader m_downloader;
};

}  // namespace Repository
