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
  Item(Reader& reader, Logger& logger) : m_reader(reader), m_logger(logger) {}
  virtual ~Item() = default;

  virtual bool load(const tavrinjson::value& value) = 0;
  virtual void clear() = 0;
  virtual void print(std::ostream& os, unsigned indent) const = 0;

  Reader& reader() const { return m_reader; }
  Logger& logger() const { return m_logger; }

  // The member `key` of `parent`; `ok` is false only for a missing mandatory key.
  tavrinjson::value getValue(const tavrinjson::value& parent, const tavrinjson::string& key, bool mandatory,
                             bool& ok) const;

  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, bool& out, bool mandatory) const;
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, int& out, bool mandatory) const;
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, std::string& out,
             bool mandatory) const;
  // Appends the texts of an array; the list is not emptied first.
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, std::vector<std::string>& out,
             bool mandatory) const;
  // Loads the nested item from the member, or clears it when the member is absent.
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key, Item& out, bool mandatory) const;
  // Appends one nested item made from the member's object.
  template <class T>
  bool parse(const tavrinjson::value& parent, const tavrinjson::string& key,
             std::vector<std::shared_ptr<T>>& out, bool mandatory) const {
    bool ok = false;
    tavrinjson::value v = getValue(parent, key, mandatory, ok);
    if (!ok) return false;
    if (v.is_undefined()) return true;
    std::shared_ptr<T> element = std::make_shared<T>(m_reader, m_logger);
    element->load(v);
    out.push_back(element);
    return true;
  }

 protected:
  // Items whose values are secret read their keys without the debug line.
  void setValuesLogged(bool logged) { m_valuesLogged = logged; }

 private:
  Reader& m_reader;
  Logger& m_logger;
  bool m_valuesLogged = true;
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

  Resource(Type type, Reader& reader, Logger& logger) : Item(reader, logger), m_type(type) {}

  Type type() const { return m_type; }
  static const std::string& type2string(Type type);

  static const std::string scApplication;
  static const std::string scComponent;
  static const std::string scInstaller;
  static const std::string scDocument;
  static const std::string scCollection;
  static const std::string scDecisionTree;
  static const std::string scCustomization;

 private:
  Type m_type;
};

}  // namespace Manifest
