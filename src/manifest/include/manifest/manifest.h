// The loaded deployment manifest: its resources by kind and id, and the
// lookups that answer what to install and with which documents.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manifest/application.h"
#include "manifest/item.h"
#include "manifest/policy.h"
#include "manifest/reader.h"
#include "manifest/string_table.h"

namespace Manifest {

class Installer;
class Document;
class Collection;
class Component;
class DecisionTree;
class Customization;

class Manifest : public Item {
 public:
  template <class T>
  using Map = std::map<std::string, std::shared_ptr<T>>;

  Manifest(Reader& reader, Logger& logger) : Item(reader, logger) {}

  // Reads, parses and loads the manifest file at the top of the reader.
  // Neither load throws: every failure, running out of memory included, is
  // false with a log line.
  bool load();
  bool load(const tavrinjson::value& value) override;
  void clear() override;
  void print(std::ostream& os, unsigned indent) const override;

  const std::vector<std::string>& getInstall() const;
  const std::vector<std::string>& getComponents() const;
  const std::vector<std::string>& getResources() const;
  StringTable getResource(const std::string& name) const;
  StringTable getStringTable(const std::string& name) const;
  UvoPolicy getPolicy() const;
  std::string getEula() const;

  const std::vector<std::string>& getAppInstall(const std::string& collection) const;
  const std::vector<std::string>& getAppComponents(const std::string& collection) const;
  const std::vector<std::string>& getAppResources(const std::string& collection) const;
  std::shared_ptr<Application> getFirstApplicationFromCollection(const std::string& collection) const;
  const std::string& getAppId(const std::string& collection) const;
  int getAppDevStage(const std::string& collection) const;
  std::string getAppDocument(const std::string& collection, const std::string& document) const;
  AppPolicy getAppPolicy(const std::string& collection) const;
  bool isDocument(const std::string& collection, const std::string& name) const;
  bool isApplication(const std::string& collection, const std::string& name) const;

  const Map<Application>& applications() const { return m_applications; }
  const Map<Component>& components() const { return m_components; }
  const Map<Installer>& installers() const { return m_installers; }
  const Map<Document>& documents() const { return m_documents; }
  const Map<Collection>& collections() const { return m_collections; }
  const Map<DecisionTree>& decisionTrees() const { return m_decisionTrees; }
  const Map<Customization>& customizations() const { return m_customizations; }

  static const std::string scNull;
  static const std::vector<std::string> scNulls;

  static const tavrinjson::string scManifest;
  static const tavrinjson::string scVersion;
  static const tavrinjson::string scApplication;
  static const tavrinjson::string scComponent;
  static const tavrinjson::string scInstaller;
  static const tavrinjson::string scDocument;
  static const tavrinjson::string scCollection;
  static const tavrinjson::string scDecisionTree;
  static const tavrinjson::string scCustomization;

 private:
  friend class Collection;

  bool loadValue(const tavrinjson::value& value);
  // Ends a load that an exception of the standard library cut short (out of
  // memory): empties the manifest and logs the cause.
  bool failedLoad(const char* cause);

  const Installer* firstInstaller() const;
  const Collection* findCollection(const std::string& name) const;
  const Document* findDocument(const std::string& name) const;
  std::shared_ptr<Application> findFirstApplication() const;

  Map<Application> m_applications;
  Map<Component> m_components;
  Map<Installer> m_installers;
  Map<Document> m_documents;
  Map<Collection> m_collections;
  Map<DecisionTree> m_decisionTrees;
  Map<Customization> m_customizations;

  // While a nested manifest loads: the manifest whose collection holds it,
  // and the folder it was read from ("" for the top). Guards against
  // collections that lead back to a manifest that is still loading.
  const Manifest* m_loadingParent = nullptr;
  std::string m_folder;
  // Nested manifests read so far by the load that started at this manifest
  // (kept on the top of the chain only). Collections may share folders, so
  // without this count a small archive could fan out into an exponential
  // number of manifests.
  mutable long m_nestedLoads = 0;
};

class Installer : public Resource {
 public:
  Installer(Reader& reader, Logger& logger) : Resource(Resource::Installer, reader, logger) {}
  bool load(const tavrinjson::value& value) override;
  void clear() override;
  void print(std::ostream& os, unsigned indent) const override;

  std::vector<std::string> install;
  std::vector<std::string> components;
  std::vector<std::string> resources;
  std::string eula;
  std::string policy;

  static const tavrinjson::string scInstall;
  static const tavrinjson::string scComponents;
  static const tavrinjson::string scResources;
  static const tavrinjson::string scEula;
  static const tavrinjson::string scPolicy;
};

class Document : public Resource {
 public:
  Document(Reader& reader, Logger& logger) : Resource(Resource::Document, reader, logger) {}
  bool load(const tavrinjson::value& value) override;
  void clear() override;
  void print(std::ostream& os, unsigned indent) const override;

  // The document's text, read from `folder` ("" for the top of the archive).
  std::string getContent(const std::string& folder) const;
  tavrinjson::value getContentJson(const std::string& folder) const;

  std::string path;
  int32_t format = 0;
  std::string version;
  std::string hash;
  std::string language;

  static const tavrinjson::string scPath;
  static const tavrinjson::string scFormat;
  static const tavrinjson::string scVersion;
  static const tavrinjson::string scHash;
  static const tavrinjson::string scLanguage;
};

class Collection : public Resource {
 public:
  Collection(Reader& reader, Logger& logger)
      : Resource(Resource::Collection, reader, logger), manifest(reader, logger) {}
  bool load(const tavrinjson::value& value) override;
  void clear() override;
  void print(std::ostream& os, unsigned indent) const override;

  std::string path;
  int32_t format = 0;
  std::string hash;
  Manifest manifest;

  static const tavrinjson::string scPath;
  static const tavrinjson::string scFormat;
  static const tavrinjson::string scHash;

 private:
  friend class Manifest;
  // The manifest that is loading this collection, while it does.
  const Manifest* m_owner = nullptr;
};

// Resource kinds that carry no content: only a null body loads.
class Component : public Resource {
 public:
  Component(Reader& reader, Logger& logger) : Resource(Resource::Component, reader, logger) {}
  bool load(const tavrinjson::value& value) override;
  void clear() override {}
  void print(std::ostream&, unsigned) const override {}
};

class DecisionTree : public Resource {
 public:
  DecisionTree(Reader& reader, Logger& logger) : Resource(Resource::DecisionTree, reader, logger) {}
  bool load(const tavrinjson::value& value) override;
  void clear() override {}
  void print(std::ostream&, unsigned) const override {}
};

class Customization : public Resource {
 public:
  Customization(Reader& reader, Logger& logger) : Resource(Resource::Customization, reader, logger) {}
  bool load(const tavrinjson::value& value) override;
  void clear() override {}
  void print(std::ostream&, unsigned) const override {}
};

}  // namespace Manifest
