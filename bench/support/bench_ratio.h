// Timing for the ratio line each benchmark prints after its Google Benchmark
// runs: ours and the reference are timed the same way in the same process.
#pragma once

#include <chrono>
#include <functional>

namespace bench {

// The best of `rounds` rounds, each calling `fn` `reps` times, in seconds per call.
inline double BestSeconds(const std::function<void()>& fn, int reps = 1, int rounds = 5) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
    if (s < best) best = s;
  }
  return best;
}

// Registers a benchmark's ratio lines with the shared main (bench_main.cpp),
// which runs every `setup` first, then the Google Benchmark runs the command
// line selects, then every `report`. A benchmark declares one at namespace
// scope: `const bench::RatioReport kReport(PrintRatios);`.
struct RatioReport {
  explicit RatioReport(void (*report)(), void (*setup)() = nullptr);
};

}  // namespace bench
