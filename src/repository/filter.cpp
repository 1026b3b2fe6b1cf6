// The package filters: matching a package record's field against a filter
// expression, from an application policy's filter or a package filter.
#include "repository/filter.h"

#include <cstdarg>
#include <cstring>

#include "repository/selector_operators.h"

namespace Repository {

using Item = PackageInfoItem;

namespace {

// The text of a view (empty for a null view).
std::string ViewText(const tavrinjson::string& s) {
  // Building a std::string from a null pointer is undefined, so a view without text is turned into
  // an empty string here.
  const char* p = s.u8str();
  return p ? std::string(p) : std::string();
}

// Returns the address of the member inside the package, not a copy, so it is valid only while that
// package lives. A null result means the item is not a text field, which is how IsMatch knows to
// try NumberField next.
const std::string* TextField(const PackageInfo& p, Item item) {
  switch (item) {
    case Item::Version: return &p.version;
    case Item::Hash: return &p.hash;
    case Item::Path: return &p.path;
    case Item::Eula: return &p.eula;
    case Item::EulaTag: return &p.eulaTag;
    case Item::Changelog: return &p.changelog;
    case Item::DisplayName: return &p.displayName;
    case Item::OSType: return &p.osType;
    case Item::OSNames: return &p.osNames;
    case Item::Language: return &p.language;
    case Item::Description: return &p.description;
    case Item::SoftwareFamily: return &p.softwareFamily;
    default: return nullptr;
  }
}

// The candidate a numeric field gives; false for items that are no number.
bool NumberField(const PackageInfo& p, Item item, Number* out) {
  switch (item) {
    case Item::Severity:
      // The candidate is stored as an unsigned 64-bit number because Number::Compare between two
      // Numbers first compares their type tags. Going through long long sign-extends, so a value
      // of -1 becomes 18446744073709551615, the same image Number::toUint64 gives for an int of
      // -1.
      out->Set(static_cast<unsigned long long>(static_cast<long long>(p.severity)));
      return true;
    case Item::Level: out->Set(static_cast<unsigned long long>(static_cast<long long>(p.level))); return true;
    case Item::Legacy: out->Set(p.legacy); return true;
    case Item::Date: out->Set(static_cast<unsigned long long>(p.date)); return true;
    case Item::Size: out->Set(static_cast<unsigned long long>(p.size)); return true;
    case Item::VersionID: out->Set(static_cast<unsigned long long>(p.versionId)); return true;
    case Item::ProductFamily: out->Set(static_cast<unsigned long long>(p.productFamily)); return true;
    case Item::Interface:
      // Unlike severity and level, this value passes through uint32_t and is zero-extended: a bit
      // pattern of all ones becomes 4294967295, not the 64-bit maximum.
      out->Set(static_cast<unsigned long long>(static_cast<uint32_t>(p.interface)));
      return true;
    default: return false;
  }
}

// Declared apart from the definition because GCC does not accept the attribute after the
// declarator of a definition. The numbers say that argument 2 is the format and the checked
// arguments start at 3.
void Warn(ILoggable* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Warn(ILoggable* logger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogTo(logger, LogLevel::Warning, format, args);
  va_end(args);
}

}  // namespace

// ---------------------------------------------------------------- FilterBase

FilterBase::FilterBase(std::unique_ptr<ExpressionBase> expression, PackageInfoItem item)
    : ExpressionManager(std::move(expression)), m_item(item) {}
// This and the next five constructors differ in two ways: the operator comes as text or as a ready
// ExpressionOperator, and the reference is text, a Version or a Number. The item only selects the
// field that IsMatch reads later, so the caller has to pair it with a suitable reference.
FilterBase::FilterBase(PackageInfoItem item, const std::string& op, const std::string& reference, bool cs)
    : ExpressionManager(op, reference, cs), m_item(item) {}
FilterBase::FilterBase(PackageInfoItem item, const ExpressionOperator& op, const std::string& reference,
                       bool cs)
    : ExpressionManager(op, reference, cs), m_item(item) {}
FilterBase::FilterBase(PackageInfoItem item, const std::string& op, const Version& reference,
                       unsigned long fields)
    : ExpressionManager(op, reference, fields), m_item(item) {}
FilterBase::FilterBase(PackageInfoItem item, const ExpressionOperator& op, const Version& reference,
                       unsigned long fields)
    : ExpressionManager(op, reference, fields), m_item(item) {}
FilterBase::FilterBase(PackageInfoItem item, const std::string& op, const Number& reference)
    : ExpressionManager(op, reference), m_item(item) {}
FilterBase::FilterBase(PackageInfoItem item, const ExpressionOperator& op, const Number& reference)
    : ExpressionManager(op, reference), m_item(item) {}

// The item decides the kind of candidate: text fields are tried first, then numeric ones, and the
// matching Eval overload does the comparison. Item::None is in neither group, so such a filter
// matches no package and its expression is not consulted.
bool FilterBase::IsMatch(const PackageInfo& package) const {
  if (const std::string* text = TextField(package, m_item)) return Eval(*text);
  Number candidate;
  if (NumberField(package, m_item, &candidate)) return Eval(candidate);
  return false;
}

// Returns copies of the matching packages in their input order, and an empty vector if none
// matches.
std::vector<PackageInfo> FilterBase::Filter(const std::vector<PackageInfo>& packages) const {
  std::vector<PackageInfo> out;
  for (const PackageInfo& p : packages) {
    if (IsMatch(p)) out.push_back(p);
  }
  return out;
}

// The first match in list order wins. The pointer refers to an element of the caller's vector, so
// it dangles once that vector is destroyed or reallocated.
const PackageInfo* FilterBase::Select(const std::vector<PackageInfo>& packages) const {
  for (const PackageInfo& p : packages) {
    if (IsMatch(p)) return &p;
  }
  return nullptr;
}

// Works in the opposite direction to IsMatch: the field chosen by m_item is read from the package
// and handed to the expression through the setter for its kind. Without an expression there is
// nothing to update.
void FilterBase::Set(const PackageInfo& p) {
  const ExpressionBase* e = GetExpression();
  if (e == nullptr) return;
  switch (m_item) {
    case Item::Version:
      // A version filter may hold either a version expression or a plain string one, so the setter
      // follows the type of the expression and not the item alone.
      if (e->GetType() == ExpressionBase::Type::Version)
        SetVersion(Version(p.version));
      else
        SetString(p.version);
      return;
    case Item::Severity: SetNumber(Number(p.severity)); return;
    case Item::Level: SetNumber(Number(p.level)); return;
    case Item::Legacy: SetNumber(Number(p.legacy)); return;
    case Item::Date: SetNumber(Number(static_cast<unsigned long long>(p.date))); return;
    case Item::Size: SetNumber(Number(static_cast<unsigned long long>(p.size))); return;
    case Item::VersionID: SetNumber(Number(static_cast<unsigned long long>(p.versionId))); return;
    case Item::ProductFamily: SetNumber(Number(static_cast<unsigned long long>(p.productFamily))); return;
    case Item::Interface: SetNumber(Number(p.interface)); return;
    // The remaining text items share TextField's mapping; for Item::None it returns null and the
    // expression stays as it is.
    default:
      if (const std::string* text = TextField(p, m_item)) SetString(*text);
      return;
  }
}

void FilterBase::WarnIfPatternRefused(const std::string& key, ILoggable* logger) const {
  const ExpressionBase* e = GetExpression();
  // The type test must come before the cast below, since only a string expression has a pattern
  // error to ask for. The null test on the expression has to precede GetType for the same reason.
  if (logger == nullptr || e == nullptr || e->GetType() != ExpressionBase::Type::String) return;
  const std::string why = static_cast<const ExpressionString*>(e)->GetPatternError();
  if (why.empty()) return;
  Warn(logger, "Filter %s: the regular expression does not compile (%s), the filter is not valid\n",
       key.c_str(), why.c_str());
}

// ---------------------------------------------------------------- FilterApp

const std::string FilterApp::scDisplayName = "display_name";
const std::string FilterApp::scVersion = "version";
const std::string FilterApp::scVersionId = "version_id";
const std::string FilterApp::scLanguage = "language";
const std::string FilterApp::scSize = "size";
const std::string FilterApp::scPath = "path";
const std::string FilterApp::scFormat = "format";

// Both helpers run while the base class is still being constructed, so they may use only the
// filter passed in. Each reads the key on its own, which means their key lists have to be kept in
// step.
FilterApp::FilterApp(const Manifest::AppPolicy::Update::Filter& filter, ILoggable* logger)
    : FilterBase(getExpression(filter), getInfoItem(filter)) {
  if (logger != nullptr) WarnIfPatternRefused(ViewText(filter.getKey()), logger);
}

PackageInfoItem FilterApp::getInfoItem(const Manifest::AppPolicy::Update::Filter& filter) {
  std::string key = ViewText(filter.getKey());
  if (key == scDisplayName) return Item::DisplayName;
  if (key == scVersion) return Item::Version;
  if (key == scVersionId) return Item::VersionID;
  if (key == scLanguage) return Item::Language;
  if (key == scSize) return Item::Size;
  if (key == scPath) return Item::Path;
  return Item::None;  // "format" and unknown keys
}

std::unique_ptr<ExpressionBase> FilterApp::getExpression(const Manifest::AppPolicy::Update::Filter& filter) {
  std::string key = ViewText(filter.getKey());
  std::string op = ViewText(filter.getOperator());
  std::string value = ViewText(filter.getValue());
  // These keys must be the ones getInfoItem maps to numeric items, because IsMatch will pass a
  // Number to the expression built here.
  if (key == scVersionId || key == scSize) {
    // The option does not change the parsing: hexadecimal needs "0x".
    return std::unique_ptr<ExpressionBase>(new ExpressionNumber(op, Number(value)));
  }
  if (key == scDisplayName || key == scVersion || key == scLanguage || key == scPath || key == scFormat) {
    // A missing option or an option of 0 means case-sensitive, any other option means
    // case-insensitive. FilterPackage has the opposite default.
    bool caseSensitive = !filter.isOption() || filter.getOption() == 0;
    return std::unique_ptr<ExpressionBase>(new ExpressionString(op, value, caseSensitive));
  }
  // An unknown key gives no expression, and getInfoItem gives Item::None for it, so IsMatch
  // returns false.
  return nullptr;
}

// ---------------------------------------------------------------- FilterPackage

namespace {

struct KeyItem {
  const char* key;
  Item item;
};

// Lookup table for PackageKeyItem. A new item needs a row here and also a case in TextField or
// NumberField, otherwise the filter is built but matches nothing.
const KeyItem kPackageKeys[] = {
    {"version", Item::Version},
    {"hash", Item::Hash},
    {"path", Item::Path},
    {"eula", Item::Eula},
    {"eula_tag", Item::EulaTag},
    {"changelog", Item::Changelog},
    {"display_name", Item::DisplayName},
    {"os_type", Item::OSType},
    {"os_names", Item::OSNames},
    {"language", Item::Language},
    {"description", Item::Description},
    {"software_family", Item::SoftwareFamily},
    {"severity", Item::Severity},
    {"level", Item::Level},
    {"legacy", Item::Legacy},
    {"date", Item::Date},
    {"size", Item::Size},
    {"version_id", Item::VersionID},
    {"product_family", Item::ProductFamily},
    {"interface", Item::Interface},
};

bool HasFilterMembers(const tavrinjson::value& f) {
  return !f["key"].is_undefined() && !f["operator"].is_undefined() && !f["value"].is_undefined();
}

// Both getInfoItem and getExpression go through this lookup, so the item and the expression cannot
// disagree about the key. A filter that lacks one of its three members is treated like one with an
// unknown key. The key comparison is exact, including case.
Item PackageKeyItem(const tavrinjson::value& f) {
  if (!HasFilterMembers(f)) return Item::None;
  std::string key = JsonText(f["key"], "");
  for (const KeyItem& k : kPackageKeys) {
    if (key == k.key) return k.item;
  }
  return Item::None;
}

}  // namespace

FilterPackage::FilterPackage(const tavrinjson::value& filter, ILoggable* logger)
    : FilterBase(getExpression(filter), getInfoItem(filter)) {
  if (logger != nullptr) WarnIfPatternRefused(JsonText(filter["key"], ""), logger);
}

PackageInfoItem FilterPackage::getInfoItem(const tavrinjson::value& filter) { return PackageKeyItem(filter); }

std::unique_ptr<ExpressionBase> FilterPackage::getExpression(const tavrinjson::value& filter) {
  Item item = PackageKeyItem(filter);
  // No item means no expression, so an incomplete or unknown filter ends up with neither.
  if (item == Item::None) return nullptr;
  std::string op = JsonText(filter["operator"], "");
  std::string value = JsonText(filter["value"], "");
  // Relies on the order of the enumeration: numeric items have to be declared from Severity
  // onwards and text items before it. A text item placed after Severity would get a number
  // expression although IsMatch hands it text.
  if (static_cast<int>(item) >= static_cast<int>(Item::Severity)) {
    return std::unique_ptr<ExpressionBase>(new ExpressionNumber(op, Number(value)));
  }
  // Without this member the comparison ignores case, since false is the fallback.
  bool caseSensitive = filter["case_sensitive"].get(false);
  return std::unique_ptr<ExpressionBase>(new ExpressionString(op, value, caseSensitive));
}

}  // namespace Repository
