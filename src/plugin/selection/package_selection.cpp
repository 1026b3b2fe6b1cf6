// The choice of a product's package from its metadata records, and the
// language fallback when the metadata list none.

#include "plugin/selection/package_selection.h"

#include <new>

#include "manifest/json_text.h"
#include "manifest/policy.h"
#include "repository/filter.h"
#include "repository/filter_values.h"

namespace PackageSelection {

namespace {

// Decides which package record a product will install and stores it in the product. Records for
// the security product go through the update filters of its policy, those for the Korv product
// through a search for the highest versionId, and the first record of the result is taken. If the
// security product has no records at all, its language is switched and the caller's callback asks
// for the metadata again, so the selection may take several rounds. Failures are logged and
// reported as false.
void LogPackage(const TRVornPlugin& plugin, const Repository::PackageInfo& p) {
  plugin.log(LogObject::kDebug, "Package:");
  plugin.log(LogObject::kDebug, "\t severity=%d", static_cast<int>(p.severity));
  plugin.log(LogObject::kDebug, "\t level=%d", static_cast<int>(p.level));
  plugin.log(LogObject::kDebug, "\t legacy=%s", p.legacy ? "true" : "false");
  plugin.log(LogObject::kDebug, "\t date=%llu", static_cast<unsigned long long>(p.date));
  plugin.log(LogObject::kDebug, "\t size=%llu", static_cast<unsigned long long>(p.size));
  plugin.log(LogObject::kDebug, "\t versionId=%llu", static_cast<unsigned long long>(p.versionId));
  plugin.log(LogObject::kDebug, "\t productFamily=%llu", static_cast<unsigned long long>(p.productFamily));
  plugin.log(LogObject::kDebug, "\t version='%s'", p.version.c_str());
  plugin.log(LogObject::kDebug, "\t hash='%s'", p.hash.c_str());
  plugin.log(LogObject::kDebug, "\t path='%s'", p.path.c_str());
  plugin.log(LogObject::kDebug, "\t eula='%s'", p.eula.c_str());
  plugin.log(LogObject::kDebug, "\t eulaTag='%s'", p.eulaTag.c_str());
  plugin.log(LogObject::kDebug, "\t changelog='%s'", p.changelog.c_str());
  plugin.log(LogObject::kDebug, "\t displayName='%s'", p.displayName.c_str());
  plugin.log(LogObject::kDebug, "\t osType='%s'", p.osType.c_str());
  plugin.log(LogObject::kDebug, "\t osNames='%s'", p.osNames.c_str());
  plugin.log(LogObject::kDebug, "\t language='%s'", p.language.c_str());
  plugin.log(LogObject::kDebug, "\t description='%s'", p.description.c_str());
  plugin.log(LogObject::kDebug, "\t softwareFamily='%s'", p.softwareFamily.c_str());
}

// The selection through the update filters of the security product's
// application policy.
std::vector<Repository::PackageInfo> SelectByPolicy(const TRVornPlugin& plugin,
                                                    const Repository::RepositoryProduct& product,
                                                    const std::vector<Repository::PackageInfo>& packages) {
  plugin.log(LogObject::kDebug, "Security product '%s'", product.name.c_str());
  Manifest::AppPolicy::Update update = plugin.getAppPolicyUpdate(product.name);
  // With updates disabled the policy's filters are ignored and the highest versionId decides.
  if (!update.isEnabled()) {
    plugin.log(LogObject::kDebug, "Update disabled");
    return filterNewest(plugin, packages);
  }
  const int count = update.getFilterCount();
  plugin.log(LogObject::kDebug, "Update enabled, filter_count=%d", count);
  std::vector<Repository::PackageInfo> selection;
  for (int i = 0; i < count; ++i) {
    Manifest::AppPolicy::Update::Filter filter = update.getFilter(i);
    // The option is read only if the filter has one; otherwise an empty string is logged.
    const std::string option = filter.isOption() ? Manifest::toStdString(filter.getOptionStr())
                                                 : std::string();
    plugin.log(LogObject::kDebug, "Filter[%d]:{key='%s', operator='%s', value='%s', option=%s}", i,
               Manifest::toStdString(filter.getKey()).c_str(),
               Manifest::toStdString(filter.getOperator()).c_str(),
               Manifest::toStdString(filter.getValue()).c_str(), option.c_str());
    Repository::FilterApp app(filter, plugin.getLogger());
    // One filter without a valid expression decides the whole selection: matches collected from
    // earlier filters are dropped and the newest of all packages is returned.
    if (!app.isValid()) {
      plugin.log(LogObject::kDebug, "Filter[%d] newest", i);
      return filterNewest(plugin, packages);
    }
    plugin.log(LogObject::kDebug, "Filter[%d]:expression valid", i);
    // Each filter runs on the full list, so the results add up rather than narrow down. With
    // versionIds 1, 2 and 3, a filter matching 2 and another matching 3 give a selection of both,
    // with 2 in front. The order of the filters therefore affects which package is used, and a
    // record matching twice appears twice.
    for (Repository::PackageInfo& p : app.Filter(packages)) {
      plugin.log(LogObject::kDebug, "Filter[%d]:append '%s'", i, p.version.c_str());
      // The move takes the strings out of p, so the log line has to come before it.
      selection.push_back(std::move(p));
    }
  }
  // The selection is empty when the policy has no filters or nothing matched; setProductMetaData
  // then reports failure.
  return selection;
}

// Switches the security product's language for its next request; false
// when no language is left.
bool SwitchLanguage(TRVornPlugin& plugin, Repository::RepositoryProduct& product) {
  std::shared_ptr<Repository::RepositoryAgent> agent = plugin.getRepositoryAgentForProduct(product);
  if (!agent) return false;
  // The product's own languages come first. The repository-wide language is tried only when that
  // list is empty or yields no further language.
  if (!product.languages.empty() && product.tryUpdateActiveLanguage() && !product.activeLanguage.empty()) {
    plugin.log(LogObject::kInfo, "Language package not found, switching language to %s",
               product.activeLanguage.c_str());
    // Only the agent's condition changes here. The new language takes effect with the next
    // request, which setProductMetaData starts through its callback.
    agent->condition.SetLanguage(product.activeLanguage);
    return true;
  }
  if (plugin.changeRepositoryLanguage()) {
    const std::string language = plugin.repositoryLanguage();
    plugin.log(LogObject::kInfo, "Language package not found, switching language to %s", language.c_str());
    agent->condition.SetLanguage(language);
    return true;
  }
  return false;
}

}  // namespace

bool setProductMetaData(TRVornPlugin& plugin, const std::string& id, const std::string& path,
                        const std::vector<Repository::PackageInfo>& packages,
                        const RequestAgain& requestAgain) {
  Repository::RepositoryProduct* product = plugin.getProductById(id);
  if (product == nullptr) {
    plugin.log(LogObject::kError, "Product id=%s not found", id.c_str());
    return false;
  }
  try {
    if (packages.empty()) {
      plugin.log(LogObject::kDebug, "No packages found for product id=%s", id.c_str());
      // The language fallback is for the security product only; an empty list for another product
      // is an error at once. The order of the test keeps SwitchLanguage from running for those
      // products.
      if (!product->isSecurityProduct() || !SwitchLanguage(plugin, *product)) {
        plugin.log(LogObject::kError, "No packages available for product %s", id.c_str());
        return false;
      }
      // True here means that the language was switched, not that a package was chosen: this call
      // sets no metaPackage. The answer to the new request has to come through this function
      // again.
      if (requestAgain) requestAgain(*product);
      return true;
    }

    // The path is stored before the selection, so it remains set even if no package is found
    // below.
    product->setMetaPath(path);
    plugin.log(LogObject::kDebug, "Get packages for %s", id.c_str());
    std::vector<Repository::PackageInfo> selection;
    if (product->isSecurityProduct()) {
      selection = SelectByPolicy(plugin, *product, packages);
    } else if (id == Repository::productKorvId) {
      plugin.log(LogObject::kDebug, "Korv product '%s'", product->name.c_str());
      selection = filterNewest(plugin, packages);
    }
    // Also reached for a product that is neither the security product nor Korv, since no branch
    // fills the selection for it.
    if (selection.empty()) {
      plugin.log(LogObject::kError, "No packages found for selected filter");
      return false;
    }
    LogPackage(plugin, selection.front());
    // Only the first record is kept, so where several qualify their order decides.
    product->setMetaPackage(selection.front());
    return true;
  } catch (const std::bad_alloc&) {
    plugin.log(LogObject::kError, "Package selection: out of memory");
    return false;
  }
}

// Works in two passes: the first finds the highest versionId, the second keeps the records equal
// to it. For the versionIds 5, 9 and 9 the maximum is 9 and both of those records match, so the
// result can hold more than one.
std::vector<Repository::PackageInfo> filterNewest(const TRVornPlugin& plugin,
                                                  const std::vector<Repository::PackageInfo>& packages) {
  // Starting at 0 also covers records whose versionId is 0: if all are 0, the maximum stays 0 and
  // they all match.
  uint64_t max = 0;
  for (const Repository::PackageInfo& p : packages) {
    plugin.log(LogObject::kDebug, "filterNewest version='%s' versionId=%llu", p.version.c_str(),
               static_cast<unsigned long long>(p.versionId));
    if (p.versionId > max) {
      plugin.log(LogObject::kDebug, "filterNewest this is max");
      max = p.versionId;
    }
  }
  try {
    Repository::FilterBase newest(Repository::PackageInfoItem::VersionID,
                                  Repository::ExpressionOperator(Repository::ExpressionOperator::Equal),
                                  Repository::Number(static_cast<unsigned long long>(max)));
    return newest.Filter(packages);
  } catch (const std::bad_alloc&) {
    plugin.log(LogObject::kError, "filterNewest: out of memory");
    // An empty result makes setProductMetaData fail in the same way as a filter without matches.
    return {};
  }
}

}  // namespace PackageSelection
