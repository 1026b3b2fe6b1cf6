// Read-only views of a string-table document: one table of key to text per
// language. Each view holds one value of the parsed document.
#pragma once

#include <string>
#include <vector>

#include "manifest/json_text.h"
#include "manifest/policy.h"

namespace Manifest {

class StringTable : public Policy {
 public:
  class Table {
   public:
    explicit Table(const tavrinjson::value& v) : m_value(v) {}
    std::vector<std::string> getKeys() const;
    bool hasKey(const std::string& key) const;
    // The key's text when it is a JSON string, else "".
    std::string getStringValue(const std::string& key) const;
    // Same keys in the same order with the same texts.
    bool operator==(const Table& other) const;
    bool operator!=(const Table& other) const { return !(*this == other); }

   private:
    tavrinjson::value m_value;
  };

  explicit StringTable(const tavrinjson::value& document);

  std::vector<std::string> getLanguages() const;
  bool hasLanguage(const std::string& language) const;
  Table getStringTable(const std::string& language) const;
  std::vector<std::string> getKeys(const std::string& language) const;
  std::string getStringValue(const std::string& language, const std::string& key) const;
  // Same languages in the same order with equal tables.
  bool operator==(const StringTable& other) const;
  bool operator!=(const StringTable& other) const { return !(*this == other); }

  static const tavrinjson::string scTable;
  static const tavrinjson::string scValue;
};

// A copy of one language's table with the keys that the summary shows.
class UvoStringTable {
 public:
  explicit UvoStringTable(const StringTable::Table& table) : m_table(table) {}
  bool hasKey(const std::string& key) const { return m_table.hasKey(key); }
  std::string getStringValue(const std::string& key) const { return m_table.getStringValue(key); }
  std::vector<std::string> getKeys() const { return m_table.getKeys(); }

  static const std::string scTitle;
  static const std::string scServerKey;
  static const std::string scServerValue;
  static const std::string scGroupKey;
  static const std::string scGroupValue;
  static const std::string scCompanyKey;
  static const std::string scCompanyValue;
  static const std::string scAgentKey;
  static const std::string scAgentValue;
  static const std::string scAgentConfKey;
  static const std::string scAgentConfValue;
  static const std::string scProductKey;
  static const std::string scProductValue;
  static const std::string scProductConfKey;
  static const std::string scProductConfValue;

 private:
  StringTable::Table m_table;
};

}  // namespace Manifest
