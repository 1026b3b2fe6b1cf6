// A large GET from nginx on loopback through HTTPOpenRequestA and
// HTTPReadData in 4096-byte reads into a discarding sink, against
// `curl -s -o /dev/null` of the same URL, in the same run. The ratio line
// gives curl's time divided by ours (plain target: at least 0.5) and the
// peak resident size after the reads. The body is 64 MiB; with
// QIR_BENCH_HTTP_BIG=1 it is 1 GiB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_files.h"
#include "bench_ratio.h"
#include "net/http/http_client.h"

namespace {

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool Listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

struct Server {
  bench::TempDir dir{"qirhttpbench"};
  uint64_t size;
  int port = 0;
  pid_t pid = -1;
  Server() {
    const char* big = std::getenv("QIR_BENCH_HTTP_BIG");
    size = big != nullptr && *big == '1' ? (uint64_t{1} << 30) : (uint64_t{64} << 20);
    bench::MustRun("truncate -s " + std::to_string(size) + " " + dir.path() + "/body");
    port = FreePort();
    const std::string d = dir.path();
    std::ofstream(d + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nerror_log " << d << "/error.log warn;\npid " << d
        << "/nginx.pid;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  client_body_temp_path " << d
        << "/t1;\n  proxy_temp_path " << d << "/t2;\n  fastcgi_temp_path " << d << "/t3;\n  uwsgi_temp_path "
        << d << "/t4;\n  scgi_temp_path " << d << "/t5;\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    root " << d << ";\n  }\n}\n";
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execlp("nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
             (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !Listening(port); ++i) usleep(10000);
    if (!Listening(port)) std::abort();
  }
  ~Server() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/body"; }
};

Server& S() {
  static Server s;
  return s;
}

void Ours() {
  _HTTP_TARGET_A target = {"127.0.0.1", static_cast<unsigned>(S().port), "/body", "", 0, 0, 0};
  HTTP_HANDLE h = nullptr;
  if (HTTPOpenRequestA(HTTP_METHOD_GET, &target, nullptr, nullptr, &h, nullptr, 60, nullptr, nullptr,
                       nullptr) != 0)
    std::abort();
  static char sink[4096];
  uint64_t total = 0;
  size_t got = 0;
  HTTP_CLIENT_ERROR e;
  while ((e = HTTPReadData(h, sink, sizeof sink, &got, true, nullptr)) == HTTP_CLIENT_SUCCESS) total += got;
  HTTPCloseHandle(h);
  if (e != HTTP_CLIENT_ERROR_END_OF_DATA || total != S().size) std::abort();
  benchmark::DoNotOptimize(sink);
}

void Curl() { bench::MustRun("curl -s --noproxy '*' -o /dev/null " + S().Url()); }

void BM_ours_get(benchmark::State& state) {
  for (auto _ : state) Ours();
}
void BM_curl_get(benchmark::State& state) {
  for (auto _ : state) Curl();
}
BENCHMARK(BM_ours_get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_get)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  double ours = bench::BestSeconds(Ours, 1, 3), theirs = bench::BestSeconds(Curl, 1, 3);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf(
      "http GET of %llu MiB in 4096-byte reads: ours %.1f ms, curl %.1f ms, ratio curl/ours %.2f (target >= 0.50), "
      "peak RSS %ld KiB\n",
      static_cast<unsigned long long>(S().size >> 20), ours * 1e3, theirs * 1e3, theirs / ours, u.ru_maxrss);
}

void Setup() { S(); }

const bench::RatioReport kReport(PrintRatio, Setup);

}  // namespace
