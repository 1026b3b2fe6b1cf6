// The facts about the target computer that the package selector matches a
// product's metadata against: a map from condition key to a JSON value.
#pragma once

#include <map>
#include <string>

#include "platform/json/json.h"
#include "repository/repository_logger.h"

namespace Repository {

// Under key K the map holds a one-member object {"K": fact}.
class PackageCondition {
 public:
  explicit PackageCondition(ILoggable* logger = nullptr) : m_logger(logger) {}

  // Parses `json` at once and stores it under `key`, replacing an earlier
  // value; text that is no JSON stores an undefined value.
  void Add(const char* key, const char* json);
  bool Has(const char* key) const;
  // A copy of the stored value, undefined when the key has no entry.
  tavrinjson::value Get(const char* key) const;
  void Remove(const char* key);
  void Clear() { m_entries.clear(); }

  void SetPlatform(const char* platform);
  void SetLanguage(const char* language);
  void SetOsBits(const char* bits);
  void SetDealId(const char* dealId);
  void SetBase(const unsigned long long* base);
  void SetApplication(const unsigned long long* first, const unsigned long long* second);
  void SetOS(const char* type, const char* edition, const unsigned long long* third, const char* fourth);

  // JSON text of one value; null pointers give null.
  static std::string GetValue(const char* text);
  static std::string GetValue(const unsigned long long* number);
  static std::string GetValue(const double* number);
  static std::string GetValue(const bool* flag);

  const std::map<std::string, tavrinjson::value>& Entries() const { return m_entries; }
  ILoggable* GetLogger() const { return m_logger; }

 private:
  void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // {"key":valueText}
  void AddObject(const char* key, const std::string& valueText);

  std::map<std::string, tavrinjson::value> m_entries;
  ILoggable* m_logger;
};

class Condition : public PackageCondition {
 public:
  explicit Condition(ILoggable* logger = nullptr) : PackageCondition(logger) {}

  static const std::string platformX86;
  static const std::string platformX64;
  static const std::string osTypeMac;
  static const std::string osEditionClient;
  static const std::string osEditionServer;
  static const std::string osBits32;
  static const std::string osBits64;

  class LangTransform {
   public:
    enum class Separator : int { Hyphen = 1, Underscore = 2 };
    enum class Case : int { Upper = 1, Lower = 2 };
    // Tags of fewer than 5 characters come back unchanged; otherwise the
    // separators are replaced in the whole tag and the characters at indexes
    // 0-1 and 3-4 change case.
    static std::string transform(const std::string& tag, Separator separator, Case head, Case region);
  };

  // Normalised to the form "en_US" before it is stored.
  void SetLanguage(const char* language);
  void SetLanguage(const std::string& language) { SetLanguage(language.c_str()); }
};

// Writes text as a JSON string: quotation marks around it, quotation mark,
// reverse solidus and control characters escaped, all other bytes copied.
std::string JsonQuote(const char* text, size_t length);

}  // namespace Repository
