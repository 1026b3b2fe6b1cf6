// Repository::PackageCondition: the facts of the target computer as JSON
// values by condition key, and their logging.
#include "repository/condition.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "c_locale.h"

namespace Repository {

// Turns facts about the target computer into JSON text and keeps them parsed in m_entries, by key.
// A setter passes its value through GetValue, which quotes text with JsonQuote and writes a null
// pointer as the JSON word null; AddObject wraps the result and Add parses and stores it. Adding a
// key again replaces its earlier value. Condition sits on top and brings a language tag into one
// form before the base setter stores it.
std::string JsonQuote(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 2);
  out += '"';
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for less
    // than 0x20 and be escaped as a control character.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void PackageCondition::Log(LogLevel level, const char* format, ...) {
  if (m_logger == nullptr) return;
  va_list args;
  va_start(args, format);
  LogTo(m_logger, level, format, args);
  va_end(args);
}

void PackageCondition::Add(const char* key, const char* json) {
  if (key == nullptr) return;
  if (json == nullptr) json = "";
  Log(LogLevel::Info, "PackageCondition: adding key = %s, value = %s\n", key, json);
  m_entries[key] = tavrinjson::value::from_string<char>(json, 0);
}

bool PackageCondition::Has(const char* key) const {
  return key != nullptr && m_entries.find(key) != m_entries.end();
}

// A null key and an absent key both give a default value; Has tells whether an entry exists.
tavrinjson::value PackageCondition::Get(const char* key) const {
  if (key == nullptr) return tavrinjson::value();
  auto it = m_entries.find(key);
  return it == m_entries.end() ? tavrinjson::value() : it->second;
}

void PackageCondition::Remove(const char* key) {
  if (key == nullptr) return;
  Log(LogLevel::Info, "PackageCondition: removing key = %s\n", key);
  m_entries.erase(key);
}

std::string PackageCondition::GetValue(const char* text) {
  // A null pointer gives the bare word null, while the text "null" comes out in quotes, so the two
  // stay distinct in the JSON.
  return text ? JsonQuote(text, std::strlen(text)) : "null";
}
std::string PackageCondition::GetValue(const unsigned long long* number) {
  return number ? std::to_string(*number) : "null";
}
std::string PackageCondition::GetValue(const double* number) {
  return number ? detail::FixedSix(*number) : "null";
}
std::string PackageCondition::GetValue(const bool* flag) {
  return flag ? (*flag ? "true" : "false") : "null";
}

// The key serves twice, as map key and as the one member of the stored object: SetOsBits("64")
// stores {"OsBits":"64"} under OsBits. valueText is inserted unescaped, so it must already be
// JSON, and key must not be null because strlen reads it.
void PackageCondition::AddObject(const char* key, const std::string& valueText) {
  std::string object = "{" + JsonQuote(key, std::strlen(key)) + ":" + valueText + "}";
  Add(key, object.c_str());
}

void PackageCondition::SetPlatform(const char* v) { AddObject("Platform", GetValue(v)); }
void PackageCondition::SetLanguage(const char* v) { AddObject("Language", GetValue(v)); }
void PackageCondition::SetOsBits(const char* v) { AddObject("OsBits", GetValue(v)); }
void PackageCondition::SetDealId(const char* v) { AddObject("DealId", GetValue(v)); }
void PackageCondition::SetBase(const unsigned long long* v) { AddObject("Base", GetValue(v)); }

// A missing number keeps its place in the array: 7 and a null pointer give
// {"Application":[7,null]}.
void PackageCondition::SetApplication(const unsigned long long* first, const unsigned long long* second) {
  AddObject("Application", "[" + GetValue(first) + "," + GetValue(second) + "]");
}

void PackageCondition::SetOS(const char* type, const char* edition, const unsigned long long* third,
                             const char* fourth) {
  AddObject("OS", "[" + GetValue(type) + "," + GetValue(edition) + "," + GetValue(third) + "," +
                      GetValue(fourth) + "]");
}

// ---------------------------------------------------------------- Condition

const std::string Condition::platformX86 = "x86";
const std::string Condition::platformX64 = "x64";
const std::string Condition::osTypeMac = "mac";
const std::string Condition::osEditionClient = "client";
const std::string Condition::osEditionServer = "server";
const std::string Condition::osBits32 = "32";
const std::string Condition::osBits64 = "64";

namespace {
char ApplyCase(char c, Condition::LangTransform::Case how) {
  // toupper and tolower are defined only for unsigned char values and EOF, so a negative char must
  // not reach them.
  unsigned char u = static_cast<unsigned char>(c);
  switch (how) {
    case Condition::LangTransform::Case::Upper: return static_cast<char>(std::toupper(u));
    case Condition::LangTransform::Case::Lower: return static_cast<char>(std::tolower(u));
    default: return c;
  }
}
}  // namespace

std::string Condition::LangTransform::transform(const std::string& tag, Separator separator, Case head,
                                                Case region) {
  std::string out = tag;
  // The code below writes up to index 4. A shorter tag, such as "en", comes back unchanged.
  if (out.size() < 5) return out;
  for (char& c : out) {
    if (separator == Separator::Underscore && c == '-')
      c = '_';
    else if (separator == Separator::Hyphen && c == '_')
      c = '-';
  }
  // Positions 0 and 1 hold the language and 3 and 4 the region, with the separator at 2.
  out[0] = ApplyCase(out[0], head);
  out[1] = ApplyCase(out[1], head);
  out[3] = ApplyCase(out[3], region);
  out[4] = ApplyCase(out[4], region);
  return out;
}

void Condition::SetLanguage(const char* language) {
  if (language == nullptr) {
    // A std::string cannot be built from a null pointer, so null bypasses the transform and is
    // stored as JSON null.
    PackageCondition::SetLanguage(nullptr);
    return;
  }
  // "EN-us" becomes "en_US" here.
  std::string tag = LangTransform::transform(language, LangTransform::Separator::Underscore,
                                             LangTransform::Case::Lower, LangTransform::Case::Upper);
  // The qualifier is needed: without it this method would call itself.
  PackageCondition::SetLanguage(tag.c_str());
}

}  // namespace Repository
