// Regular-expression filters. Printed ratios:
//  - the worst of a set of hostile patterns that stay within the pattern
//    bounds, matched against one 1024-character subject, over `.*` on the
//    same subject (target: within 10);
//  - the same pair over 64 different 1024-character subjects taken in turn,
//    where every subject brings states the matcher has not cached (no
//    target: the matcher's linear bound without its cache);
//  - package selection over a 10,000-record metadata document followed by
//    a regular-expression filter, over the same selection followed by a
//    substring filter that keeps the same records (target: within 2);
//  - the two filters alone over the 10,000 selected records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "manifest/policy.h"
#include "platform/json/json.h"
#include "repository/expression.h"
#include "repository/filter.h"
#include "repository/package_selector.h"

namespace {

using Repository::ExpressionString;

// Subjects of a's and b's at the subject bound, the same ones on every run.
std::vector<std::string> Subjects(int count) {
  std::vector<std::string> out;
  uint32_t seed = 2024;
  for (int i = 0; i < count; ++i) {
    std::string s(ExpressionString::kMaxSubjectLength, 'a');
    for (char& c : s) {
      seed = seed * 1103515245u + 12345u;
      c = (seed >> 16) & 1 ? 'a' : 'b';
    }
    out.push_back(s);
  }
  return out;
}

struct Hostile {
  const char* name;
  std::string pattern;
};

// Patterns that keep the matcher busy over the whole subject, each within the
// bounds: many distinct states, wide states, a program near the size bound,
// the classic backtracking traps.
std::vector<Hostile> HostilePatterns() {
  std::string classes = "[";
  for (int b = 1; b < 256; b += 2) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    classes += hex;
  }
  classes += "]?";
  return {
      {"distinct states [ab]*a[ab]{20}", "[ab]*a[ab]{20}"},
      {"wide states (?:.*a.{999})?.*", "(?:.*a.{999})?.*"},
      {"wide states, 128 byte classes", classes + "(?:.*a.{999})?.*"},
      {"large program ((a?){30}){30}.*", "((a?){30}){30}.*"},
      {"nested stars ((a|b)*)*", "((a|b)*)*"},
      {"overlapping alternatives (a|ab|b|ba)*", "(a|ab|b|ba)*"},
      {"backtracking trap (a+|b+)+", "(a+|b+)+"},
  };
}

// Matches `e` against the subjects in turn, `rounds` times over.
int MatchAll(const ExpressionString& e, const std::vector<std::string>& subjects, int rounds) {
  int hits = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& s : subjects) hits += e.Eval(s) ? 1 : 0;
  }
  return hits;
}

void BM_RegexDotStar(benchmark::State& state) {
  const std::vector<std::string> one = Subjects(1);
  ExpressionString e("re", ".*", true);
  for (auto _ : state) benchmark::DoNotOptimize(e.Eval(one[0]));
}
BENCHMARK(BM_RegexDotStar);

void BM_RegexHostile(benchmark::State& state) {
  const std::vector<std::string> one = Subjects(1);
  const Hostile h = HostilePatterns()[static_cast<size_t>(state.range(0))];
  ExpressionString e("re", h.pattern, true);
  state.SetLabel(h.name);
  if (!e.isValid()) {
    state.SkipWithError("pattern does not compile");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(e.Eval(one[0]));
}
BENCHMARK(BM_RegexHostile)->DenseRange(0, 6);

constexpr int kRecords = 10000;

// A metadata document whose one alternative selects kRecords records with
// the versions 10.0.0 to 10.0.9999.
std::string Metadata() {
  std::string refs, infos;
  for (int i = 0; i < kRecords; ++i) {
    if (i) refs += ",", infos += ",";
    refs += std::to_string(i);
    infos += "{\"Version\":\"10.0." + std::to_string(i) + "\",\"VersionID\":" + std::to_string(1000 + i) +
             ",\"Path\":\"mac/10.0." + std::to_string(i) + "/pkg.zip\",\"Language\":\"en_US\"}";
  }
  return "{\"switch\":{\"conditionID\":\"Platform\",\"alternatives\":[{\"condition\":{\"operatorID\":\"=\","
         "\"operands\":[\"x64\"]},\"info\":{\"severity\":1,\"reference\":[" +
         refs + "]}}]},\"info\":[" + infos + "]}";
}

std::vector<Repository::PackageInfo> Select(const std::string& metadata) {
  Repository::PackageSelector selector(metadata, nullptr);
  Repository::PackageCondition condition;
  condition.Add("Platform", "{\"Platform\":\"x64\"}");
  return selector.GetPackages(condition);
}

Repository::FilterApp PolicyFilter(const char* json) {
  tavrinjson::value v = tavrinjson::value::from_string<char>(json, 0);
  return Repository::FilterApp(Manifest::AppPolicy::Update::Filter(v));
}

// The same records pass both: the versions whose last number holds 42.
const char kRegexFilter[] = R"({"key":"version","operator":"re","value":"10\\.0\\..*42.*"})";
const char kSubstringFilter[] = R"({"key":"version","operator":"%%","value":"42"})";

size_t Filtered(const char* json, const std::vector<Repository::PackageInfo>& records) {
  return PolicyFilter(json).Filter(records).size();
}

void BM_FilterRegex(benchmark::State& state) {
  const auto records = Select(Metadata());
  for (auto _ : state) benchmark::DoNotOptimize(Filtered(kRegexFilter, records));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_FilterRegex);

void BM_FilterSubstring(benchmark::State& state) {
  const auto records = Select(Metadata());
  for (auto _ : state) benchmark::DoNotOptimize(Filtered(kSubstringFilter, records));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_FilterSubstring);

void PrintRatios() {
  const std::vector<std::string> one = Subjects(1), many = Subjects(64);
  ExpressionString dotStar("re", ".*", true);
  int sink = 0;
  // The worst pattern of each kind from one quick timing, then its ratio in pairs.
  double worstOne = 0, worstMany = 0;
  const Hostile* worstOnePattern = nullptr;
  const Hostile* worstManyPattern = nullptr;
  const std::vector<Hostile> hostile = HostilePatterns();
  for (const Hostile& h : hostile) {
    ExpressionString e("re", h.pattern, true);
    if (!e.isValid()) {
      std::printf("filter regex: %s does not compile: %s\n", h.name, e.GetPatternError().c_str());
      continue;
    }
    const double tOne = bench::SecondsPerCall([&] { sink += MatchAll(e, one, 1); }, 200);
    const double tMany = bench::SecondsPerCall([&] { sink += MatchAll(e, many, 1); });
    if (tOne > worstOne) worstOne = tOne, worstOnePattern = &h;
    if (tMany > worstMany) worstMany = tMany, worstManyPattern = &h;
  }
  if (worstOnePattern && worstManyPattern) {
    ExpressionString eOne("re", worstOnePattern->pattern, true), eMany("re", worstManyPattern->pattern, true);
    const bench::Pairs pOne = bench::TimePairs([&] { sink += MatchAll(eOne, one, 1); },
                                               [&] { sink += MatchAll(dotStar, one, 1); }, 200);
    const bench::Pairs pMany = bench::TimePairs([&] { sink += MatchAll(eMany, many, 1); },
                                                [&] { sink += MatchAll(dotStar, many, 1); });
    std::printf("filter regex ratio worst pattern/.* on one 1024-character subject: %s (%s)\n",
                pOne.Ratio(true).Text().c_str(), worstOnePattern->name);
    std::printf(
        "filter regex ratio worst pattern/.* over 64 different 1024-character subjects: %s (%s, %.0f us "
        "per match)\n",
        pMany.Ratio(true).Text(0).c_str(), worstManyPattern->name, pMany.MedianA() / many.size() * 1e6);
  }

  const std::string metadata = Metadata();
  const auto records = Select(metadata);
  const size_t kept = Filtered(kRegexFilter, records);
  if (records.size() != kRecords || kept != Filtered(kSubstringFilter, records)) {
    std::printf("filter ratio: the selection or the two filters do not agree\n");
    return;
  }
  const bench::Pairs select = bench::TimePairs([&] { sink += Filtered(kRegexFilter, Select(metadata)); },
                                               [&] { sink += Filtered(kSubstringFilter, Select(metadata)); },
                                               3);
  const bench::Pairs filter = bench::TimePairs([&] { sink += Filtered(kRegexFilter, records); },
                                               [&] { sink += Filtered(kSubstringFilter, records); }, 20);
  benchmark::DoNotOptimize(sink);
  std::printf("filter ratio regex/substring, selection of 10000 records and filter: %s\n",
              select.Ratio(true).Text().c_str());
  std::printf(
      "filter ratio regex/substring, filter alone over the 10000 records: %s (%.0f/%.0f ns per record)\n",
      filter.Ratio(true).Text().c_str(), filter.MedianA() / kRecords * 1e9,
      filter.MedianB() / kRecords * 1e9);
}

const bench::RatioReport kReport(PrintRatios);

}  // namespace
