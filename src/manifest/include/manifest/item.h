// The base of every manifest object: typed readers for the members of a JSON
// object that log what they read, and the resource kinds of a manifest.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "manifest/json_text.h"
#include "manifest/manifest_logger.h"

namespace Manifest {

class Reader;

class Item {
 public:
  Item(Reader& reader, Logger& logger) : mReader(reader), mLogger(logger) {}
  virtual ~Item() = default;

  virtual bool load(const tavrinjson::value& value) = 0;
  virtual void clear() = 0;
  virtual void print(std::ostream& os, unsigned indent) const = 0;

  Reader& reader() const { return mReader; }
  Logger& logger() const { return mLogger; }

  // The member `key` of `parent`; `ok` is false only for a missing mandatory key.
  tavrinjson::value getValue(const tavrinjson::value& parent, const tavrinjson::string& key,
                             bool mandatory, bool& ok) const;

  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, bool& out,
             bool mandatory) const;
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, int& out,
             bool mandatory) const;
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, std::string& out,
             bool mandatory) const;
  // Appends the texts of an array; the list is not emptied first.
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key,
             std::vector<std::string>& out, bool mandatory) const;
  // Loads the nested item from the member, or clears it when the member is absent.
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, Item& out,
             bool mandatory) const;
  // Appends one nested item made from the member's object.
  template <class T>
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key,
             std::vector<std::shared_ptr<T>>& out, bool mandatory) const {
    bool ok = false;
    tavrinjson::value v = getValue(parent, key, mandatory, ok);
    if (!ok) return false;
    if (v.is_undefined()) return true;
    std::shared_ptr<T> element = std::make_shared<T>(mReader, mLogger);
    element->load(v);
    out.push_back(element);
    return true;
  }

 protected:
  // Items whose values are secret read their keys without the debug line.
  void setValuesLogged(bool logged) { mValuesLogged = logged; }

 private:
  Reader& mReader;
  Logger& mLogger;
  bool mValuesLogged = true;
};

class Resource : public Item {
 public:
  enum Type : int32_t {
    Application = 0,
    Component = 1,
    Installer = 2,
    Document = 3,
    Collection = 4,
    DecisionTree = 5,
    Customization = 6,
  };

  Resource(Type type, Reader& reader, Logger& logger) : Item(reader, logger), mType(type) {}

  Type type() const { return mType; }
  static const std::string& type2string(Type type);

  static const std::string scApplication;
  static const std::string scComponent;
  static const std::string scInstaller;
  static const std::string scDocument;
  static const std::string scCollection;
  static const std::string scDecisionTree;
  static const std::string scCustomization;

 private:
  Type mType;
};

}  // namespace Manifest
