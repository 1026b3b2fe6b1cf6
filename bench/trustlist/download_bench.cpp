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
  const double small = bench::BestSeconds([] { Ours("small", kSmall); }, 1, 5);
  const double curl = bench::BestSeconds([] { Curl("small"); }, 1, 5);
  std::printf("ratio download 1 MiB: curl / ours = %.2f (ours %.1f ms)\n", curl / small, small * 1e3);
  if (Big()) {
    const double big = bench::BestSeconds([] { Ours("big", kBig); }, 1, 3);
    std::printf("ratio download time per byte 10 MiB / 1 MiB = %.2f (10 MiB %.1f ms)\n",
                (big / kBig) / (small / kSmall), big * 1e3);
  }
}
const bench::RatioReport kReport(Report, Setup);

}  // namespace
