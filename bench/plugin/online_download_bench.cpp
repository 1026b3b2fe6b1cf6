// The two package downloads of an online run as the workflow runs them: two
// download tasks on the background queue, each into a file of its own with
// its SHA-1 checked, their progress posted to the main loop and summed into
// a bound progress bar, against two `curl -s URL | sha1sum` pipelines in
// parallel, from nginx on loopback, in the same run. The ratio line gives
// our time divided by the pipelines' (target: at most 1.25, so that the
// progress posts do not dominate). Each package is 16 MiB; with
// QIR_BENCH_ONLINE_BIG=1 each is 256 MiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_files.h"
#include "bench_ratio.h"
#include "macos/AppKit.h"
#include "macos/dispatch_queue.h"
#include "plugin/tasks/async_task.h"
#include "plugin/tasks/tasks.h"
#include "testsupport/http_peers.h"

namespace {

class QuietLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;

 private:
  void Log(Repository::LogLevel, const char*, va_list) override {}
};

bool Big() {
  const char* big = std::getenv("QIR_BENCH_ONLINE_BIG");
  return big != nullptr && *big == '1';
}

struct Repo {
  bench::TempDir dir{"qironlinebench"};
  testsupport::NginxPeer nginx;
  uint64_t size = (Big() ? 256ull : 16ull) << 20;
  std::string hash[2];

  Repo() {
    const std::string d = dir.path();
    bench::MustRun("mkdir -p " + d + "/www/updates/app " + d + "/out");
    for (int i = 0; i < 2; ++i) {
      std::string name = d + "/www/updates/app/pkg" + std::to_string(i);
      bench::MustRun("head -c " + std::to_string(size) + " /dev/urandom > " + name);
      hash[i] = bench::Sha1Of(name);
    }
    testsupport::NginxPeer::Options o;
    o.root = d + "/www";
    if (!nginx.Start(d + "/nginx", o)) std::abort();
  }
  std::string Url(int i) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/updates/app/pkg" + std::to_string(i);
  }
};

Repo& R() {
  static Repo r;
  return r;
}

void Ours() {
  QuietLogger log;
  Repository::Config c;
  c.init("http://127.0.0.1:" + std::to_string(R().nginx.port()) + "/updates");
  std::shared_ptr<AsyncTask> runner[2];
  int finished = 0;
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    auto agent = std::make_shared<Repository::RepositoryAgent>(log, c);
    Repository::PackageInfo p;
    p.path = "pkg" + std::to_string(i);
    p.hash = R().hash[i];
    auto storage = GetTaskFactory().packageStorage(log, R().dir.path() + "/out/ours" + std::to_string(i), p);
    auto task = std::make_shared<RepoDownloadTask>(agent, storage, "app", p,
                                                   Repository::PackageInfoItem::Path);
    runner[i] = AsyncTask::spawnTask(task, [&](bool result) {
      ok = ok && result;
      ++finished;
    });
  }
  auto sum = ProgressSum::progressSumWithProgressA(runner[0].get(), runner[1].get());
  NSProgressIndicator bar;
  macos::Bind(&bar, "value", sum.get(), "progress");
  macos::Bind(&bar, "maxValue", sum.get(), "progress_max");
  while (finished < 2) macos::RunMainLoopOnce(100 * 1000 * 1000);
  macos::Unbind(&bar, std::string());
  if (!ok || bar.doubleValue() != static_cast<double>(2 * R().size)) std::abort();
}

void Pipelines() {
  bench::MustRun("(curl -s --noproxy '*' " + R().Url(0) +
                 " | sha1sum > /dev/null) & (curl -s --noproxy '*' " + R().Url(1) +
                 " | sha1sum > /dev/null) & wait");
}

void BM_ours_two_download_tasks(benchmark::State& state) {
  for (auto _ : state) Ours();
}
void BM_two_curl_sha1sum(benchmark::State& state) {
  for (auto _ : state) Pipelines();
}
BENCHMARK(BM_ours_two_download_tasks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_two_curl_sha1sum)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  const bench::Pairs p = bench::TimePairs(Ours, Pipelines);
  std::printf(
      "two %llu MiB package downloads with progress: ours %.1f ms, two curl | sha1sum in parallel %.1f ms, ratio "
      "ours/pipelines %s (target <= 1.25)\n",
      static_cast<unsigned long long>(R().size >> 20), p.MedianA() * 1e3, p.MedianB() * 1e3,
      p.Ratio(true).Text().c_str());
}

void Setup() { R(); }

const bench::RatioReport kReport(PrintRatio, Setup);

}  // namespace
