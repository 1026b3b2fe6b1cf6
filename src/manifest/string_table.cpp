// Manifest::StringTable: the per-language tables of a string-table document,
// their keys and texts.
#include "manifest/string_table.h"

#include "json_util.h"

namespace Manifest {

// Gives access to texts stored by language and then by key. The data has the shape {"en":
// {"value": {"KEY": "text"}}}: StringTable looks up the language and its "value" member, and hands
// the result to a Table, which looks up the keys. The calls that take both a language and a key
// build such a Table each time, so nothing is cached between them.
const tavrinjson::string StringTable::scTable("string_table", 0xFFFFFFFF);
const tavrinjson::string StringTable::scValue("value", 0xFFFFFFFF);

// Apart from the title, the ids come in KEY and VALUE pairs that share a number. The numbers have
// gaps (2 is absent from both groups), so an id cannot be found by counting on.
const std::string UvoStringTable::scTitle = "IDS_UVO_INFO_TITLE";
const std::string UvoStringTable::scServerKey = "IDS_UVO_INFO_KEY_0";
const std::string UvoStringTable::scServerValue = "IDS_UVO_INFO_VALUE_0";
const std::string UvoStringTable::scGroupKey = "IDS_UVO_INFO_KEY_1";
const std::string UvoStringTable::scGroupValue = "IDS_UVO_INFO_VALUE_1";
const std::string UvoStringTable::scCompanyKey = "IDS_UVO_INFO_KEY_3";
const std::string UvoStringTable::scCompanyValue = "IDS_UVO_INFO_VALUE_3";
const std::string UvoStringTable::scAgentKey = "IDS_UVO_BUNDLE_KEY_0";
const std::string UvoStringTable::scAgentValue = "IDS_UVO_BUNDLE_VALUE_0";
const std::string UvoStringTable::scAgentConfKey = "IDS_UVO_BUNDLE_KEY_1";
const std::string UvoStringTable::scAgentConfValue = "IDS_UVO_BUNDLE_VALUE_1";
const std::string UvoStringTable::scProductKey = "IDS_UVO_BUNDLE_KEY_3";
const std::string UvoStringTable::scProductValue = "IDS_UVO_BUNDLE_VALUE_3";
const std::string UvoStringTable::scProductConfKey = "IDS_UVO_BUNDLE_KEY_4";
const std::string UvoStringTable::scProductConfValue = "IDS_UVO_BUNDLE_VALUE_4";

namespace {

std::vector<std::string> memberNames(const tavrinjson::value& object) {
  std::vector<std::string> names;
  // A value that is not an object, such as the table of an unknown language, yields an empty list.
  if (!object.is_object()) return names;
  const int count = static_cast<int>(object.length());
  for (int i = 0; i < count; ++i) names.push_back(detail::keyAt(object, i));
  return names;
}

}  // namespace

// Table

std::vector<std::string> StringTable::Table::getKeys() const { return memberNames(m_value); }

bool StringTable::Table::hasKey(const std::string& key) const {
  // Only undefined means absent; the type of the value found is not looked at.
  return !detail::member(m_value, key).is_undefined();
}

std::string StringTable::Table::getStringValue(const std::string& key) const {
  return detail::text(detail::member(m_value, key).get(""));
}

bool StringTable::Table::operator==(const Table& other) const {
  const std::vector<std::string> keys = getKeys();
  // The lists compare element by element, so the same keys in another order make the tables
  // unequal. Once they match, walking one list covers both tables.
  if (keys != other.getKeys()) return false;
  for (const std::string& key : keys) {
    if (getStringValue(key) != other.getStringValue(key)) return false;
  }
  return true;
}

// StringTable

StringTable::StringTable(const tavrinjson::value& document) : Policy(document, scTable) {}

std::vector<std::string> StringTable::getLanguages() const { return memberNames(m_value); }

bool StringTable::hasLanguage(const std::string& language) const {
  return !detail::member(m_value, language).is_undefined();
}

StringTable::Table StringTable::getStringTable(const std::string& language) const {
  return Table(detail::member(detail::member(m_value, language), scValue));
}

std::vector<std::string> StringTable::getKeys(const std::string& language) const {
  return getStringTable(language).getKeys();
}

std::string StringTable::getStringValue(const std::string& language, const std::string& key) const {
  return getStringTable(language).getStringValue(key);
}

bool StringTable::operator==(const StringTable& other) const {
  const std::vector<std::string> languages = getLanguages();
  if (languages != other.getLanguages()) return false;
  for (const std::string& language : languages) {
    // Only the texts under "value" are compared; other members beside it in a language's object do
    // not affect the result.
    if (getStringTable(language) != other.getStringTable(language)) return false;
  }
  return true;
}

}  // namespace Manifest
