// The locale of the plug-in and its language name.

#include "plugin/core/tr_locale.h"

#include "platform/l10n/qir_locale.h"

// Wraps one locale, the current one or a given one, and derives from it the language name that the
// locale table knows. All codes are read from the wrapped object at each call.
TRLocale::TRLocale() : m_locale(NSLocale::currentLocale()) {}

TRLocale::TRLocale(const std::string& identifier)
    : m_locale(NSLocale::localeWithLocaleIdentifier(identifier)) {}

TRLocale::TRLocale(const NSLocale* locale) : m_locale(locale ? locale->copy() : NSLocale::currentLocale()) {}

std::string TRLocale::localeIdentifier() const { return m_locale->localeIdentifier(); }

std::string TRLocale::languageCode() const { return m_locale->languageCode(); }

std::string TRLocale::scriptCode() const { return m_locale->scriptCode(); }

// Chinese and Latin-script Serbian are told apart by script, three regional variants by the whole
// identifier. "pt-BR" becomes "pt_BR", while "pt-PT" is looked up by its language code. An empty
// code or one without a record gives "en-us".
std::string TRLocale::rfcLanguageName() const {
  std::string name = languageCode();
  const std::string script = scriptCode();
  const std::string id = localeIdentifier();
  if (name == "zh") {
    if (script == "Hans")
      name = "zh_CN";
    else if (script == "Hant")
      name = "zh_TW";
  } else if (name == "sr" && script == "Latn") {
    name = "sr@latin";
  } else if (id == "es-419") {
    name = "es_419";
  } else if (id == "fr-CA") {
    name = "fr_CA";
  } else if (id == "pt-BR") {
    name = "pt_BR";
  }
  if (name.empty()) return "en-us";
  const qir_locale_t* record = qir_locale_by_lang(name.c_str());
  return record ? get_rfc_name(record) : "en-us";
}

macos::Value TRLocale::valueForKey(const std::string& key) {
  if (key == "locale") return static_cast<NSObject*>(m_locale.get());
  if (key == "localeIdentifier") return localeIdentifier();
  if (key == "languageCode") return languageCode();
  if (key == "scriptCode") return scriptCode();
  if (key == "rfcLanguageName") return rfcLanguageName();
  return macos::Value();
}

std::vector<std::string> TRLocale::keyPathsForValuesAffectingValueForKey(const std::string& key) const {
  // These values are computed from the locale, so an observer of one must be told when "locale"
  // changes.
  if (key == "localeIdentifier" || key == "languageCode" || key == "scriptCode" || key == "rfcLanguageName")
    return {"locale"};
  return {};
}
