// JSON parse of a ~20 MB metadata-like document against RapidJSON's DOM parse
// in the same run. The "ratio" line is RapidJSON's time divided by ours
// (1.0 = as fast; the target is at least 0.5).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/json/json.h"
#include "bench_ratio.h"

namespace {

// Package records as the repository metadata carries them.
const std::string& Document() {
  static std::string doc = [] {
    std::string s = "{\"version\":3,\"packages\":[";
    char rec[1024];
    // The size is tested before each record, so the document ends with the first record that takes
    // it past 20 MiB.
    for (int i = 0; s.size() < 20u * 1024 * 1024; ++i) {
      // The record has to fit in rec with its terminator, because snprintf would cut a longer one
      // and leave broken JSON. The comma goes before every record except the first. The values
      // follow from i alone, so each run parses the same text: i = 1 gives severity 1, date
      // 2026-02-02T10:01:00Z and a hash starting with 9e3779b1. The doubled backslash leaves the
      // escape in the document for the parsers to decode.
      snprintf(
          rec, sizeof rec,
          "%s{\"severity\":%d,\"level\":%d,\"legacy\":%s,\"date\":\"2026-%02d-%02dT10:%02d:00Z\","
          "\"size\":%d,\"versionid\":%d,\"productfamily\":\"security\",\"version\":\"%d.%d.%d.%d\","
          "\"hash\":\"%08x%08x%08x%08x%08x\",\"path\":\"/repository/products/v%d/pkg-%d.dmg\","
          "\"eula\":\"eula_%d.txt\",\"eulatag\":\"e%d\",\"changelog\":\"Fixes and improvements \\u00e9 %d\","
          "\"displayname\":\"Security product %d\",\"ostype\":\"macos\",\"osnames\":[\"10.9\",\"10.15\",\"14\"],"
          "\"language\":\"en_US\",\"description\":\"Package record number %d with a longer text\","
          "\"softwarefamily\":\"endpoint\",\"interface\":%d,\"ratio\":%d.%03d}",
          i ? "," : "", i % 5, i % 3, i % 2 ? "true" : "false", i % 12 + 1, i % 28 + 1, i % 60,
          100000 + i * 7, 5000 + i, i % 9, i % 7, i % 100, i, i * 2654435761u, i * 40503u, i ^ 0x5a5a5a5a,
          i * 7u, i * 13u, i % 40, i, i, i, i, i, i, i % 4, i % 10, i % 1000);
      s += rec;
    }
    s += "]}";
    return s;
  }();
  return doc;
}

void Ours() {
  const std::string& d = Document();
  // The cast loses nothing, as the document is only slightly over 20 MiB. The value is local, so
  // its destruction is part of the measured time, as it is for the RapidJSON document.
  tavrinjson::value v = tavrinjson::value::from_string<char>(d.data(), static_cast<unsigned>(d.size()));
  if (!v.is_object()) std::abort();
  benchmark::DoNotOptimize(v);
}

void Theirs() {
  const std::string& d = Document();
  rapidjson::Document doc;
  // This parse leaves its input unmodified, which lets every call on either side read the same
  // shared string.
  doc.Parse(d.data(), d.size());
  // A failed parse stops early and would look fast, so it ends the run instead of being timed.
  if (doc.HasParseError()) std::abort();
  benchmark::DoNotOptimize(doc);
}

void BM_ours_parse(benchmark::State& state) {
  for (auto _ : state) Ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Document().size()));
}
void BM_rapidjson_parse(benchmark::State& state) {
  for (auto _ : state) Theirs();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Document().size()));
}
BENCHMARK(BM_ours_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_parse)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  const bench::Pairs p = bench::TimePairs(Ours, Theirs, 1, 9);
  // The medians are in seconds and printed as milliseconds. The size is in units of 10^6 bytes, so
  // 20 MiB shows as about 21.0 MB.
  std::printf(
      "json parse of %.1f MB: ours %.1f ms, rapidjson %.1f ms, ratio rapidjson/ours %s (target >= 0.50)\n",
      Document().size() / 1e6, p.MedianA() * 1e3, p.MedianB() * 1e3, p.SpeedOfA().Text().c_str());
}

const bench::RatioReport kReport(PrintRatio);

}  // namespace
