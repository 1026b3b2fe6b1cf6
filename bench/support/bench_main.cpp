// The one main of every benchmark program: set-up, the Google Benchmark runs,
// then the ratio lines that the benchmark registered.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_ratio.h"

namespace bench {
namespace {

struct Registered {
  void (*report)();
  void (*setup)();
};

std::vector<Registered>& Reports() {
  static std::vector<Registered> reports;
  return reports;
}

}  // namespace

RatioReport::RatioReport(void (*report)(), void (*setup)()) { Reports().push_back({report, setup}); }

}  // namespace bench

int main(int argc, char** argv) {
  for (const auto& r : bench::Reports())
    if (r.setup) r.setup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& r : bench::Reports()) r.report();
  return 0;
}
