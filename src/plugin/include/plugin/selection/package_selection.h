// Choosing the one package record of a product that the run downloads, once
// the product's repository metadata are in: the management agent takes its
// newest package, the security product the first that its application
// policy's update filters let through (its newest when updates are off or a
// filter cannot be evaluated). A security product whose metadata list no
// package is asked again in its next language.
//
// Main thread only, in the finish block of the product's metadata task.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin/data/tr_vorn_plugin.h"
#include "repository/package_info.h"
#include "repository/product.h"

namespace PackageSelection {

// Starts the product's next metadata request after a language switch: the
// pane counts one more active download and spawns the request.
using RequestAgain = std::function<void(Repository::RepositoryProduct& product)>;

// Stores the metadata path and the chosen record on the product with
// application id `id`; true when a record was chosen or, after a language
// switch, requestAgain was called; false (with an error line) when the
// product can get no package.
bool setProductMetaData(TRVornPlugin& plugin, const std::string& id, const std::string& path,
                        const std::vector<Repository::PackageInfo>& packages,
                        const RequestAgain& requestAgain);

// The records whose version id equals the highest version id of the list,
// in list order (every record when all ids are 0). Empty when memory runs out.
std::vector<Repository::PackageInfo> filterNewest(const TRVornPlugin& plugin,
                                                  const std::vector<Repository::PackageInfo>& packages);

}  // namespace PackageSelection
