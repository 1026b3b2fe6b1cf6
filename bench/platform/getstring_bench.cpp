// Cached localized-text lookups against a reference cache (std::map of texts
// under a shared lock) in the same run. The "ratio" line is the reference's
// time per lookup divided by ours (1.0 = as fast).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/l10n/getstring.h"
#include "bench_ratio.h"

namespace {

// Built on the first call and shared by both sides. 7919 has no factor in common with 1000, so the
// 300 ids are all different but out of order: i = 1 gives 919, i = 2 gives 838.
const std::vector<std::string>& Literals() {
  static std::vector<std::string> l = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 300; ++i)
      v.push_back("IDUS_MIVRA_TEXT_" + std::to_string(i * 7919 % 1000) + "|Default text number " +
                  std::to_string(i));
    return v;
  }();
  return l;
}

struct Reference {
  std::shared_mutex lock;
  std::map<std::string, std::string> texts;
  // The pointer stays valid after the lock is released, since map nodes do not move on insertion
  // and nothing here erases or changes an entry.
  const char* Get(const std::string& literal) {
    {
      std::shared_lock<std::shared_mutex> g(lock);
      auto it = texts.find(literal);
      if (it != texts.end()) return it->second.c_str();
    }
    // A shared lock cannot be upgraded, so another thread may insert the same literal between the
    // two locks; emplace then keeps the existing entry and returns it.
    std::unique_lock<std::shared_mutex> g(lock);
    // The text starts after the first bar. Without a bar, npos + 1 wraps to 0 and the whole
    // literal becomes the text.
    return texts.emplace(literal, literal.substr(literal.find('|') + 1)).first->second.c_str();
  }
};

Reference& Ref() {
  static Reference r;
  return r;
}

void Ours() {
  for (const auto& l : Literals()) benchmark::DoNotOptimize(getstring(l.c_str()));
}

void Theirs() {
  for (const auto& l : Literals()) benchmark::DoNotOptimize(Ref().Get(l));
}

void BM_Getstring(benchmark::State& state) {
  for (auto _ : state) Ours();
  // One iteration looks up every literal, so this makes the reported rate per lookup.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Literals().size()));
}
BENCHMARK(BM_Getstring);

void BM_ReferenceMap(benchmark::State& state) {
  for (auto _ : state) Theirs();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Literals().size()));
}
BENCHMARK(BM_ReferenceMap);

void FillCaches() {
  getstring_init("/nonexistent", nullptr, nullptr);
  Ours();  // fill both caches
  Theirs();
}

void PrintRatio() {
  const bench::Pairs p = bench::TimePairs(Ours, Theirs, 200, 9);
  std::printf("cached text lookup ratio reference/ours: %s\n", p.SpeedOfA().Text().c_str());
}

const bench::RatioReport kReport(PrintRatio, FillCaches);

}  // namespace
