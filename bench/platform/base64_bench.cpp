// Base64 decoding of 50 MB against coreutils `base64 -d` of the same text, in
// the same run. The "ratio" line is base64's time divided by ours (target: at
// least 1.0).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/base64.h"
#include "bench_files.h"
#include "bench_ratio.h"

namespace {

struct Fixture {
  bench::TempDir dir{"qirb64bench"};
  std::string file;
  std::string text;
  std::vector<char> out;
  Fixture() {
    std::string data(50u << 20, '\0');
    uint32_t x = 7;
    for (char& c : data) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    std::vector<char> enc(get_base64_size(data.size(), true));
    if (!encode_base64_mime_compliant(data.data(), data.size(), enc.data(), enc.size())) std::abort();
    // Lines of 76 characters ended by LF, as coreutils writes them.
    for (const char* p = enc.data(); *p; ++p) {
      if (*p != '\r') text += *p;
    }
    file = dir.path() + "/data.b64";
    std::ofstream(file, std::ios::binary) << text;
    out.resize(text.size());
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void Ours() {
  size_t w = 0;
  if (!decode_base64(F().text.data(), F().text.size(), F().out.data(), F().out.size(), &w) ||
      w != (50u << 20))
    std::abort();
  benchmark::DoNotOptimize(F().out.data());
}

void Coreutils() { bench::MustRun("base64 -d " + F().file + " > /dev/null"); }

void BM_ours_decode(benchmark::State& state) {
  for (auto _ : state) Ours();
}
void BM_coreutils_decode(benchmark::State& state) {
  for (auto _ : state) Coreutils();
}
BENCHMARK(BM_ours_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_coreutils_decode)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  const bench::Pairs p = bench::TimePairs(Ours, Coreutils);
  std::printf(
      "base64 decode of 50 MB (76-character lines): ours %.1f ms, base64 -d %.1f ms, ratio base64/ours %s (target >= 1.0)\n",
      p.MedianA() * 1e3, p.MedianB() * 1e3, p.SpeedOfA().Text().c_str());
}

const bench::RatioReport kReport(PrintRatio);

}  // namespace
