// Repository::RepositoryProduct: the registered product's record, its meta
// package and its language fallback.
#include "repository/product.h"

namespace Repository {

RepositoryProduct::RepositoryProduct(const std::string& installName_, const std::string& name_,
                                     const std::string& id_, const std::vector<std::string>& languages_)
    : installName(installName_), languages(languages_), name(name_), id(id_) {
  if (!languages.empty()) activeLanguage = languages.front();
}

// The record owns metaPackage through a raw pointer, so the package given to setMetaPackage is
// released here or when the next one replaces it.
RepositoryProduct::~RepositoryProduct() { delete metaPackage; }

void RepositoryProduct::setMetaPackage(PackageInfo package) {
  // Built before the old package is deleted: if the allocation or the move throws, metaPackage
  // still points to the previous package.
  PackageInfo* fresh = new PackageInfo(std::move(package));
  delete metaPackage;
  metaPackage = fresh;
}

// Steps to the language listed after the active one. With {"de", "en"}, "de" becomes "en" and "en"
// becomes empty, both with true. The empty text marks the end of the list, so a further call
// returns false and changes nothing.
bool RepositoryProduct::tryUpdateActiveLanguage() {
  if (languages.empty() || activeLanguage.empty()) return false;
  for (size_t i = 0; i < languages.size(); ++i) {
    if (languages[i] != activeLanguage) continue;
    activeLanguage = (i + 1 < languages.size()) ? languages[i + 1] : std::string();
    return true;
  }
  return false;
}

bool RepositoryProduct::isSecurityProduct() const {
  return id == productWibId || id == productPikId || id == productWibG2Id || id == productPikG2Id ||
         id == productHalmId || id == productDraskId;
}

}  // namespace Repository
