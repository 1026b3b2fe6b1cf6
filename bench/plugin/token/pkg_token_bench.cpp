// The token reader on a package that holds no valid block (the end check
// finds nothing and the forward scan reads the whole file) against plain
// 4096-byte reads of the same file, in the same run. The "speed" line is the
// plain reads' time divided by ours (target: at least 0.5), with the growth
// of the peak memory over the scan (target: flat).
//
// The package is 16 MiB by default; QIR_BENCH_TOKEN_MIB=512 gives 512 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_ratio.h"
#include "plugin/token/pkg_token.h"

namespace {

size_t PackageMiB() {
  const char* v = std::getenv("QIR_BENCH_TOKEN_MIB");
  const long mib = v ? std::strtol(v, nullptr, 10) : 0;
  return mib > 0 ? static_cast<size_t>(mib) : 16;
}

struct Fixture {
  bench::TempDir dir{"qirtokenbench"};
  std::string package;
  size_t mib = PackageMiB();
  Fixture() {
    package = dir.path() + "/package.pkg";
    FILE* f = std::fopen(package.c_str(), "wb");
    if (!f) std::abort();
    // Random bytes: a first byte of the start magic every 256 bytes or so,
    // never a whole block.
    std::vector<unsigned char> chunk(1u << 20);
    uint32_t x = 12345;
    for (size_t m = 0; m < mib; ++m) {
      for (unsigned char& c : chunk) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<unsigned char>(x >> 24);
      }
      if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) std::abort();
    }
    if (std::fclose(f) != 0) std::abort();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void Ours() {
  std::vector<unsigned char> token;
  if (pkg_token_read_file(F().package.c_str(), token) != 0) std::abort();
}

void PlainReads() {
  int fd = open(F().package.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  unsigned char buffer[4096];
  size_t total = 0;
  for (ssize_t r; (r = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(r);
  close(fd);
  benchmark::DoNotOptimize(total);
}

void BM_token_scan(benchmark::State& state) {
  for (auto _ : state) Ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(F().mib << 20));
}
void BM_plain_4096_reads(benchmark::State& state) {
  for (auto _ : state) PlainReads();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(F().mib << 20));
}
BENCHMARK(BM_token_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_4096_reads)->Unit(benchmark::kMillisecond);

long PeakKiB() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void PrintRatio() {
  PlainReads();  // the file in the page cache for both
  const long before = PeakKiB();
  const bench::Pairs p = bench::TimePairs(Ours, PlainReads);
  const long growth = PeakKiB() - before;
  std::printf(
      "token scan of a %zu MiB package without a block: ours %.1f ms, plain 4096-byte reads %.1f ms, "
      "speed plain/ours %s (target >= 0.50), peak memory growth %ld KiB (target: flat)\n",
      F().mib, p.MedianA() * 1e3, p.MedianB() * 1e3, p.SpeedOfA().Text().c_str(), growth);
}

const bench::RatioReport kReport(PrintRatio);

}  // namespace
