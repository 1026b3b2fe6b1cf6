// A body from nginx over TLS read through the TLS transport's ReceiveTimeout
// in 4096-byte reads, against the same reads through OpenSSL's own socket BIO
// (SSL_read on the descriptor) in the same run. 64 MiB by default; set
// QIR_BENCH_TLS_MIB (1024 for 1 GiB) for another size. The "ratio" line is
// the reference's time divided by ours, the median and range over
// alternating pairs of runs (target: at least 0.90).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_files.h"
#include "bench_ratio.h"
#include "net/transport/transport.h"

namespace {

// Fetches one file over TLS from a local nginx, through CTransportSSL in Ours and straight through
// libssl in Reference, and compares the times. Both make a new connection per call, so the
// handshake is part of each time. S() starts the server at first use, with a certificate for the
// name both clients connect to. The request asks for Connection: close because both loops read
// until the connection ends, without looking at the reply header.
const char kRequest[] = "GET /body HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// Binding port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed so that nginx can bind the same port.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  close(fd);
  return ntohs(a.sin_port);
}

// nginx on a free loopback port serving one body file over TLS, with a
// certificate for localhost under a root that the process then trusts.
struct Server {
  bench::TempDir dir{"qirtlsbench"};
  // Initialized before the constructor body, which writes it into the configuration.
  int port = FreePort();
  pid_t pid = -1;
  size_t size;
  Server() {
    const char* mib = getenv("QIR_BENCH_TLS_MIB");
    // Given in MiB: 1024 << 20 is 1 GiB.
    size = static_cast<size_t>(mib ? atol(mib) : 64) << 20;
    const std::string d = dir.path();
    // One shell runs the whole chain, so the cd holds for each step and && stops at the first
    // failure. The leaf is signed by a separate root and carries localhost as its alternative
    // name, since Reference checks both chain and name. The body is a sparse file of zeros.
    bench::MustRun(
        "cd " + d +
        " && mkdir -p www tmp"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=root"
        " -keyout root.key -out root.pem 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost"
        " -keyout leaf.key -out leaf.csr 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost\\n' > leaf.ext"
        " && openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2"
        " -extfile leaf.ext -out leaf.pem 2>/dev/null"
        " && truncate -s " +
        std::to_string(size) + " www/body");
    // The stream is a temporary, closed at the end of the statement, so nginx finds a complete
    // file. daemon and master_process off keep nginx in the forked process, whose pid is the one
    // killed later.
    std::ofstream(d + "/nginx.conf") << "daemon off; master_process off; worker_processes 1; pid " << d
                                     << "/nginx.pid;\n"
                                     << "error_log " << d << "/error.log;\n"
                                     << "events { worker_connections 16; }\n"
                                     << "http { access_log off; client_body_temp_path " << d
                                     << "/tmp; proxy_temp_path " << d << "/tmp;"
                                     << " fastcgi_temp_path " << d << "/tmp; uwsgi_temp_path " << d
                                     << "/tmp; scgi_temp_path " << d << "/tmp;\n"
                                     << "  server { listen 127.0.0.1:" << port << " ssl; ssl_certificate "
                                     << d << "/leaf.pem;"
                                     << " ssl_certificate_key " << d
                                     << "/leaf.key; ssl_session_tickets off; root " << d << "/www; }\n}\n";
    pid = fork();
    if (pid == 0) {
      // Its own process group, so that the destructor can signal nginx together with any children.
      setpgid(0, 0);
      execlp("nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c",
             (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      // Only reached when nginx cannot be run; _exit leaves the parent's exit handlers and buffers
      // alone.
      _exit(127);
    }
    // OpenSSL's default file of trusted roots; the 1 replaces a value that is already set. Set
    // after the fork, so nginx does not inherit it.
    setenv("SSL_CERT_FILE", (d + "/root.pem").c_str(), 1);
    // Wait until it listens.
    for (int i = 0; i < 500; ++i) {
      // Each try takes a new socket, because one whose connect failed cannot be relied on for
      // another.
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      // Leaves the constructor with the server ready. Otherwise 500 tries 10 ms apart, about 5
      // seconds, end in the abort below.
      if (up) return;
      usleep(10000);
    }
    std::abort();
  }
  ~Server() {
    if (pid > 0) {
      // The group first, then the process itself in case it had not yet made its group. waitpid
      // then clears the ended child.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

Server& S() {
  static Server s;
  return s;
}

// The whole reply (header and body) through the TLS transport.
void Ours() {
  CTransportSSL t;
  if (t.SetTransportType(TRANSPORT_TYPE_TLS) != 0 || t.Connect("localhost", S().port, 0, 30) != 0)
    std::abort();
  // sizeof counts the closing zero of the string, which must not be sent.
  if (t.SendTimeout(kRequest, sizeof kRequest - 1) != static_cast<long>(sizeof kRequest - 1)) std::abort();
  char buf[4096];
  size_t got = 0, total = 0;
  while (t.ReceiveTimeout(buf, sizeof buf, &got) == HTTP_CLIENT_SUCCESS) total += got;
  // total includes the reply header, so it is compared as a lower bound and not for equality.
  if (total < S().size) std::abort();
}

// The same reads through libssl on the descriptor.
void Reference() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_default_verify_paths(ctx);
  // With SSL_VERIFY_PEER a chain that does not lead to a trusted root fails SSL_connect.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  // This is the name the certificate must match; the next call sends the name to the server in the
  // handshake.
  SSL_set1_host(ssl, "localhost");
  SSL_set_tlsext_host_name(ssl, "localhost");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(S().port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  // Puts a socket BIO over the descriptor without taking ownership, which is why fd is closed
  // separately after SSL_free.
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) std::abort();
  if (SSL_write(ssl, kRequest, sizeof kRequest - 1) != static_cast<int>(sizeof kRequest - 1)) std::abort();
  char buf[4096];
  size_t total = 0;
  // Signed, because 0 and negative results both end the loop; the size check then tells a full
  // body from a broken one.
  int n;
  while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  if (total < S().size) std::abort();
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
}

void BM_transport_tls_receive(benchmark::State& state) {
  for (auto _ : state) Ours();
  // Counts the body alone, without the reply header or TLS overhead.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(S().size));
}
void BM_openssl_socket_bio(benchmark::State& state) {
  for (auto _ : state) Reference();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(S().size));
}
// Each iteration is a whole transfer, so the number is fixed at three instead of being left to the
// library.
BENCHMARK(BM_transport_tls_receive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_openssl_socket_bio)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRatio() {
  // Ours is side A, so its speed relative to B is the reference's time over ours: 100 ms against
  // 110 ms gives about 0.91.
  const bench::Pairs p = bench::TimePairs(Ours, Reference);
  std::printf(
      "TLS body of %zu MiB in 4096-byte reads: ours %.1f ms, OpenSSL socket BIO %.1f ms, "
      "ratio reference/ours %s (target >= 0.90)\n",
      S().size >> 20, p.MedianA() * 1e3, p.MedianB() * 1e3, p.SpeedOfA().Text().c_str());
}

// No setup or teardown is passed: S() starts nginx when first called, and the static Server kills
// it at exit.
const bench::RatioReport kReport(PrintRatio);

}  // namespace
