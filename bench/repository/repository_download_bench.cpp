// A package through RepositoryAgent::download into a hash storage over a file
// storage, from nginx on loopback, against `curl -s URL | tee FILE | sha1sum`
// of the same file in the same run. The ratio line gives the pipeline's time
// divided by ours (target: at least 1.0), and the peak resident size of a
// download of a small and of a large package, each in a process of its own
// (target: the same within a few MiB). The package is 64 MiB (RSS: 16 and
// 64 MiB); with QIR_BENCH_REPOSITORY_BIG=1 it is 512 MiB (RSS: 64 MiB and
// 1 GiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_files.h"
#include "bench_ratio.h"
#include "repository/repository_agent.h"
#include "testsupport/http_peers.h"

namespace {

class QuietLogger : public Repository::Logger {
 public:
  using Repository::Logger::Log;

 private:
  void Log(Repository::LogLevel, const char*, va_list) override {}
};

bool Big() {
  const char* big = std::getenv("QIR_BENCH_REPOSITORY_BIG");
  return big != nullptr && *big == '1';
}

struct Repo {
  bench::TempDir dir{"qirrepobench"};
  testsupport::NginxPeer nginx;
  uint64_t size = (Big() ? 512ull : 64ull) << 20;
  uint64_t rssSmall = (Big() ? 64ull : 16ull) << 20;
  uint64_t rssLarge = (Big() ? 1024ull : 64ull) << 20;
  std::string hash;

  Repo() {
    const std::string d = dir.path();
    bench::MustRun("mkdir -p " + d + "/www/updates/app " + d + "/out");
    // Random content, so that nothing on the way gains from runs of zeros.
    for (uint64_t s : {size, rssSmall, rssLarge}) {
      std::string name = d + "/www/updates/app/pkg" + std::to_string(s >> 20);
      bench::MustRun("head -c " + std::to_string(s) + " /dev/urandom > " + name);
    }
    hash = bench::Sha1Of(d + "/www/updates/app/pkg" + std::to_string(size >> 20));
    testsupport::NginxPeer::Options o;
    o.root = d + "/www";
    if (!nginx.Start(d + "/nginx", o)) std::abort();
  }
  Repository::Config Config() const {
    Repository::Config c;
    c.init("http://127.0.0.1:" + std::to_string(nginx.port()) + "/updates");
    return c;
  }
  std::string Url(uint64_t s) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + "/updates/app/pkg" + std::to_string(s >> 20);
  }
};

Repo& R() {
  static Repo r;
  return r;
}

bool Download(uint64_t size, const std::string& hash) {
  QuietLogger log;
  Repository::RepositoryAgent agent(log, R().Config());
  Repository::PackageInfo p;
  p.path = "pkg" + std::to_string(size >> 20);
  p.hash = hash;
  Repository::DownloaderFileStorage file(log, R().dir.path() + "/out/ours");
  Repository::DownloaderHashStorage hashed(file, p.hash);
  return agent.download(hashed, "app", p, Repository::PackageInfoItem::Path, nullptr);
}

void Ours() {
  if (!Download(R().size, R().hash)) std::abort();
}

void Pipeline() {
  bench::MustRun("curl -s --noproxy '*' " + R().Url(R().size) + " | tee " + R().dir.path() +
                 "/out/curl | sha1sum > /dev/null");
}

// Peak resident size, in KiB, of a process that downloads one package.
long PeakRss(uint64_t size) {
  pid_t pid = fork();
  if (pid == 0) _exit(Download(size, "") ? 0 : 1);
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return u.ru_maxrss;
}

void BM_ours_agent_download(benchmark::State& state) {
  for (auto _ : state) Ours();
}
void BM_curl_tee_sha1sum(benchmark::State& state) {
  for (auto _ : state) Pipeline();
}
BENCHMARK(BM_ours_agent_download)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_tee_sha1sum)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  const bench::Pairs p = bench::TimePairs(Ours, Pipeline);
  long small = PeakRss(R().rssSmall), large = PeakRss(R().rssLarge);
  std::printf(
      "repository download of %llu MiB into a hash storage over a file: ours %.1f ms, curl | tee | sha1sum %.1f ms, "
      "ratio pipeline/ours %s (target >= 1.00); peak RSS %llu MiB package %ld KiB, %llu MiB package %ld KiB\n",
      static_cast<unsigned long long>(R().size >> 20), p.MedianA() * 1e3, p.MedianB() * 1e3,
      p.SpeedOfA().Text().c_str(), static_cast<unsigned long long>(R().rssSmall >> 20), small,
      static_cast<unsigned long long>(R().rssLarge >> 20), large);
}

void Setup() { R(); }

const bench::RatioReport kReport(PrintRatio, Setup);

}  // namespace
