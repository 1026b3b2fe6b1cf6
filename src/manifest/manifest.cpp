// Manifest::Manifest: loading of the deployment manifest's resources, their
// printing, and the lookups of installers, collections, documents and
// applications.
#include "manifest/manifest.h"

#include <exception>
#include <new>

#include "json_util.h"
#include "print_util.h"

namespace Manifest {

// Builds typed resources from the parsed manifest document, keeps them in one map per kind and
// answers lookups over them. Loading checks the version first and then creates one resource per
// member; an entry that fails empties the maps again. Most lookups start at the first installer
// and follow the names it lists. A collection carries a nested manifest, and the calls that take a
// collection name run the same lookups there. A lookup that finds nothing gives null, an empty
// value or a default.
const std::string Manifest::scNull;
// Returned by reference when a lookup finds nothing, so it has to outlive the call; a local vector
// would leave the caller with a dangling reference.
const std::vector<std::string> Manifest::scNulls;

const tavrinjson::string Manifest::scManifest("manifest", 0xFFFFFFFF);
const tavrinjson::string Manifest::scVersion("version", 0xFFFFFFFF);
// From here on the texts are the type names that loadValue compares with the first key of each
// entry.
const tavrinjson::string Manifest::scApplication("application", 0xFFFFFFFF);
const tavrinjson::string Manifest::scComponent("component", 0xFFFFFFFF);
const tavrinjson::string Manifest::scInstaller("installer", 0xFFFFFFFF);
const tavrinjson::string Manifest::scDocument("document", 0xFFFFFFFF);
const tavrinjson::string Manifest::scCollection("collection", 0xFFFFFFFF);
const tavrinjson::string Manifest::scDecisionTree("decision_tree", 0xFFFFFFFF);
const tavrinjson::string Manifest::scCustomization("customization", 0xFFFFFFFF);

namespace {

const int kManifestVersion = 2;
// The format decides whether a document may be used: the string tables and policies take only 132,
// the EULA only 136, and a document of another format is treated there like a missing one.
const int kFormatJson = 132;
const int kFormatEulaText = 136;

// An empty name selects the map's first entry, any other name must match an id exactly. The map
// keeps ownership, so the pointer is valid only until the entry is removed.
template <class T>
const T* firstOrNamed(const Manifest::Map<T>& map, const std::string& name) {
  if (map.empty()) return nullptr;
  auto it = name.empty() ? map.begin() : map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

// The heading is printed at the given indent, the ids one level deeper and the resource bodies two
// levels deeper. An empty map prints nothing, not even its heading.
template <class T>
void printMap(std::ostream& os, unsigned indent, const char* heading, const Manifest::Map<T>& map) {
  if (map.empty()) return;
  detail::indent(os, indent) << heading << ": [\n";
  for (const auto& entry : map) {
    detail::indent(os, indent + 1) << entry.first << ": {\n";
    entry.second->print(os, indent + 2);
    detail::indent(os, indent + 1) << "}\n";
  }
  detail::indent(os, indent) << "]\n";
}

}  // namespace

bool Manifest::load() {
  try {
    // The try block is needed here although load(value) has its own, because reading and parsing
    // the manifest file run before that call and may throw as well.
    return load(reader().toJson(reader().readManifest(std::string())));
  } catch (const std::bad_alloc&) {
    return failedLoad("out of memory");
  } catch (const std::exception& e) {
    return failedLoad(e.what());
  }
}

bool Manifest::load(const tavrinjson::value& value) {
  try {
    return loadValue(value);
  } catch (const std::bad_alloc&) {
    return failedLoad("out of memory");
  } catch (const std::exception& e) {
    return failedLoad(e.what());
  }
}

bool Manifest::failedLoad(const char* cause) {
  // Clearing comes before logging, so the resources loaded so far are gone even if the logger
  // throws.
  clear();
  // The logger may need memory as well; the result is false either way.
  try {
    logger().error("Manifest: load failed: %s", cause);
  } catch (const std::exception&) {
  }
  return false;
}

bool Manifest::loadValue(const tavrinjson::value& value) {
  // The count restarts only for a manifest that has no loading parent; one that is being loaded
  // from within another keeps its count.
  if (m_loadingParent == nullptr) m_nestedLoads = 0;
  logger().info("Manifest: load");
  // A null document is accepted as a manifest without resources, and no version is asked of it.
  if (value.is_null()) {
    logger().debug("Manifest: is_null");
    return true;
  }
  int version = 0;
  if (!parse(detail::member(value, scManifest), scVersion, version, true)) {
    logger().warning("Manifest: cannot parse version");
    return false;
  }
  logger().warning("Manifest: current:%u parsed:%u", static_cast<unsigned>(kManifestVersion),
                   static_cast<unsigned>(version));
  // The version must match exactly: both 1 and 3 are refused, and no resource has been created at
  // this point.
  if (version != kManifestVersion) {
    logger().warning("Manifest: version do not match");
    return false;
  }

  const std::string manifestKey = detail::text(scManifest);
  const int count = static_cast<int>(value.length());
  for (int i = 0; i < count; ++i) {
    const std::string id = detail::keyAt(value, i);
    // The member that holds the version sits beside the resources and is no resource itself;
    // without this skip it would fail as an unknown type.
    if (id == manifestKey) continue;
    const tavrinjson::value entry = value[i];
    // An entry wraps its body in a member named after its type. For "x": {"installer": {...}} the
    // id is "x", the type "installer" and the body the inner object; further members of the entry
    // are not looked at. An entry that is no object, or an empty one, gets an empty type and
    // matches no kind.
    const std::string type = entry.is_object() && entry.length() > 0 ? detail::keyAt(entry, 0)
                                                                     : std::string();
    const tavrinjson::value body = entry.is_object() ? entry[0] : tavrinjson::value();

    std::shared_ptr<Resource> resource;
    const char* created = nullptr;
    if (type == detail::text(scApplication)) {
      resource = std::make_shared<Application>(reader(), logger());
      created = "create Application";
    } else if (type == detail::text(scComponent)) {
      resource = std::make_shared<Component>(reader(), logger());
      created = "create Component";
    } else if (type == detail::text(scInstaller)) {
      resource = std::make_shared<Installer>(reader(), logger());
      created = "create Installer";
    } else if (type == detail::text(scDocument)) {
      resource = std::make_shared<Document>(reader(), logger());
      created = "create Document";
    } else if (type == detail::text(scCollection)) {
      resource = std::make_shared<Collection>(reader(), logger());
      created = "create Collection";
    } else if (type == detail::text(scDecisionTree)) {
      resource = std::make_shared<DecisionTree>(reader(), logger());
      created = "create DecisionTree";
    } else if (type == detail::text(scCustomization)) {
      resource = std::make_shared<Customization>(reader(), logger());
      created = "create Customization";
    }

    // Stays false for an unknown type, so the load ends below and the switch never sees a null
    // resource.
    bool loaded = false;
    if (resource) {
      logger().debug("%s", created);
      Collection* collection = resource->type() == Resource::Collection
                                   ? static_cast<Collection*>(resource.get())
                                   : nullptr;
      // The collection knows its owner only while it loads. The pointer is reset afterwards so
      // that the collection does not hold on to this manifest; if load throws, the collection
      // itself is destroyed with the local pointer.
      if (collection) collection->m_owner = this;
      loaded = resource->load(body);
      if (collection) collection->m_owner = nullptr;
    } else {
      logger().warning("no resource to create");
    }
    // One bad entry fails the whole load, and the entries stored before it are dropped as well, so
    // a caller does not get half a manifest.
    if (!loaded) {
      clear();
      logger().warning("cannot to load resource");
      return false;
    }
    // An id already held by a resource of the same kind keeps the first one.
    switch (resource->type()) {
      case Resource::Application:
        // Each kind has its own map, so one id may name, say, both a document and a collection.
        // The static cast relies on type() agreeing with the class created above.
        m_applications.emplace(id, std::static_pointer_cast<Application>(resource));
        break;
      case Resource::Component:
        m_components.emplace(id, std::static_pointer_cast<Component>(resource));
        break;
      case Resource::Installer:
        m_installers.emplace(id, std::static_pointer_cast<Installer>(resource));
        break;
      case Resource::Document: m_documents.emplace(id, std::static_pointer_cast<Document>(resource)); break;
      case Resource::Collection:
        m_collections.emplace(id, std::static_pointer_cast<Collection>(resource));
        break;
      case Resource::DecisionTree:
        m_decisionTrees.emplace(id, std::static_pointer_cast<DecisionTree>(resource));
        break;
      case Resource::Customization:
        m_customizations.emplace(id, std::static_pointer_cast<Customization>(resource));
        break;
    }
  }
  return true;
}

// Pointers and references handed out by the lookups end here, except for an application held
// through a shared_ptr and the shared empty values.
void Manifest::clear() {
  m_applications.clear();
  m_components.clear();
  m_installers.clear();
  m_documents.clear();
  m_collections.clear();
  m_decisionTrees.clear();
  m_customizations.clear();
}

void Manifest::print(std::ostream& os, unsigned indent) const {
  printMap(os, indent, "Applications", m_applications);
  printMap(os, indent, "Components", m_components);
  printMap(os, indent, "Installers", m_installers);
  printMap(os, indent, "Documents", m_documents);
  printMap(os, indent, "Collections", m_collections);
  printMap(os, indent, "DecisionTrees", m_decisionTrees);
  printMap(os, indent, "Customizations", m_customizations);
}

// Lookups

const Installer* Manifest::firstInstaller() const {
  // The lookups read only this one installer; others in the map are loaded and printed but not
  // consulted.
  return m_installers.empty() ? nullptr : m_installers.begin()->second.get();
}

const Collection* Manifest::findCollection(const std::string& name) const {
  return firstOrNamed(m_collections, name);
}

const Document* Manifest::findDocument(const std::string& name) const {
  return firstOrNamed(m_documents, name);
}

// Goes through the installer's install list in its order and returns the first name that is an
// application here. With the list "a", "b" and only "b" in the map, "a" is skipped and "b"
// returned. An empty name in the list takes the map's first application.
std::shared_ptr<Application> Manifest::findFirstApplication() const {
  const Installer* installer = firstInstaller();
  if (installer == nullptr) return nullptr;
  for (const std::string& name : installer->install) {
    if (m_applications.empty()) break;
    auto it = name.empty() ? m_applications.begin() : m_applications.find(name);
    if (it != m_applications.end()) return it->second;
  }
  return nullptr;
}

const std::vector<std::string>& Manifest::getInstall() const {
  const Installer* installer = firstInstaller();
  if (installer == nullptr) {
    // Only this list reports a missing installer as an error; getComponents and getResources
    // return the empty list silently.
    logger().error("no installer");
    return scNulls;
  }
  return installer->install;
}

const std::vector<std::string>& Manifest::getComponents() const {
  const Installer* installer = firstInstaller();
  return installer ? installer->components : scNulls;
}

const std::vector<std::string>& Manifest::getResources() const {
  const Installer* installer = firstInstaller();
  return installer ? installer->resources : scNulls;
}

// An empty name reaches the first document through findDocument. The format is checked before the
// content is read, so other documents are not parsed as JSON.
StringTable Manifest::getResource(const std::string& name) const {
  const Document* document = findDocument(name);
  if (document == nullptr || document->format != kFormatJson) {
    return StringTable(tavrinjson::value());
  }
  return StringTable(document->getContentJson(std::string()));
}

StringTable Manifest::getStringTable(const std::string& name) const {
  if (!name.empty()) return getResource(name);
  const Installer* installer = firstInstaller();
  if (installer == nullptr || installer->resources.empty()) {
    return StringTable(tavrinjson::value());
  }
  // Without a name the first resource listed by the installer is taken, in contrast to
  // getResource, where an empty name means the first document.
  return getResource(installer->resources.front());
}

UvoPolicy Manifest::getPolicy() const {
  const Installer* installer = firstInstaller();
  // An installer whose policy name is empty gets the first document, which then counts only if its
  // format is 132.
  const Document* document = installer ? findDocument(installer->policy) : nullptr;
  if (document == nullptr || document->format != kFormatJson) {
    return UvoPolicy(tavrinjson::value());
  }
  return UvoPolicy(document->getContentJson(std::string()));
}

std::string Manifest::getEula() const {
  const Installer* installer = firstInstaller();
  if (installer == nullptr) return std::string();
  // The installer's eula member names a collection, not a document. The text is the first document
  // of that collection's nested manifest, and the collection's name is passed on to getContent.
  const Collection* collection = findCollection(installer->eula);
  if (collection == nullptr) return std::string();
  const Document* document = collection->manifest.findDocument(std::string());
  if (document == nullptr || document->format != kFormatEulaText) return std::string();
  return document->getContent(installer->eula);
}

// The reference points into the nested manifest's installer or to scNulls, so it holds only as
// long as the collection stays loaded.
const std::vector<std::string>& Manifest::getAppInstall(const std::string& collection) const {
  const Collection* c = findCollection(collection);
  return c ? c->manifest.getInstall() : scNulls;
}

const std::vector<std::string>& Manifest::getAppComponents(const std::string& collection) const {
  const Collection* c = findCollection(collection);
  return c ? c->manifest.getComponents() : scNulls;
}

const std::vector<std::string>& Manifest::getAppResources(const std::string& collection) const {
  const Collection* c = findCollection(collection);
  return c ? c->manifest.getResources() : scNulls;
}

std::shared_ptr<Application> Manifest::getFirstApplicationFromCollection(
    const std::string& collection) const {
  const Collection* c = findCollection(collection);
  return c ? c->manifest.findFirstApplication() : nullptr;
}

const std::string& Manifest::getAppId(const std::string& collection) const {
  const Collection* c = findCollection(collection);
  if (c == nullptr) return scNull;
  // The application stays alive in the nested manifest's map.
  std::shared_ptr<Application> application = c->manifest.findFirstApplication();
  return application ? application->id : scNull;
}

int Manifest::getAppDevStage(const std::string& collection) const {
  std::shared_ptr<Application> application = getFirstApplicationFromCollection(collection);
  // Stage 1 is the answer when the collection is unknown or its nested manifest yields no
  // application.
  return application ? application->dev_stage : 1;
}

// Accepts a document of any format, and an empty document name takes the first one in the
// collection.
std::string Manifest::getAppDocument(const std::string& collection, const std::string& document) const {
  const Collection* c = findCollection(collection);
  if (c == nullptr) return std::string();
  const Document* d = c->manifest.findDocument(document);
  return d ? d->getContent(collection) : std::string();
}

AppPolicy Manifest::getAppPolicy(const std::string& collection) const {
  const Collection* c = findCollection(collection);
  const Installer* installer = c ? c->manifest.firstInstaller() : nullptr;
  // The policy name comes from the nested manifest's installer and is looked up in that same
  // nested manifest, not among the documents of this one.
  const Document* document = installer ? c->manifest.findDocument(installer->policy) : nullptr;
  if (document == nullptr || document->format != kFormatJson) {
    return AppPolicy(tavrinjson::value());
  }
  return AppPolicy(document->getContentJson(collection));
}

// With an empty name this tells whether the collection has any document at all; an empty
// collection name means the first collection.
bool Manifest::isDocument(const std::string& collection, const std::string& name) const {
  const Collection* c = findCollection(collection);
  return c != nullptr && c->manifest.findDocument(name) != nullptr;
}

bool Manifest::isApplication(const std::string& collection, const std::string& name) const {
  const Collection* c = findCollection(collection);
  // The nested manifest's map is private but reachable, being a member of the same class.
  return c != nullptr && firstOrNamed(c->manifest.m_applications, name) != nullptr;
}

}  // namespace Manifest
