// Timing for the ratio line each benchmark prints after its Google Benchmark
// runs: ours and the reference are timed the same way in the same process.
//
// A ratio comes from alternating pairs of runs (one run of each side per
// pair, the order flipped from one pair to the next), so that a machine
// that gets busier or quieter during the measurement slows both sides of a
// pair alike. The line gives the median of the pairs' ratios with their
// range, which says at a glance how far one figure can be trusted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Seconds per call of `reps` calls of `fn`.
inline double SecondsPerCall(const std::function<void()>& fn, int reps = 1) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

// The median and the range of a set of figures.
struct Spread {
  double median = 0, low = 0, high = 0;
  size_t count = 0;

  static Spread Of(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.count = v.size();
    s.low = v.front();
    s.high = v.back();
    const size_t mid = v.size() / 2;
    s.median = v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    return s;
  }

  // "0.83 [0.78-0.91 over 7 pairs]", with `decimals` digits after the point.
  std::string Text(int decimals = 2) const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*f [%.*f-%.*f over %zu pairs]", decimals, median, decimals, low,
                  decimals, high, count);
    return buf;
  }
};

// The times of two sides, measured in alternating pairs.
struct Pairs {
  std::vector<double> a, b;  // seconds per call, one entry per pair

  // scale x a / b per pair (aOverB), else scale x b / a.
  Spread Ratio(bool aOverB, double scale = 1) const {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (a[i] > 0 && b[i] > 0) r.push_back(scale * (aOverB ? a[i] / b[i] : b[i] / a[i]));
    return Spread::Of(r);
  }
  // b's time over a's: the speed of a relative to b (1.0 = as fast, higher = a faster).
  Spread SpeedOfA() const { return Ratio(false); }
  double MedianA() const { return Spread::Of(a).median; }
  double MedianB() const { return Spread::Of(b).median; }
};

// The fewest pairs a ratio is taken from.
constexpr int kMinPairs = 5;

// Runs `a` and `b` once each untimed, then `pairs` pairs (at least
// kMinPairs), each timing `reps` calls of a and `reps` calls of b; the even
// pairs run a first, the odd ones b first.
inline Pairs TimePairs(const std::function<void()>& a, const std::function<void()>& b, int reps = 1,
                       int pairs = 7) {
  if (pairs < kMinPairs) pairs = kMinPairs;
  a();
  b();
  Pairs p;
  for (int i = 0; i < pairs; ++i) {
    double ta, tb;
    if (i % 2 == 0) {
      ta = SecondsPerCall(a, reps);
      tb = SecondsPerCall(b, reps);
    } else {
      tb = SecondsPerCall(b, reps);
      ta = SecondsPerCall(a, reps);
    }
    p.a.push_back(ta);
    p.b.push_back(tb);
  }
  return p;
}

// Registers a benchmark's ratio lines with the shared main (bench_main.cpp),
// which runs every `setup` first, then the Google Benchmark runs the command
// line selects, then every `report`, then every `teardown` (which frees what
// `setup` made, its folders with it). A benchmark declares one at namespace
// scope: `const bench::RatioReport kReport(PrintRatios);`.
struct RatioReport {
  explicit RatioReport(void (*report)(), void (*setup)() = nullptr, void (*teardown)() = nullptr);
};

}  // namespace bench
