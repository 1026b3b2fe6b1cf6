// Digest throughput against OpenSSL's EVP digests in the same run. Each
// "ratio" line is our bytes per second divided by OpenSSL's (1.0 = as fast),
// the median and range over alternating pairs of runs.
// QIR_BENCH_PORTABLE=1 runs our portable code instead of the SHA instructions;
// pair it with OPENSSL_ia32cap=":~0x20000000" to compare without them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/digest/digest_cpu.h"
#include "crypto/digest/md5.h"
#include "crypto/digest/sha1.h"
#include "crypto/digest/sha2.h"
#include "bench_ratio.h"

namespace {

// Hashes one shared 1 MiB buffer with our digests and with OpenSSL's, choosing the algorithm by
// name. Data builds the buffer once, Run loops over one side for the registered benchmarks, and
// PrintRatios times both sides in pairs. The same name selects a branch in Ours and an EVP digest
// in Theirs, so it must be known to both.
const size_t kSize = 1 << 20;

const std::vector<unsigned char>& Data() {
  // Filled once, at first use. Run asks for it before its loop, so the filling is not timed.
  static std::vector<unsigned char> d = [] {
    std::vector<unsigned char> v(kSize);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
  }();
  return d;
}

// A name without a branch here does nothing, and an empty call would be timed; a new algorithm
// needs its branch as well as its table row.
void Ours(const char* alg, const unsigned char* p, size_t n, unsigned char* out) {
  const std::string a = alg;
  if (a == "sha1") {
    sha1_data_struct c;
    sha1_init(&c);
    sha1_compute(&c, p, n);
    sha1_flush(&c);
    // This branch leaves out unwritten, so the signature inside the context is what must be kept
    // from being optimized away.
    benchmark::DoNotOptimize(sha1_get_signature(&c));
  } else if (a == "sha256") {
    sha256_ctx_t c;
    sha256_init(&c);
    sha256_update(&c, p, n);
    // 64 is the size of the callers' buffer, not of this digest, which has 32 octets.
    sha256_final(&c, out, 64);
  } else if (a == "sha512") {
    sha512_ctx_t c;
    sha512_init(&c);
    sha512_update(&c, p, n);
    sha512_final(&c, out, 64);
  } else if (a == "md5") {
    md5_ctx c;
    md5_init(&c);
    md5_update(&c, p, n);
    md5_final(&c, out, 16);
  }
}

// The lookup by name is part of each timed call, a small cost next to hashing 1 MiB.
void Theirs(const char* alg, const unsigned char* p, size_t n, unsigned char* out) {
  unsigned int len = 0;
  EVP_Digest(p, n, out, &len, EVP_get_digestbyname(alg), nullptr);
}

void Run(benchmark::State& state, const char* alg, bool ours) {
  const auto& d = Data();
  // Large enough for the longest digest here, SHA-512.
  unsigned char out[64];
  for (auto _ : state) {
    if (ours)
      Ours(alg, d.data(), d.size(), out);
    else
      Theirs(alg, d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

}  // namespace

// The name is both pasted and quoted: md5 defines BM_ours_md5, which passes "md5" to Run.
#define QIR_DIGEST_BENCH(alg)                                                \
  static void BM_ours_##alg(benchmark::State& s) { Run(s, #alg, true); }     \
  static void BM_openssl_##alg(benchmark::State& s) { Run(s, #alg, false); } \
  BENCHMARK(BM_ours_##alg);                                                  \
  BENCHMARK(BM_openssl_##alg);

QIR_DIGEST_BENCH(sha1)
QIR_DIGEST_BENCH(sha256)
QIR_DIGEST_BENCH(sha512)
QIR_DIGEST_BENCH(md5)

namespace {

// Looks at the first character alone: "1" and "10" switch it on; unset, empty and "0" do not.
bool Portable() {
  const char* portable = std::getenv("QIR_BENCH_PORTABLE");
  return portable && *portable == '1';
}

void UseCode() {
  if (Portable()) qir_digest_use_cpu_sha(false);
}

void PrintRatios() {
  const auto& d = Data();
  unsigned char out[64];
  std::printf("digest throughput ratio ours/openssl (%s):\n",
              Portable() ? "portable code" : "SHA instructions when present");
  const struct {
    const char* alg;
    // Zero means no target, and the target text is then left out of the line.
    double aim;
  } rows[] = {{"sha1", 0}, {"sha256", 0}, {"sha512", 0.85}, {"md5", 0}};
  for (const auto& r : rows) {
    const char* alg = r.alg;
    const bench::Pairs p = bench::TimePairs([&] { Ours(alg, d.data(), d.size(), out); },
                                            [&] { Theirs(alg, d.data(), d.size(), out); }, 8, 11);
    char target[32] = "";
    if (r.aim > 0) std::snprintf(target, sizeof target, "target >= %.2f; ", r.aim);
    // Octets per median second over 1e6: 1048576 octets in 1 ms print as 1049 MB/s.
    std::printf("  ratio %-7s %s (%sours %.0f MB/s)\n", alg, p.SpeedOfA().Text().c_str(), target,
                double(d.size()) / p.MedianA() / 1e6);
  }
}

const bench::RatioReport kReport(PrintRatios, UseCode);

}  // namespace
