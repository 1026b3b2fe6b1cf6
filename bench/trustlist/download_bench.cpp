// The download client reading a list-sized and a large file from nginx on
// loopback, in its 256-byte pieces. Ratio lines: the time per byte of the
// large download over that of the 1 MiB one (1.0 = linear; growth of the
// body by small steps would make it climb with the size), and curl's time
// over ours for 1 MiB. QIR_BENCH_BIG=1 adds the 10 MiB size (the default run
// stays at 1 MiB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_files.h"
#include "bench_ratio.h"
#include "testsupport/http_peers.h"
#include "trustlist/download/download_client.h"

namespace {

const long kSmall = 1L << 20;
const long kBig = 10L << 20;

struct Server {
  bench::TempDir dir{"qir-download-bench"};
  testsupport::NginxPeer nginx;
  std::string base;
};

Server* TheServer() {
  static std::unique_ptr<Server> server;
  if (!server) {
    server.reset(new Server);
    const std::string www = server->dir.path() + "/www";
    bench::MustRun("mkdir -p " + www + " && head -c " + std::to_string(kSmall) + " /dev/urandom > " + www +
                   "/small && head -c " + std::to_string(kBig) + " /dev/urandom > " + www + "/big");
    testsupport::NginxPeer::Options options;
    options.root = www;
    if (!server->nginx.Start(server->dir.path() + "/nginx", options)) std::abort();
    server->base = "http://127.0.0.1:" + std::to_string(server->nginx.port()) + "/";
  }
  return server.get();
}

bool Big() {
  const char* v = std::getenv("QIR_BENCH_BIG");
  return v && *v && std::string(v) != "0";
}

void Ours(const std::string& name, long size) {
  const std::string url = TheServer()->base + name;
  HttpClient client;
  ByteArray out;
  if (client.DownloadData(out, url.c_str(), url.size(), 60, 0xA00000) != 0 || out.Length() != size)
    std::abort();
}

void Curl(const std::string& name) { bench::MustRun("curl -s -o /dev/null " + TheServer()->base + name); }

void BM_DownloadData(benchmark::State& state) {
  const long size = state.range(0);
  const std::string name = size == kSmall ? "small" : "big";
  for (auto _ : state) Ours(name, size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_DownloadData)->Arg(kSmall)->Unit(benchmark::kMillisecond);

void BM_DownloadDataBig(benchmark::State& state) {
  for (auto _ : state) Ours("big", kBig);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBig);
}

// The 10 MiB size only when asked for.
void Setup() {
  if (Big())
    benchmark::RegisterBenchmark("BM_DownloadData/10485760", BM_DownloadDataBig)
        ->Unit(benchmark::kMillisecond);
}

void Report() {
  const bench::Pairs p = bench::TimePairs([] { Ours("small", kSmall); }, [] { Curl("small"); });
  std::printf("ratio download 1 MiB: curl / ours = %s (ours %.1f ms)\n", p.SpeedOfA().Text().c_str(),
              p.MedianA() * 1e3);
  if (Big()) {
    const bench::Pairs size = bench::TimePairs([] { Ours("big", kBig); }, [] { Ours("small", kSmall); });
    std::printf("ratio download time per byte 10 MiB / 1 MiB = %s (10 MiB %.1f ms)\n",
                size.Ratio(true, double(kSmall) / kBig).Text().c_str(), size.MedianA() * 1e3);
  }
}
const bench::RatioReport kReport(Report, Setup);

}  // namespace
