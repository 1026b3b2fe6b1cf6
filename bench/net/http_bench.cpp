// A large GET from nginx on loopback through HTTPOpenRequestA and
// HTTPReadData in 4096-byte reads into a discarding sink, against
// `curl -s -o /dev/null` of the same URL, in the same run. The ratio line
// gives curl's time divided by ours, the median and range over alternating
// pairs of runs (plain target: at least 0.5, TLS over nginx with a
// self-signed certificate that the verify callback accepts: at least 0.9) and
// the peak resident size after the reads. The body is 64 MiB; with
// QIR_BENCH_HTTP_BIG=1 it is 1 GiB.
#include <arpa/inet.h>
#include <fcntl.h>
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

// Runs a private nginx on two loopback ports, one plain and one TLS, and times a whole GET of one
// file through our client and through a curl process. S() starts the server at first use, and
// Setup calls it so that the start is not measured. Ours and Curl leave through Server::Die when a
// transfer fails. FreePort binds port 0 to let the kernel choose, and returns 0 if that fails.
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

// A connection that succeeds and is closed at once is the whole test; each probe needs its own
// socket.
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
  int tlsPort = 0;
  pid_t pid = -1;
  Server() {
    const char* big = std::getenv("QIR_BENCH_HTTP_BIG");
    size = big != nullptr && *big == '1' ? (uint64_t{1} << 30) : (uint64_t{64} << 20);
    // truncate makes a sparse file that reads as zeros, so even 1 GiB is ready at once and takes
    // almost no disk space.
    bench::MustRun("truncate -s " + std::to_string(size) + " " + dir.path() + "/body");
    port = FreePort();
    // FreePort has already released the first port, so the kernel may hand it out again.
    do tlsPort = FreePort();
    while (tlsPort == port);
    const std::string d = dir.path();
    bench::MustRun(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 2 -subj "
        "/CN=localhost -keyout " +
        d + "/key.pem -out " + d + "/cert.pem 2>/dev/null");
    // With daemon and master_process off, nginx stays in the forked process, so pid is the one to
    // kill and wait for. The temporary stream closes at the end of the statement, so the file is
    // complete before the fork. The temp paths keep nginx out of system folders.
    std::ofstream(d + "/nginx.conf")
        << "daemon off;\nmaster_process off;\nerror_log " << d << "/error.log warn;\npid " << d
        << "/nginx.pid;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  client_body_temp_path " << d
        << "/t1;\n  proxy_temp_path " << d << "/t2;\n  fastcgi_temp_path " << d << "/t3;\n  uwsgi_temp_path "
        << d << "/t4;\n  scgi_temp_path " << d << "/t5;\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    listen 127.0.0.1:" << tlsPort << " ssl;\n    ssl_certificate " << d
        << "/cert.pem;\n    ssl_certificate_key " << d << "/key.pem;\n    root " << d << ";\n  }\n}\n";
    pid = fork();
    if (pid == 0) {
      // A process group of its own lets Stop reach whatever nginx may start.
      setpgid(0, 0);
      // nginx keeps no pipe of ours open, so an ended benchmark is not waited for.
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
             (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      // Reached only if nginx could not be run. _exit skips the exit handlers and buffered output
      // copied from the parent.
      _exit(127);
    }
    // Up to 500 probes 10 ms apart, about 5 seconds, until both ports answer.
    for (int i = 0; i < 500 && !(Listening(port) && Listening(tlsPort)); ++i) usleep(10000);
    if (!Listening(port) || !Listening(tlsPort)) Die();
  }
  // Ends the benchmark with nginx killed.
  [[noreturn]] void Die() {
    // abort runs no destructors, so nginx has to be stopped here.
    Stop();
    std::abort();
  }
  void Stop() {
    // The test matters: kill with -1 would signal every process we are allowed to signal. The
    // second kill covers a child that has not yet made its group, and resetting pid makes a
    // repeated call harmless.
    if (pid > 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Server() { Stop(); }
  std::string Url(bool tls) const {
    return (tls ? "https://127.0.0.1:" + std::to_string(tlsPort)
                : "http://127.0.0.1:" + std::to_string(port)) +
           "/body";
  }
};

Server& S() {
  static Server s;
  return s;
}

// Zero accepts the certificate, which is self-signed and would fail an ordinary check.
QirVerifyTrustResult AcceptAny(void*, unsigned long, void*, unsigned int*) { return 0; }

void Ours(bool tls) {
  _HTTP_TARGET_A target = {"127.0.0.1",
                           static_cast<unsigned>(tls ? S().tlsPort : S().port),
                           "/body",
                           "",
                           0,
                           static_cast<unsigned char>(tls),
                           0};
  _SERVER_VERIFICATION_CFG verify = {AcceptAny, nullptr};
  HTTP_HANDLE h = nullptr;
  if (HTTPOpenRequestA(HTTP_METHOD_GET, &target, nullptr, nullptr, &h, nullptr, 60, nullptr,
                       tls ? &verify : nullptr, nullptr) != 0)
    S().Die();
  static char sink[4096];
  uint64_t total = 0;
  size_t got = 0;
  HTTP_CLIENT_ERROR e;
  while ((e = HTTPReadData(h, sink, sizeof sink, &got, true, nullptr)) == HTTP_CLIENT_SUCCESS) total += got;
  HTTPCloseHandle(h);
  // The read loop ends at the first result other than success. Only the end of the data with
  // exactly the expected size counts, so a cut transfer cannot pass as a fast one.
  if (e != HTTP_CLIENT_ERROR_END_OF_DATA || total != S().size) S().Die();
  benchmark::DoNotOptimize(sink);
}

// Starting the shell and curl is part of this time. -k accepts the self-signed certificate, and
// --noproxy keeps a proxy set in the environment out of the way.
void Curl(bool tls) {
  if (system(("curl -s -k --noproxy '*' -o /dev/null " + S().Url(tls)).c_str()) != 0) S().Die();
}

void BM_ours_get(benchmark::State& state) {
  for (auto _ : state) Ours(false);
}
void BM_curl_get(benchmark::State& state) {
  for (auto _ : state) Curl(false);
}
void BM_ours_get_tls(benchmark::State& state) {
  for (auto _ : state) Ours(true);
}
void BM_curl_get_tls(benchmark::State& state) {
  for (auto _ : state) Curl(true);
}
BENCHMARK(BM_ours_get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_get_tls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_get_tls)->Unit(benchmark::kMillisecond);

void PrintRatio() {
  for (bool tls : {false, true}) {
    const bench::Pairs p = bench::TimePairs([tls] { Ours(tls); }, [tls] { Curl(tls); });
    rusage u{};
    // Covers this process alone, not curl or nginx. The peak is for the process's whole life, so
    // the https line can never show less than the http line.
    getrusage(RUSAGE_SELF, &u);
    std::printf(
        "http%s GET of %llu MiB in 4096-byte reads: ours %.1f ms, curl %.1f ms, ratio curl/ours %s "
        "(target >= %.2f), peak RSS %ld KiB\n",
        tls ? "s" : "", static_cast<unsigned long long>(S().size >> 20), p.MedianA() * 1e3, p.MedianB() * 1e3,
        p.SpeedOfA().Text().c_str(), tls ? 0.9 : 0.5, u.ru_maxrss);
  }
}

void Setup() { S(); }

// No teardown is passed; the static Server stops nginx when it is destroyed at exit.
const bench::RatioReport kReport(PrintRatio, Setup);

}  // namespace
