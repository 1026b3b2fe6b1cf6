// Manifest::Item: the logging readers of JSON members, and the names of the
// resource kinds.
#include "manifest/item.h"

#include "json_util.h"

namespace Manifest {

// Copies JSON members into typed fields for the manifest's resources. Each parse overload fetches
// the member through getValue, which logs it and sets ok to false only when a mandatory key is
// missing, and then converts it with a default for absent values. The result therefore tells
// whether the key was acceptable, not whether its value had the expected type.
const std::string Resource::scApplication = "Application";
const std::string Resource::scComponent = "Component";
const std::string Resource::scInstaller = "Installer";
const std::string Resource::scDocument = "Document";
const std::string Resource::scCollection = "Collection";
const std::string Resource::scDecisionTree = "DecisionTree";
const std::string Resource::scCustomization = "Customization";

const std::string& Resource::type2string(Type type) {
  // The order must follow the enumerators of Type, since the type's number is the index: 0 gives
  // scApplication and 6 scCustomization.
  static const std::string* const names[] = {&scApplication, &scComponent,    &scInstaller,    &scDocument,
                                             &scCollection,  &scDecisionTree, &scCustomization};
  static const std::string unknown;
  // A negative value becomes a large unsigned one, so the single comparison below rejects both
  // ends of the range.
  const unsigned index = static_cast<unsigned>(type);
  return index < sizeof names / sizeof names[0] ? *names[index] : unknown;
}

tavrinjson::value Item::getValue(const tavrinjson::value& parent, const tavrinjson::string& key,
                                 bool mandatory, bool& ok) const {
  tavrinjson::value v = detail::member(parent, key);
  if (!v.is_undefined()) {
    if (m_valuesLogged) m_logger.debug(key, v);
    ok = true;
  } else if (mandatory) {
    m_logger.error("no mandatory key = %s", detail::text(key).c_str());
    ok = false;
  } else {
    // An absent optional key is a success; the caller sees the undefined value and applies its
    // default.
    ok = true;
  }
  return v;
}

bool Item::parse(const tavrinjson::value& parent, const tavrinjson::string& key, bool& out,
                 bool mandatory) const {
  bool ok = false;
  // The field is overwritten even when the key is absent, so an earlier value does not survive.
  out = getValue(parent, key, mandatory, ok).get(false);
  return ok;
}

bool Item::parse(const tavrinjson::value& parent, const tavrinjson::string& key, int& out,
                 bool mandatory) const {
  bool ok = false;
  out = getValue(parent, key, mandatory, ok).get(0);
  return ok;
}

bool Item::parse(const tavrinjson::value& parent, const tavrinjson::string& key, std::string& out,
                 bool mandatory) const {
  bool ok = false;
  out = detail::text(getValue(parent, key, mandatory, ok).get(""));
  return ok;
}

bool Item::parse(const tavrinjson::value& parent, const tavrinjson::string& key,
                 std::vector<std::string>& out, bool mandatory) const {
  bool ok = false;
  tavrinjson::value v = getValue(parent, key, mandatory, ok);
  if (!ok) return false;
  // A member that is present but no array leaves the list as it was and still counts as parsed.
  if (!v.is_array()) return true;
  const int count = static_cast<int>(v.length());
  for (int i = 0; i < count; ++i) {
    // Texts are appended to whatever the list already holds; an element that is no string adds ""
    // and so keeps the positions.
    out.push_back(detail::text(v[i].get("")));
    if (m_valuesLogged) {
      const std::string k = detail::text(key);
      m_logger.debug("'%s': '%s'", k.c_str(), out.back().c_str());
    }
  }
  return true;
}

bool Item::parse(const tavrinjson::value& parent, const tavrinjson::string& key, Item& out,
                 bool mandatory) const {
  bool ok = false;
  tavrinjson::value v = getValue(parent, key, mandatory, ok);
  if (!ok) return false;
  if (v.is_undefined()) {
    // Clearing drops what an earlier load left in the item when the optional member is absent.
    out.clear();
  } else {
    out.load(v);
  }
  return ok;
}

std::ostream& operator<<(std::ostream& os, const tavrinjson::string& s) { return os << detail::text(s); }

std::string toStdString(const tavrinjson::string& s) { return detail::text(s); }

}  // namespace Manifest
