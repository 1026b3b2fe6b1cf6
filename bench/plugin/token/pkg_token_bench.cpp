// The token reader on a package that holds no valid block (the end check
// finds nothing and the forward scan reads the whole file) against plain
// 4096-byte reads of the same file, in the same run. The "speed" line is the
// plain reads' time divided by ours (target: at least 0.5), with the growth
// of the peak memory over the scan (target: flat).
//
// The package is 16 MiB by default; QIR_BENCH_TOKEN_MIB=512 gives 512 MiB.
//
// Hostile packages: behind 4096 random bytes a tail of start magics, one
// every 20 bytes, each with a length that reaches to the last byte of the
// file ("to the end") or to a pseudo-random byte before it ("spread"). The
// "growth" line is the time for a tail four times as long divided by the
// time for the tail (target: at most 6, linear growth). The tail is 1 MiB by
// default; QIR_BENCH_TOKEN_TAIL_KIB=256 gives 256 KiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

size_t TailKiB() {
  const char* v = std::getenv("QIR_BENCH_TOKEN_TAIL_KIB");
  const long kib = v ? std::strtol(v, nullptr, 10) : 0;
  return kib > 0 ? static_cast<size_t>(kib) : 1024;
}

// A hostile package with a tail of `tail` bytes.
std::string MakeHostile(const std::string& path, size_t tail, bool spread) {
  const unsigned char magic[12] = {'T', 'V', 'X', 0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37};
  std::vector<unsigned char> file(4096 + tail);
  uint32_t x = 4242;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (unsigned char& c : file) c = static_cast<unsigned char>(next() >> 24);
  for (size_t at = 4096; at + 20 <= file.size(); at += 20) {
    std::copy(magic, magic + 12, file.begin() + static_cast<long>(at));
    const uint64_t most = file.size() - 1 - (at + 20);  // the data up to the last byte
    const uint64_t n = spread ? next() % (most + 1) : most;
    for (int i = 0; i < 8; ++i) file[at + 12 + i] = static_cast<unsigned char>(n >> (56 - 8 * i));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) std::abort();
  return path;
}

struct Hostile {
  bench::TempDir dir{"qirtokenhostile"};
  size_t tail = TailKiB() << 10;
  const std::string toEnd = MakeHostile(dir.path() + "/to_end.pkg", tail, false);
  const std::string toEnd4 = MakeHostile(dir.path() + "/to_end4.pkg", 4 * tail, false);
  const std::string spread = MakeHostile(dir.path() + "/spread.pkg", tail, true);
  const std::string spread4 = MakeHostile(dir.path() + "/spread4.pkg", 4 * tail, true);
};

Hostile& H() {
  static Hostile h;
  return h;
}

void ReadHostile(const std::string& path) {
  std::vector<unsigned char> token;
  if (pkg_token_read_file(path.c_str(), token) < 0) std::abort();
}

void BM_token_scan_hostile_tail(benchmark::State& state) {
  const std::string& path = state.range(0) ? H().spread : H().toEnd;
  for (auto _ : state) ReadHostile(path);
}
BENCHMARK(BM_token_scan_hostile_tail)->Arg(0)->Arg(1)->ArgName("spread")->Unit(benchmark::kMillisecond);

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
  const struct {
    const char* what;
    const std::string& one;
    const std::string& four;
  } forms[] = {{"to the end", H().toEnd, H().toEnd4}, {"spread", H().spread, H().spread4}};
  for (const auto& form : forms) {
    const bench::Pairs t = bench::TimePairs([&] { ReadHostile(form.four); }, [&] { ReadHostile(form.one); });
    std::printf(
        "token scan of a hostile tail (%s), %zu KiB: %.1f ms, %zu KiB: %.1f ms, growth %s for 4x the size "
        "(target <= 6.00)\n",
        form.what, H().tail >> 10, t.MedianB() * 1e3, (4 * H().tail) >> 10, t.MedianA() * 1e3,
        t.Ratio(true).Text().c_str());
  }
}

const bench::RatioReport kReport(PrintRatio);

}  // namespace
