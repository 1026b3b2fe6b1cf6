// Verifying a signed PE image against hashing the same file with our own
// SHA-256 (read in 64 KiB pieces) in the same run. The image is written here
// and signed by osslsigncode with a self-signed key made by openssl. The
// ratio line is our verification time divided by the hashing time (1.0 = as
// fast). 16 MiB by default; QIR_BENCH_AUTHENTICODE_MIB sets the size (256 for
// the large run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_ratio.h"
#include "crypto/authenticode/authenticode.h"
#include "crypto/digest/hash_algorithm.h"

namespace {

// Builds a PE file, has it signed, and times our verification of it against a plain SHA-256 pass
// over the same file. Setup fills the Material behind g_material. Verify and HashFile read it
// without a null check, so they may run only between Setup and Teardown. Both the registered
// benchmarks and PrintRatios call these two functions, and both functions abort on failure, so an
// early error exit is not timed as a fast run.
struct Material {
  bench::TempDir dir{"qir_authenticode_bench"};
  std::string image;
  // Declared before handle and so destroyed after it; the blob given to the handle points into
  // this array.
  ByteArray root;
  X509StoreManager handle;
  // Octets asked for in the section, without headers, padding or signature; throughput is counted
  // from it.
  size_t size = 0;
};

Material* g_material = nullptr;

// Low octet first, as PE fields are stored, whatever the host's order. The buffer must already
// reach at + 1.
void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A PE32 image: headers in the first 0x200 octets, one section of `size` octets.
void WriteImage(const std::string& path, size_t size) {
  // The optional header follows the 4-octet signature and the 20-octet file header, hence 0x18.
  // raw is size rounded up to the 0x200 file alignment: 1000 becomes 1511 & ~511 = 1024.
  const size_t pe = 0x80, opt = pe + 0x18, raw = (size + 0x1FF) & ~size_t(0x1FF);
  std::vector<unsigned char> h(0x200, 0);
  h[0] = 'M';
  h[1] = 'Z';
  Put32(h, 0x3C, pe);
  std::memcpy(&h[pe], "PE\0\0", 4);
  Put16(h, pe + 4, 0x14C);
  Put16(h, pe + 6, 1);
  // 96 fixed octets plus 16 directories of 8 make 224. Loaders find the section table by this
  // number, so it must agree with sec below.
  Put16(h, pe + 0x14, 224);
  Put16(h, pe + 0x16, 0x0102);
  Put16(h, opt, 0x10B);
  Put32(h, opt + 4, static_cast<uint32_t>(raw));
  Put32(h, opt + 16, 0x1000);
  Put32(h, opt + 28, 0x400000);
  Put32(h, opt + 32, 0x1000);
  Put32(h, opt + 36, 0x200);
  Put16(h, opt + 40, 6);
  Put16(h, opt + 48, 6);
  // One 0x1000 page for the headers plus the section rounded up to whole pages: 16 MiB gives
  // 0x1001000.
  Put32(h, opt + 56, static_cast<uint32_t>(0x1000 + ((raw + 0xFFF) & ~size_t(0xFFF))));
  Put32(h, opt + 60, 0x200);
  Put16(h, opt + 68, 3);
  Put32(h, opt + 92, 16);
  const size_t sec = opt + 224;
  std::memcpy(&h[sec], ".text", 5);
  // The virtual size is the unrounded size, while the raw size two fields on is the padded one.
  Put32(h, sec + 8, static_cast<uint32_t>(size));
  Put32(h, sec + 12, 0x1000);
  Put32(h, sec + 16, static_cast<uint32_t>(raw));
  Put32(h, sec + 20, 0x200);
  Put32(h, sec + 36, 0x60000020);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(h.data(), 1, h.size(), f);
  std::vector<unsigned char> piece(1 << 20);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 131 + 7);
  // Writes raw octets, not size, so that the file holds all that the section header promises. The
  // last piece is cut to what is left.
  for (size_t done = 0; done < raw; done += piece.size())
    std::fwrite(piece.data(), 1, std::min(piece.size(), raw - done), f);
  std::fclose(f);
}

void Setup() {
  g_material = new Material();
  Material& m = *g_material;
  const char* mib = std::getenv("QIR_BENCH_AUTHENTICODE_MIB");
  m.size = size_t(mib ? std::atoi(mib) : 16) << 20;
  const std::string d = m.dir.path();
  WriteImage(d + "/plain.exe", m.size);
  bench::MustRun("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=bench -keyout " + d +
                 "/key.pem -out " + d + "/cert.pem 2>/dev/null");
  bench::MustRun("openssl x509 -in " + d + "/cert.pem -outform DER -out " + d + "/cert.der");
  bench::MustRun("osslsigncode sign -certs " + d + "/cert.pem -key " + d + "/key.pem -h sha256 -in " + d +
                 "/plain.exe -out " + d + "/signed.exe >/dev/null");
  m.image = d + "/signed.exe";
  FILE* f = std::fopen((d + "/cert.der").c_str(), "rb");
  if (!f) std::abort();
  // Ample for the DER of one self-signed RSA-2048 certificate with a short name.
  unsigned char der[4096];
  const size_t n = std::fread(der, 1, sizeof der, f);
  std::fclose(f);
  m.root.CopyData(static_cast<long>(n), der);
  _DATA_BLOB_ blob{m.root.GetData(), static_cast<uint64_t>(m.root.Length())};
  if (!m.handle.SetBuiltinRoots(&blob, 1)) std::abort();
  // An untimed check that the image, the signature and the root fit together before anything is
  // measured.
  if (QirVerifyTrust(&m.handle, m.image.c_str(), QVT_FLAG_BUILTIN_ONLY, nullptr) != QIR_VT_OK) std::abort();
}

void Verify() {
  if (QirVerifyTrust(&g_material->handle, g_material->image.c_str(), QVT_FLAG_BUILTIN_ONLY, nullptr) !=
      QIR_VT_OK)
    std::abort();
}

void HashFile() {
  FILE* f = std::fopen(g_material->image.c_str(), "rb");
  if (!f) std::abort();
  HashAlgorithmSHA2 sha(HashAlgorithmSHA2::SHA256Type);
  static unsigned char piece[65536];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) sha.TransformBlock(piece, 0, n);
  // All data has gone through TransformBlock, so an empty final block only completes the digest,
  // whatever the length of the last piece.
  sha.TransformFinalBlock(piece, 0, 0);
  benchmark::DoNotOptimize(sha.Hash());
  std::fclose(f);
}

void BM_VerifySignedImage(benchmark::State& state) {
  for (auto _ : state) Verify();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_material->size));
}
BENCHMARK(BM_VerifySignedImage)->Unit(benchmark::kMillisecond);

void BM_Sha256OfTheFile(benchmark::State& state) {
  for (auto _ : state) HashFile();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_material->size));
}
BENCHMARK(BM_Sha256OfTheFile)->Unit(benchmark::kMillisecond);

void PrintRatios() {
  // Verification is side A and hashing side B; the medians are in seconds and are printed as
  // milliseconds.
  const bench::Pairs p = bench::TimePairs(Verify, HashFile);
  std::printf("ratio verify/sha256 %zu MiB: %s (verify %.1f ms, sha256 %.1f ms)\n", g_material->size >> 20,
              p.Ratio(true).Text(3).c_str(), p.MedianA() * 1e3, p.MedianB() * 1e3);
}

// The image and the keys go with their folder.
void Teardown() {
  delete g_material;
  g_material = nullptr;
}

const bench::RatioReport kReport(PrintRatios, Setup, Teardown);

}  // namespace
