// Locale identifiers and the preferred languages.

#include "macos/NSLocale.h"

#include <cctype>

#include "macos/CoreFoundation.h"

namespace {

// Splits a locale identifier into language, script and region by the length and character class of
// its parts, and puts each into its usual letter case. The parsing happens once, in the
// constructor; the factories and copy all go through it with an identifier. An empty string never
// passes this test.
bool AllOf(const std::string& s, int (*pred)(int)) {
  if (s.empty()) return false;
  // The character functions need a value in unsigned char range, hence the loop variable's type.
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}

std::string Cased(std::string s, bool upper_first, bool upper_rest) {
  for (size_t i = 0; i < s.size(); ++i) {
    bool up = i == 0 ? upper_first : upper_rest;
    s[i] = static_cast<char>(up ? toupper(static_cast<unsigned char>(s[i]))
                                : tolower(static_cast<unsigned char>(s[i])));
  }
  return s;
}

}  // namespace

NSLocale::NSLocale(const std::string& identifier) : m_identifier(identifier) {
  // language[-Script][-REGION][...], '-' or '_' between the parts, anything
  // from '@' or '.' on ignored.
  std::string id = identifier.substr(0, identifier.find_first_of("@."));
  std::vector<std::string> parts;
  size_t start = 0;
  // With <= an empty id still yields one empty part, and a trailing separator yields an empty last
  // one.
  while (start <= id.size()) {
    size_t end = id.find_first_of("-_", start);
    if (end == std::string::npos) end = id.size();
    parts.push_back(id.substr(start, end - start));
    start = end + 1;
  }
  size_t i = 0;
  // Without a language of two or three letters nothing else is parsed, and only m_identifier is
  // set.
  if (i < parts.size() && AllOf(parts[i], isalpha) && parts[i].size() >= 2 && parts[i].size() <= 3)
    m_language = Cased(parts[i++], false, false);
  else
    return;
  if (i < parts.size() && parts[i].size() == 4 && AllOf(parts[i], isalpha))
    m_script = Cased(parts[i++], true, false);
  // Two letters or three digits make a region: "zh-hant_tw.UTF-8" gives zh, Hant and TW, and
  // "es-419" gives es and 419.
  if (i < parts.size() && ((parts[i].size() == 2 && AllOf(parts[i], isalpha)) ||
                           (parts[i].size() == 3 && AllOf(parts[i], isdigit))))
    m_region = Cased(parts[i], true, true);
}

std::shared_ptr<NSLocale> NSLocale::localeWithLocaleIdentifier(const std::string& identifier) {
  return std::make_shared<NSLocale>(identifier);
}

std::shared_ptr<NSLocale> NSLocale::currentLocale() {
  std::vector<std::string> languages = preferredLanguages();
  return std::make_shared<NSLocale>(languages.empty() ? std::string("en_US") : languages.front());
}

std::vector<std::string> NSLocale::preferredLanguages() { return macos::PreferredLanguages(); }

std::shared_ptr<NSLocale> NSLocale::copy() const { return std::make_shared<NSLocale>(m_identifier); }
