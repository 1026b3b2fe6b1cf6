// Locales as far as this system uses them: made from an identifier ("de-CH",
// "zh-Hant-TW", "es-419"), split into language, script and region, and the
// user's preferred languages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSLocale : public NSObject {
 public:
  // A locale of the identifier, kept as given.
  static std::shared_ptr<NSLocale> localeWithLocaleIdentifier(const std::string& identifier);
  // The locale of the user: the first preferred language, "en_US" when none is named.
  static std::shared_ptr<NSLocale> currentLocale();
  // The preferred languages of the user, most preferred first (the
  // CoreFoundation list: a host option, else the environment's).
  static std::vector<std::string> preferredLanguages();

  std::shared_ptr<NSLocale> copy() const;

  const std::string& localeIdentifier() const { return m_identifier; }
  // The parts of the identifier; "" for a part it lacks. The language code is
  // lower case, the script code title case ("Hant"), the region upper case.
  const std::string& languageCode() const { return m_language; }
  const std::string& scriptCode() const { return m_script; }
  const std::string& countryCode() const { return m_region; }

  explicit NSLocale(const std::string& identifier);

 private:
  std::string m_identifier;
  std::string m_language;
  std::string m_script;
  std::string m_region;
};
