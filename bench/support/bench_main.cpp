// The one main of every benchmark program: set-up, the Google Benchmark runs,
// the ratio lines that the benchmark registered, then the tear-down.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_ratio.h"

namespace bench {
namespace {

struct Registered {
  void (*report)();
  void (*setup)();
  void (*teardown)();
};

std::vector<Registered>& Reports() {
  static std::vector<Registered> reports;
  return reports;
}

}  // namespace

RatioReport::RatioReport(void (*report)(), void (*setup)(), void (*teardown)()) {
  Reports().push_back({report, setup, teardown});
}

}  // namespace bench

int main(int argc, char** argv) {
  for (const auto& r : bench::Reports())
    if (r.setup) r.setup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& r : bench::Reports()) r.report();
  for (const auto& r : bench::Reports())
    if (r.teardown) r.teardown();
  return 0;
}
