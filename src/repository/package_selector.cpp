// Repository::PackageSelector: the metadata document's fields, the walk of
// its switch tree under a package condition and the package records it
// gives.
#include "repository/package_selector.h"

#include <cstring>

#include "c_locale.h"
#include "platform/json/json_writer.h"
#include "repository/selector_operators.h"

namespace Repository {

using tavrinjson::value;

// Parses a metadata document once and answers selections from it without changing it. A selection
// fills gaps in its own copy of the condition from the document's defaults, then descends the
// switch tree, testing one fact per node and collecting reference and severity pairs in a set.
// Once the walk has succeeded, the pairs are resolved against the document's top-level info array
// and become records.
PackageSelector::PackageSelector(const char* metadata, ILoggable* logger) : m_logger(logger) {
  Init(metadata);
}

PackageSelector::PackageSelector(const std::string& metadata, ILoggable* logger) : m_logger(logger) {
  Init(metadata.c_str());
}

// Null or empty text is not parsed and leaves m_document as it was constructed; the three log
// lines are written either way. Log reads m_logger, so the constructors set it before calling
// this.
void PackageSelector::Init(const char* metadata) {
  if (metadata != nullptr && metadata[0] != '\0') m_document = value::from_string<char>(metadata, 0);
  Log(LogLevel::Info, "Repository IP address: %s\n", GetRepositoryIpAddress().c_str());
  Log(LogLevel::Info, "Repository version: %s\n", GetRepositoryVersion().c_str());
  Log(LogLevel::Info, "Content version: %llu\n", GetContentVersion());
}

void PackageSelector::Log(LogLevel level, const char* format, ...) const {
  if (m_logger == nullptr) return;
  va_list args;
  va_start(args, format);
  LogTo(m_logger, level, format, args);
  va_end(args);
}

std::string PackageSelector::GetRepositoryIpAddress() const {
  return JsonText(m_document["configuration"]["ipaddress"], "");
}

std::string PackageSelector::GetRepositoryVersion() const {
  return JsonText(m_document["configuration"]["version"], "");
}

unsigned long long PackageSelector::GetContentVersion() const {
  return static_cast<unsigned long long>(m_document["configuration"]["content"].get(0LL));
}

// The defaults have to be in the condition before the walk starts, because CheckAlternative reads
// its facts from there.
std::vector<PackageInfo> PackageSelector::GetPackages(PackageCondition condition) const {
  AddDefaults(condition);
  ResultSet set;
  if (!ParseSwitchNode(m_document["switch"], condition, set, 0)) {
    Log(LogLevel::Warning, "Switch node: nesting deeper than %u levels, no package selected\n",
        kMaxSwitchDepth);
    // Pairs gathered before the limit was hit are dropped with the set, so the caller gets nothing
    // rather than a partial choice.
    return std::vector<PackageInfo>();
  }
  return FillPackageInfoVector(set);
}

void PackageSelector::AddDefaults(PackageCondition& condition) const {
  value defaults = m_document["configuration"]["defaults"];
  if (!defaults.is_object()) return;
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    const value& v = *it;
    if (v.is_undefined()) continue;
    tavrinjson::string keyView = it.key();
    const char* k = keyView.u8str();
    if (k == nullptr) continue;
    // For wide text the key is read up to its terminating NUL, since length() need not be the
    // number of UTF-8 bytes there.
    std::string key = defaults.wide() ? std::string(k) : std::string(k, keyView.length());
    std::string text;
    if (!v.is_object()) {
      std::string valueText;
      if (v.is_string()) {
        std::string s = JsonText(v, "");
        valueText = JsonQuote(s.data(), s.size());
      } else if (v.is_int64()) {
        valueText = std::to_string(v.get(0LL));
      } else if (v.is_float()) {
        valueText = detail::FixedSix(v.get(0.0));
      } else if (v.is_bool()) {
        valueText = v.get(false) ? "true" : "false";
      } else if (v.is_null()) {
        valueText = "null";
      } else if (v.is_array()) {
        valueText = GetArrayAsString(v);
      }
      // The key is repeated inside the text because CheckAlternative looks a fact up as
      // Get(key)[key]. A default Language of en becomes {"Language":"en"}.
      text = "{" + JsonQuote(key.data(), key.size()) + ":" + valueText + "}";
    }
    // An object default builds no text: the key is added with an undefined
    // value, so its fact reads as missing.
    if (condition.Has(key.c_str())) continue;
    // Reached only for keys the condition lacks, so a fact set by the caller wins over the
    // document's default.
    condition.Add(key.c_str(), text.c_str());
    Log(LogLevel::Info, "Adding default value to package condition, key = %s, value = %s\n", key.c_str(),
        text.c_str());
  }
}

// AddDefaults uses this for array defaults, so one that cannot be written enters the condition as
// an empty array.
std::string PackageSelector::GetArrayAsString(const value& v) const {
  tavrinjson::writer<char> w;
  w.pretty = true;
  if (!tavrinjson::JsonValue2Writer(v, w, static_cast<const char*>(nullptr)) || w.failed) return "[]";
  std::string text = w.str().result;
  return w.failed ? "[]" : text;  // closing the text can run out of memory too
}

// Recursive walk that takes every alternative whose condition holds, not just the first, and turns
// to the otherwise node only when none held. A false result means the depth limit was passed and
// is handed straight up through all levels.
bool PackageSelector::ParseSwitchNode(const value& node, const PackageCondition& condition, ResultSet& set,
                                      unsigned depth) const {
  if (node.is_null() || node.is_undefined()) {
    Log(LogLevel::Info, "Switch node: leaf node reached\n");
    return true;
  }
  // Tested after the leaf check, so a missing node at depth 64 still ends the walk normally. Real
  // nodes may occupy depths 0 to 63; one at depth 64 fails the selection.
  if (depth >= kMaxSwitchDepth) return false;
  std::string key = JsonText(node["conditionID"], "");
  value alternatives = node["alternatives"];
  Log(LogLevel::Info, "Switch node: conditionID = %s\n", key.c_str());
  bool taken = false;
  // Alternatives that are no array count as none, which leads to the otherwise node.
  uint32_t n = alternatives.is_array() ? alternatives.length() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    value alternative = alternatives[static_cast<int>(i)];
    if (!CheckAlternative(key, alternative, condition)) continue;
    // Set even if the alternative's own subtree then selects nothing; the otherwise node of this
    // level is skipped all the same.
    taken = true;
    ParseInfoNode(alternative["info"], set);
    if (!ParseSwitchNode(alternative["switch"], condition, set, depth + 1)) return false;
  }
  if (!taken) {
    Log(LogLevel::Warning, "Switch node: parsing otherwise node for conditionID = %s\n", key.c_str());
    value otherwise = node["otherwise"];
    // The otherwise node goes through the same test as an alternative. Without a condition of its
    // own it holds, because an undefined condition is satisfied by every fact.
    if (CheckAlternative(key, otherwise, condition)) {
      ParseInfoNode(otherwise["info"], set);
      if (!ParseSwitchNode(otherwise["switch"], condition, set, depth + 1)) return false;
    }
  }
  return true;
}

bool PackageSelector::CheckAlternative(const std::string& key, const value& alternative,
                                       const PackageCondition& condition) const {
  value fact = condition.Get(key.c_str())[key.c_str()];
  ConditionWalk walk;
  bool result = EvaluateCondition(fact, alternative["condition"], walk);
  if (walk.tooDeep) {
    // Only this alternative is refused and the walk goes on, unlike the switch depth limit, which
    // empties the whole selection.
    result = false;
    Log(LogLevel::Warning,
        "Alternative node: condition for conditionID = %s nests array tests deeper than %u levels, "
        "the test is false\n",
        key.c_str(), kMaxConditionDepth);
  }
  Log(LogLevel::Info, "Alternative node: condition for conditionID = %s evaluated as %d\n", key.c_str(),
      result ? 1 : 0);
  return result;
}

void PackageSelector::ParseInfoNode(const value& info, ResultSet& set) const {
  int32_t severity = info["severity"].get(0);
  value refs = info["reference"];
  if (!refs.is_array()) return;
  uint32_t n = refs.length();
  for (uint32_t i = 0; i < n; ++i) {
    int32_t reference = refs[static_cast<int>(i)].get(0);
    // The set drops repeats of the same pair and fixes the output order. Adding (7,2), (3,5),
    // (7,1) and (7,2) again leaves (3,5), (7,1), (7,2), so record 7 is returned once for each
    // severity.
    set.insert(std::make_pair(reference, severity));
    Log(LogLevel::Info, "Info node: adding result, reference = %d, severity = %d\n", reference, severity);
  }
}

// The set's size is only an upper bound for the result, as AddPackageInfo skips references that
// match no record.
std::vector<PackageInfo> PackageSelector::FillPackageInfoVector(const ResultSet& set) const {
  std::vector<PackageInfo> out;
  out.reserve(set.size());
  for (const auto& pair : set) AddPackageInfo(out, pair.first, pair.second);
  return out;
}

void PackageSelector::AddPackageInfo(std::vector<PackageInfo>& out, int32_t reference,
                                     int32_t severity) const {
  value infos = m_document["info"];
  // The sign is tested before the cast to unsigned. With three records, references 0 to 2 are
  // accepted, while -1 and 3 are skipped without a log line.
  if (!infos.is_array() || reference < 0 || static_cast<uint32_t>(reference) >= infos.length()) return;
  value rec = infos[reference];
  PackageInfo p;
  p.severity = severity;
  auto u64 = [&](const char* k) { return static_cast<uint64_t>(rec[k].get(0LL)); };
  // A text field that is missing or no string becomes empty; the record is still added.
  auto text = [&](const char* k) { return JsonText(rec[k], ""); };
  p.date = u64("Date");
  p.size = u64("Size");
  p.level = rec["Level"].get(0);
  p.legacy = rec["Legacy"].get(false);
  p.versionId = u64("VersionID");
  p.productFamily = u64("ProductFamily");
  p.hash = text("Hash");
  p.path = text("Path");
  p.eula = text("Eula");
  p.eulaTag = text("EulaTag");
  p.version = text("Version");
  p.changelog = text("Changelog");
  p.displayName = text("DisplayName");
  p.osType = text("OSType");
  p.osNames = text("OSNames");
  p.language = text("Language");
  p.description = text("Description");
  p.softwareFamily = text("SoftwareFamily");
  p.interface = rec["Interface"].get(0);
  out.push_back(std::move(p));
  // The log line reads the stored element because p has been moved from and its strings can no
  // longer be relied on.
  const PackageInfo& added = out.back();
  Log(LogLevel::Info, "Added package info: version = %s, language = %s, path = %s\n", added.version.c_str(),
      added.language.c_str(), added.path.c_str());
}

}  // namespace Repository
