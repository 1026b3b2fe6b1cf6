// Package selection over large metadata documents. Printed ratios:
//  - time per record at 10,000 records over time per record at 100 records
//    (1.0 = linear in the document size);
//  - selection with a logger whose threshold drops every line unformatted,
//    over selection with a logger that formats every line (below 1.0 means
//    dropped lines cost less than formatted ones).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "repository/condition.h"
#include "repository/package_selector.h"
#include "bench_ratio.h"

namespace {

// A logger with a threshold: lines below it are dropped before formatting.
class ThresholdLogger : public Repository::Logger {
 public:
  explicit ThresholdLogger(int threshold) : m_threshold(threshold) {}
  using Repository::Logger::Log;
  void Log(Repository::LogLevel level, const char* format, va_list args) override {
    if (static_cast<int>(level) < m_threshold) return;
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    benchmark::DoNotOptimize(buf);
  }

 private:
  int m_threshold;
};

// n package records, each selected by its own alternative of a language
// switch under a platform switch.
std::string Metadata(int n) {
  std::string alts, infos;
  for (int i = 0; i < n; ++i) {
    if (i) {
      alts += ",";
      infos += ",";
    }
    alts +=
        "{\"condition\":{\"operatorID\":\"in\",\"operands\":[\"de_DE\",\"en_US\"]},\"info\":{\"severity\":" +
        std::to_string(i % 3) + ",\"reference\":[" + std::to_string(i) + "]}}";
    infos += "{\"Version\":\"10.0." + std::to_string(i) + "\",\"VersionID\":" + std::to_string(1000 + i) +
             ",\"Path\":\"mac/pkg" + std::to_string(i) +
             ".zip\",\"Hash\":\"0123456789abcdef0123456789abcdef01234567\","
             "\"Language\":\"en_US\",\"DisplayName\":\"Endpoint Security\",\"Size\":123456}";
  }
  return "{\"configuration\":{\"ipaddress\":\"127.0.0.1\",\"version\":\"1\",\"content\":1,"
         "\"defaults\":{\"Language\":\"en_US\"}},"
         "\"switch\":{\"conditionID\":\"Platform\",\"alternatives\":[{\"condition\":{\"operatorID\":\"=\","
         "\"operands\":[\"x64\"]},\"switch\":{\"conditionID\":\"Language\",\"alternatives\":[" +
         alts + "]}}]},\"info\":[" + infos + "]}";
}

size_t Select(const std::string& text, Repository::ILoggable* log) {
  Repository::PackageSelector selector(text, log);
  Repository::Condition condition(log);
  condition.SetPlatform("x64");
  return selector.GetPackages(condition).size();
}

void BM_Select(benchmark::State& state) {
  const std::string text = Metadata(static_cast<int>(state.range(0)));
  ThresholdLogger quiet(3);
  for (auto _ : state) benchmark::DoNotOptimize(Select(text, &quiet));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Select)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SelectFormattingEveryLine(benchmark::State& state) {
  const std::string text = Metadata(static_cast<int>(state.range(0)));
  ThresholdLogger loud(1);
  for (auto _ : state) benchmark::DoNotOptimize(Select(text, &loud));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectFormattingEveryLine)->Arg(1000);

void PrintRatios() {
  const std::string small = Metadata(100), large = Metadata(10000), mid = Metadata(1000);
  ThresholdLogger quiet(3), loud(1);
  // 100 runs of the small one against one of the large one: the same number of records.
  const bench::Pairs perRecord = bench::TimePairs([&] { Select(large, &quiet); },
                                                  [&] {
                                                    for (int i = 0; i < 100; ++i) Select(small, &quiet);
                                                  });
  std::printf("selector time per record ratio 10000/100 records: %s\n", perRecord.Ratio(true).Text().c_str());
  const bench::Pairs logger = bench::TimePairs([&] { Select(mid, &quiet); }, [&] { Select(mid, &loud); }, 5);
  std::printf("selector ratio dropped-lines/formatted-lines logger: %s\n", logger.Ratio(true).Text().c_str());
}

const bench::RatioReport kReport(PrintRatios);

}  // namespace
