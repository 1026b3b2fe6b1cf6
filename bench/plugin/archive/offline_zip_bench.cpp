// The offline data archive's package entries: storing a package file (deflate
// and the ZIP cipher) against Info-ZIP's `zip -P` of the same file, and
// writing an entry of a `zip -P` archive to a file with its SHA-1 checked against
// `unzip -p -P` into /dev/null, in the same run. The package is 4 MiB by
// default, 256 MiB with QIR_BENCH_ARCHIVE_BIG=1. The ratio lines give
// reference time / our time (targets: at least 0.7 and 0.8).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_files.h"
#include "bench_ratio.h"
#include "plugin/archive/zip_creator.h"
#include "plugin/archive/zip_extractor.h"

namespace {

const char* const kPassword = "vorn_secret";

class QuietLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;

 private:
  void Log(Repository::LogLevel, const char*, va_list) override {}
};

struct Fixture {
  bench::TempDir dir{"qirofflinezip"};
  size_t size;
  std::string hash;
  Fixture() {
    const char* big = std::getenv("QIR_BENCH_ARCHIVE_BIG");
    size = (big != nullptr && *big == '1') ? (256u << 20) : (4u << 20);
    // A package-like mix: runs of text and of pseudo-random bytes.
    std::ofstream out(dir.path() + "/wibm", std::ios::binary);
    std::string block;
    uint32_t x = 2463534242u;
    for (size_t written = 0; written < size; written += block.size()) {
      block.clear();
      for (int i = 0; i < 4096; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block += (i & 1024) ? static_cast<char>(x) : "installer payload "[i % 18];
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    hash = bench::Sha1Of(dir.path() + "/wibm");
    bench::MustRun("cd " + dir.path() + " && zip -q -P " + kPassword + " ref.zip wibm");
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void OursStore() {
  ZipCreator zip(nullptr, F().dir.path() + "/ours.zip", kPassword);
  if (!zip.appendEntryFile("wibm", F().dir.path() + "/wibm", "") || !zip.close()) std::abort();
}

void ZipStore() {
  bench::MustRun("cd " + F().dir.path() + " && rm -f theirs.zip && zip -q -P " + kPassword +
                 " theirs.zip wibm");
}

void OursRead() {
  ZipExtractor x(nullptr, F().dir.path() + "/ref.zip", kPassword);
  QuietLogger log;
  Repository::DownloaderPackageStorage file(log, F().dir.path() + "/wibm.out", F().hash, F().size);
  if (!x.getEntryFile("wibm", file, "")) std::abort();
}

void UnzipRead() {
  bench::MustRun("unzip -p -P " + std::string(kPassword) + " " + F().dir.path() +
                 "/ref.zip wibm > /dev/null");
}

void BM_ours_store(benchmark::State& state) {
  for (auto _ : state) OursStore();
}
void BM_zip_P(benchmark::State& state) {
  for (auto _ : state) ZipStore();
}
void BM_ours_read(benchmark::State& state) {
  for (auto _ : state) OursRead();
}
void BM_unzip_p_P(benchmark::State& state) {
  for (auto _ : state) UnzipRead();
}
BENCHMARK(BM_ours_store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zip_P)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unzip_p_P)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  const bench::Pairs store = bench::TimePairs(OursStore, ZipStore);
  const bench::Pairs read = bench::TimePairs(OursRead, UnzipRead);
  std::printf(
      "offline archive store of %zu MiB: ours %.1f ms, zip -P %.1f ms, speed ratio zip/ours %s (target >= 0.70)\n",
      F().size >> 20, store.MedianA() * 1e3, store.MedianB() * 1e3, store.SpeedOfA().Text().c_str());
  std::printf(
      "offline archive read of %zu MiB: ours (to a file, with SHA-1) %.1f ms, unzip -p -P %.1f ms, speed ratio "
      "unzip/ours %s (target >= 0.80)\n",
      F().size >> 20, read.MedianA() * 1e3, read.MedianB() * 1e3, read.SpeedOfA().Text().c_str());
}

const bench::RatioReport kReport(PrintRatio);

}  // namespace
