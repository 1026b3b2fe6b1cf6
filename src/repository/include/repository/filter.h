// Package filters: pick from a package list the records whose named field
// satisfies one filter expression.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "manifest/policy.h"
#include "platform/json/json.h"
#include "repository/expression.h"
#include "repository/package_info.h"
#include "repository/repository_logger.h"

namespace Repository {

class FilterInterface {
 public:
  virtual ~FilterInterface() = default;
  virtual bool IsMatch(const PackageInfo& package) const = 0;
  virtual std::vector<PackageInfo> Filter(const std::vector<PackageInfo>& packages) const = 0;
  virtual const PackageInfo* Select(const std::vector<PackageInfo>& packages) const = 0;
};

class FilterBase : public FilterInterface, private ExpressionManager {
 public:
  FilterBase(std::unique_ptr<ExpressionBase> expression, PackageInfoItem item);
  FilterBase(PackageInfoItem item, const std::string& op, const std::string& reference, bool caseSensitive);
  FilterBase(PackageInfoItem item, const ExpressionOperator& op, const std::string& reference,
             bool caseSensitive);
  FilterBase(PackageInfoItem item, const std::string& op, const Version& reference, unsigned long fields);
  FilterBase(PackageInfoItem item, const ExpressionOperator& op, const Version& reference,
             unsigned long fields);
  FilterBase(PackageInfoItem item, const std::string& op, const Number& reference);
  FilterBase(PackageInfoItem item, const ExpressionOperator& op, const Number& reference);

  // True when the filter holds an expression and it is valid (a known
  // operator, a usable value, a regular expression that compiles).
  using ExpressionManager::GetExpression;
  using ExpressionManager::isValid;

  PackageInfoItem GetItem() const { return m_item; }

  bool IsMatch(const PackageInfo& package) const override;
  std::vector<PackageInfo> Filter(const std::vector<PackageInfo>& packages) const override;
  const PackageInfo* Select(const std::vector<PackageInfo>& packages) const override;
  // Takes the reference value from a package's field.
  void Set(const PackageInfo& package);

 protected:
  // One warning to `logger` (when not null) naming the filter by `key` when
  // its expression is a regular expression that does not compile.
  void WarnIfPatternRefused(const std::string& key, ILoggable* logger) const;

 private:
  PackageInfoItem m_item;
};

// A filter from an update filter of an application policy. A regular
// expression that does not compile is reported to `logger`.
class FilterApp : public FilterBase {
 public:
  explicit FilterApp(const Manifest::AppPolicy::Update::Filter& filter, ILoggable* logger = nullptr);

  static const std::string scDisplayName;
  static const std::string scVersion;
  static const std::string scVersionId;
  static const std::string scLanguage;
  static const std::string scSize;
  static const std::string scPath;
  static const std::string scFormat;

  static std::unique_ptr<ExpressionBase> getExpression(const Manifest::AppPolicy::Update::Filter& filter);
  static PackageInfoItem getInfoItem(const Manifest::AppPolicy::Update::Filter& filter);
};

// A filter from a JSON object {"key", "operator", "value", "case_sensitive"}.
// A regular expression that does not compile is reported to `logger`.
class FilterPackage : public FilterBase {
 public:
  explicit FilterPackage(const tavrinjson::value& filter, ILoggable* logger = nullptr);

  static std::unique_ptr<ExpressionBase> getExpression(const tavrinjson::value& filter);
  static PackageInfoItem getInfoItem(const tavrinjson::value& filter);
};

}  // namespace Repository
