// TRLocale: one locale and the language name that the string tables and the
// repository use for it.
#pragma once

#include <memory>
#include <string>

#include "macos/NSLocale.h"

class TRLocale : public NSObject {
 public:
  // -init: the current locale of the system.
  TRLocale();
  // -initWithLanguageString:: the locale of the identifier.
  explicit TRLocale(const std::string& identifier);
  // -initWithLocale:: a copy of locale (the current one for null).
  explicit TRLocale(const NSLocale* locale);

  const std::shared_ptr<NSLocale>& locale() const { return m_locale; }
  std::string localeIdentifier() const;
  std::string languageCode() const;
  std::string scriptCode() const;
  // The lower-case RFC tag of the locale table ("de-de", "zh-tw"), "en-us"
  // when the table lacks the language or the locale names none.
  std::string rfcLanguageName() const;

  // Keys "locale", "localeIdentifier", "languageCode", "scriptCode",
  // "rfcLanguageName"; the derived ones depend on "locale".
  macos::Value valueForKey(const std::string& key) override;
  std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override;

 private:
  std::shared_ptr<NSLocale> m_locale;
};
