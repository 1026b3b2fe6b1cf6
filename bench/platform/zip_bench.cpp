// Extraction of a 50 MB deflated member from an archive in memory against
// Info-ZIP's `unzip -p` of the same archive, in the same run. The "ratio" line
// is our time divided by unzip's (target: at most 1.1).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/zip/archive_extractor.h"
#include "bench_files.h"
#include "bench_ratio.h"

namespace {

// Holds the same archive twice: as a file for unzip and as bytes in memory for the extractor. dir
// is declared first so that its path exists when the constructor body runs.
struct Fixture {
  bench::TempDir dir{"qirzipbench"};
  std::string archive;
  std::string bytes;
  Fixture() {
    // Text-like data: compressible, but not trivially.
    std::string data;
    data.reserve(50u << 20);
    uint32_t x = 12345;
    static const char* words[] = {"package ",    "version ", "security ", "update ", "agent ",
                                  "repository ", "filter ",  "manifest ", "policy ", "\n",
                                  "0.",          "1",        "2",         "3"};
    // The word index comes from the upper bits because the low bits of this generator repeat
    // quickly. The low four bits cycle through all 16 values, so one step in 16 also adds a
    // letter, which breaks up the repetition.
    while (data.size() < (50u << 20)) {
      x = x * 1103515245u + 12345u;
      data += words[(x >> 16) % 14];
      if ((x & 0xF) == 0) data += static_cast<char>('a' + (x >> 8) % 26);
    }
    // The temporary stream is closed at the end of this statement, so the data is on file before
    // zip reads it.
    std::ofstream(dir.path() + "/member.bin", std::ios::binary) << data;
    archive = dir.path() + "/bench.zip";
    // Running zip inside the directory stores the member under its bare name, which both sides ask
    // for later.
    bench::MustRun("cd " + dir.path() + " && zip -q bench.zip member.bin");
    std::ifstream in(archive, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Every call starts with a new extractor, so loading the archive and finding the member are timed
// along with the extraction.
void Ours() {
  ArchiveExtractorZIP x;
  if (!x.LoadMemory(F().bytes.data(), F().bytes.size(), true)) std::abort();
  ArchiveEntry* e = x.FileByMask("member.bin");
  if (e == nullptr || !x.Extract(e)) std::abort();
  benchmark::DoNotOptimize(e->Data());
}

void Unzip() { bench::MustRun("unzip -p " + F().archive + " member.bin > /dev/null"); }

void BM_ours_extract(benchmark::State& state) {
  for (auto _ : state) Ours();
}
void BM_unzip_p(benchmark::State& state) {
  for (auto _ : state) Unzip();
}
BENCHMARK(BM_ours_extract)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unzip_p)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  const bench::Pairs p = bench::TimePairs(Ours, Unzip);
  // Here the ratio is our time over unzip's, so lower is better.
  std::printf(
      "zip extraction of a 50 MB member: ours %.1f ms, unzip -p %.1f ms, ratio ours/unzip %s (target <= 1.10)\n",
      p.MedianA() * 1e3, p.MedianB() * 1e3, p.Ratio(true).Text().c_str());
}

const bench::RatioReport kReport(PrintRatio);

}  // namespace
