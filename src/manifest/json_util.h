// Small helpers over the JSON values, private to the manifest library.
#pragma once

#include <string>

#include "manifest/json_text.h"

namespace Manifest {
namespace detail {

// The UTF-8 text of a string view, up to its first zero unit.
inline std::string text(const tavrinjson::string& s) {
  tavrinjson::string copy(s);
  const char* p = copy.u8str();
  return p ? std::string(p) : std::string();
}

// The member `key` of an object; undefined for anything else.
inline tavrinjson::value member(const tavrinjson::value& object, const std::string& key) {
  return object[tavrinjson::value(key.c_str())];
}

inline tavrinjson::value member(const tavrinjson::value& object, const tavrinjson::string& key) {
  return member(object, text(key));
}

// The member's text in UTF-8 ("" when it is no string).
inline std::string memberText(const tavrinjson::value& object, const tavrinjson::string& key) {
  return text(member(object, key).get(""));
}

// The key of the i-th member in document order, in UTF-8.
inline std::string keyAt(const tavrinjson::value& object, int index) {
  return text(object.key(index).get(""));
}

}  // namespace detail
}  // namespace Manifest
