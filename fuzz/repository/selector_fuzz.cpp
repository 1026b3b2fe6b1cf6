// Repository metadata and condition input from outside: the package selector,
// the condition evaluator and the package filters must never crash, hang or
// read out of bounds, whatever the documents hold.
// Input: a condition document (a JSON object whose members are the facts, or
// {"fact": ..., "cond": ..., "filter": {...}}), a 0 byte, the metadata text.
// The "filter" object is also read as an update filter of an application
// policy, and the condition text as a number and a version.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "manifest/policy.h"
#include "platform/json/json.h"
#include "repository/condition.h"
#include "repository/filter.h"
#include "repository/package_selector.h"
#include "repository/selector_operators.h"

namespace {

class NullLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;
  void Log(Repository::LogLevel, const char*, va_list) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string conditionText = input.substr(0, cut);
  std::string metadata = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  NullLogger log;
  Repository::Condition condition(&log);
  // Every key reads its own member of the same document.
  for (const char* key : {"Platform", "OS", "OsBits", "Language", "KorvServer", "Base", "fact"}) {
    condition.Add(key, conditionText.c_str());
  }
  condition.SetLanguage(conditionText.substr(0, 16));

  tavrinjson::value doc = tavrinjson::value::from_string<char>(conditionText.c_str(), 0);
  Repository::EvaluateCondition(doc["fact"], doc["cond"]);

  Repository::PackageSelector selector(metadata, &log);
  std::vector<Repository::PackageInfo> packages = selector.GetPackages(condition);

  Repository::FilterPackage filter(doc["filter"], &log);
  if (filter.isValid()) filter.Filter(packages);

  Manifest::AppPolicy::Update::Filter policyFilter(doc["filter"]);
  Repository::FilterApp app(policyFilter, &log);
  if (app.isValid()) app.Filter(packages);

  const std::string head = conditionText.substr(0, 64);
  Repository::Number number(head);
  std::string printed;
  number.ToString(printed);
  Repository::Version version(head);
  version.Encode(printed, 0);
  return 0;
}
