// The products the installer knows by repository id, and the record the
// plug-in keeps for each registered product.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repository/package_info.h"

namespace Repository {

// Defined in this header so that every unit sees the same values, made at
// load time before any code that reads them runs.
static const std::string productKorvId = "com.tavrin.apps.business.korv.agent";
static const std::string productWibId = "com.tavrin.apps.business.wib.mac";
static const std::string productPikId = "com.tavrin.apps.business.yorl.mac";
static const std::string productWibG2Id = "com.tavrin.apps.business.wib.mac.g2";
static const std::string productPikG2Id = "com.tavrin.apps.business.yorl.mac.g2";
static const std::string productHalmId = "com.tavrin.apps.business.pik.mac";
static const std::string productDraskId = "com.tavrin.apps.business.braxo.mac";

class RepositoryProduct {
 public:
  RepositoryProduct(const std::string& installName, const std::string& name, const std::string& id,
                    const std::vector<std::string>& languages);
  ~RepositoryProduct();
  // Owns its chosen package; never copied.
  RepositoryProduct(const RepositoryProduct&) = delete;
  RepositoryProduct& operator=(const RepositoryProduct&) = delete;

  void setHasConfiguration(bool has) { hasConfiguration = has; }
  void setMetaPath(const std::string& path) { metaPath = path; }
  // Takes the record over as the chosen package; frees the one held before.
  void setMetaPackage(PackageInfo package);
  // Moves the active language to the next one of the list (empty after the
  // last); false when the list or the active language is empty or the active
  // language is not in the list.
  bool tryUpdateActiveLanguage();
  // One of the six security-product ids (exact comparison).
  bool isSecurityProduct() const;

  std::string installName;
  std::vector<std::string> languages;
  std::string name;
  std::string id;
  bool hasConfiguration = false;
  std::string metaPath;
  PackageInfo* metaPackage = nullptr;
  std::string activeLanguage;
};

}  // namespace Repository
