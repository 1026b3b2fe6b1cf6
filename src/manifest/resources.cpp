// The resources of a manifest other than applications: installers, documents,
// collections and the kinds without content.
#include <cctype>

#include "json_util.h"
#include "manifest/manifest.h"
#include "platform/os/settings.h"
#include "print_util.h"

namespace Manifest {

// Loads, clears and prints resources from their JSON values. For installers, documents and
// collections, null succeeds and leaves the fields alone; otherwise the fields are parsed in turn,
// and a failure clears the resource and returns false. A collection of one format goes further: it
// reads another manifest through reader() and loads it into its own member, which may bring in
// more collections. Manifests being loaded are linked through m_loadingParent, and the outermost
// one counts the nested loads.
const tavrinjson::string Installer::scInstall("install", 0xFFFFFFFF);
const tavrinjson::string Installer::scComponents("components", 0xFFFFFFFF);
const tavrinjson::string Installer::scResources("resources", 0xFFFFFFFF);
const tavrinjson::string Installer::scEula("eula", 0xFFFFFFFF);
const tavrinjson::string Installer::scPolicy("policy", 0xFFFFFFFF);

const tavrinjson::string Document::scPath("path", 0xFFFFFFFF);
const tavrinjson::string Document::scFormat("format", 0xFFFFFFFF);
const tavrinjson::string Document::scVersion("version", 0xFFFFFFFF);
const tavrinjson::string Document::scHash("hash", 0xFFFFFFFF);
const tavrinjson::string Document::scLanguage("language", 0xFFFFFFFF);

const tavrinjson::string Collection::scPath("path", 0xFFFFFFFF);
const tavrinjson::string Collection::scFormat("format", 0xFFFFFFFF);
const tavrinjson::string Collection::scHash("hash", 0xFFFFFFFF);

namespace {

void printText(std::ostream& os, unsigned in, const tavrinjson::string& key, const std::string& v) {
  detail::indent(os, in) << key << ": '" << v << "'\n";
}

void printNumber(std::ostream& os, unsigned in, const tavrinjson::string& key, int32_t v) {
  detail::indent(os, in) << key << ": " << v << "\n";
}

void printList(std::ostream& os, unsigned in, const tavrinjson::string& key,
               const std::vector<std::string>& v) {
  detail::indent(os, in) << key << ": ";
  detail::printList(os, v, false);
  os << "\n";
}

// The folder of a manifest as the cycle check compares it: without trailing
// slashes and without regard to case, as the archive's names are matched.
std::string folderKey(const std::string& folder) {
  std::string key = folder;
  while (!key.empty() && key.back() == '/') key.pop_back();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

// Installer

bool Installer::load(const tavrinjson::value& value) {
  if (value.is_null()) {
    logger().debug("Manifest is_null");
    return true;
  }
  // The chain stops at the first field that fails to parse; clear() then removes what the earlier
  // ones had already filled in.
  if (!parse(value, scInstall, install, true) || !parse(value, scComponents, components, true) ||
      !parse(value, scResources, resources, true) || !parse(value, scEula, eula, false) ||
      !parse(value, scPolicy, policy, false)) {
    clear();
    return false;
  }
  return true;
}

void Installer::clear() {
  install.clear();
  components.clear();
  resources.clear();
  eula.clear();
  policy.clear();
}

void Installer::print(std::ostream& os, unsigned indent) const {
  printList(os, indent, scInstall, install);
  printList(os, indent, scComponents, components);
  printList(os, indent, scResources, resources);
  detail::indent(os, indent) << scEula << ": " << eula << "\n";
  detail::indent(os, indent) << scPolicy << ": " << policy << "\n";
}

// Document

bool Document::load(const tavrinjson::value& value) {
  if (value.is_null()) {
    logger().debug("Manifest is_null");
    return true;
  }
  if (!parse(value, scPath, path, true) || !parse(value, scFormat, format, true) ||
      !parse(value, scVersion, version, false) || !parse(value, scHash, hash, false) ||
      !parse(value, scLanguage, language, false)) {
    clear();
    return false;
  }
  return true;
}

void Document::clear() {
  path.clear();
  version.clear();
  hash.clear();
  language.clear();
}

void Document::print(std::ostream& os, unsigned indent) const {
  printText(os, indent, scPath, path);
  printNumber(os, indent, scFormat, format);
  printText(os, indent, scVersion, version);
  printText(os, indent, scHash, hash);
  printText(os, indent, scLanguage, language);
}

std::string Document::getContent(const std::string& folder) const {
  // The document's path is taken relative to the given folder: "docs" and "a.json" give
  // "docs/a.json". With an empty folder the path is used as it stands.
  return reader().readFile(folder.empty() ? path : folder + "/" + path);
}

tavrinjson::value Document::getContentJson(const std::string& folder) const {
  // A file that cannot be read arrives as empty text, so it ends as the default JSON value and not
  // as an error of its own.
  return reader().toJson(getContent(folder));
}

// Collection

bool Collection::load(const tavrinjson::value& value) {
  if (value.is_null()) {
    logger().debug("Manifest is_null");
    return true;
  }
  if (!parse(value, scPath, path, true) || !parse(value, scFormat, format, true) ||
      !parse(value, scHash, hash, false)) {
    clear();
    return false;
  }
  // The format decides whether the path is followed. Only 322 goes on to read a nested manifest; 0
  // and the four listed numbers are refused.
  switch (format) {
    case 0:
      clear();
      logger().warning("no defined format");
      return false;
    case 256:
    case 257:
    case 320:
    case 321:
      clear();
      logger().warning("unsupported format");
      return false;
    case 322: break;
    // Other numbers count as loaded with just path, format and hash set; no nested manifest is
    // read.
    default: return true;
  }

  // A manifest may only be read once on the way down: a path back to one
  // that is still loading would never end, and neither would a nesting
  // without bound. Collections that share folders could still multiply the
  // manifests read with every level, so one load reads a bounded number.
  const long maxDepth = qir::settings::ManifestMaxNesting();
  const long maxLoads = qir::settings::ManifestMaxCollections();
  // Both sides of the cycle check go through folderKey, so "Apps/" and "apps" count as the same
  // folder.
  const std::string key = folderKey(path);
  long depth = 0;
  bool cycle = false;
  const Manifest* top = m_owner;
  // Walks from the owning manifest out to the outermost one, counting the owner as 1. With a limit
  // of 3, collections at depths 1 and 2 may load and one at depth 3 is refused. The walk goes on
  // after a match, because top must end at the outermost manifest.
  for (const Manifest* m = m_owner; m != nullptr; m = m->m_loadingParent) {
    ++depth;
    top = m;
    if (folderKey(m->m_folder) == key) cycle = true;
  }
  // The count is kept on the outermost manifest, so all branches below it draw on one budget.
  // Without an owner there is no count to check.
  const bool tooMany = top != nullptr && top->m_nestedLoads >= maxLoads;
  if (cycle || depth >= maxDepth || tooMany) {
    if (cycle) {
      logger().warning("collection leads back to a manifest being loaded: %s", path.c_str());
    } else if (depth >= maxDepth) {
      logger().warning("collections nested too deep: %s", path.c_str());
    } else {
      logger().warning("too many collection manifests: %s", path.c_str());
    }
    clear();
    logger().warning("cannot load resource");
    return false;
  }
  // Counted before the nested load starts, so that collections further down already see this one.
  // A load that fails afterwards keeps its place in the count.
  if (top != nullptr) ++top->m_nestedLoads;

  const tavrinjson::value json = reader().toJson(reader().readManifest(path));
  // The link and the folder must both be set before load(): collections inside the nested manifest
  // follow the link upwards and compare their path with each folder on the way.
  manifest.m_loadingParent = m_owner;
  manifest.m_folder = path;
  const bool loaded = manifest.load(json);
  // The link serves only while loading. It is taken back before the result is looked at, so
  // success and failure both leave it null.
  manifest.m_loadingParent = nullptr;
  if (!loaded) {
    clear();
    logger().warning("cannot load resource");
    return false;
  }
  return true;
}

void Collection::clear() {
  path.clear();
  hash.clear();
}

void Collection::print(std::ostream& os, unsigned indent) const {
  printText(os, indent, scPath, path);
  printNumber(os, indent, scFormat, format);
  printText(os, indent, scHash, hash);
  detail::indent(os, indent) << "manifest: {\n";
  // The nested manifest prints one column deeper than the braces around it.
  manifest.print(os, indent + 1);
  detail::indent(os, indent) << "}\n";
}

// Kinds without content

namespace {
// These kinds have no fields to fill, so null is the one value they accept; anything else is
// reported as a failed load, without a log line here. The item is passed in for its logger.
bool loadEmpty(const Item& item, const tavrinjson::value& value) {
  if (!value.is_null()) return false;
  item.logger().debug("Manifest is_null");
  return true;
}
}  // namespace

bool Component::load(const tavrinjson::value& value) { return loadEmpty(*this, value); }
bool DecisionTree::load(const tavrinjson::value& value) { return loadEmpty(*this, value); }
bool Customization::load(const tavrinjson::value& value) { return loadEmpty(*this, value); }

}  // namespace Manifest
