// Evaluates a product's repository metadata document against a package
// condition: walks the document's switch tree and returns the package records
// that the taken alternatives reference.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "repository/condition.h"
#include "repository/repository_logger.h"
#include "repository/package_info.h"

namespace Repository {

class PackageSelector {
 public:
  // Switch nodes nested deeper than this make the whole selection empty.
  static constexpr unsigned kMaxSwitchDepth = 64;

  // Parses the metadata text (up to its first NUL) and logs the repository
  // address, version and content version.
  PackageSelector(const char* metadata, ILoggable* logger);
  PackageSelector(const std::string& metadata, ILoggable* logger);

  std::string GetRepositoryIpAddress() const;
  std::string GetRepositoryVersion() const;
  unsigned long long GetContentVersion() const;

  // The selected records, ordered by reference and then severity; the
  // document's defaults are added to this copy of the condition only.
  std::vector<PackageInfo> GetPackages(PackageCondition condition) const;

  // The JSON text of a value from the document (pretty-printed), "[]" when it
  // cannot be written.
  std::string GetArrayAsString(const tavrinjson::value& value) const;

 private:
  typedef std::set<std::pair<int32_t, int32_t>> ResultSet;

  void Init(const char* metadata);
  void AddDefaults(PackageCondition& condition) const;
  // False when the tree is nested too deeply.
  bool ParseSwitchNode(const tavrinjson::value& node, const PackageCondition& condition, ResultSet& set,
                       unsigned depth) const;
  bool CheckAlternative(const std::string& key, const tavrinjson::value& alternative,
                        const PackageCondition& condition) const;
  void ParseInfoNode(const tavrinjson::value& info, ResultSet& set) const;
  std::vector<PackageInfo> FillPackageInfoVector(const ResultSet& set) const;
  void AddPackageInfo(std::vector<PackageInfo>& out, int32_t reference, int32_t severity) const;
  void Log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  tavrinjson::value m_document;
  ILoggable* m_logger;
};

}  // namespace Repository
