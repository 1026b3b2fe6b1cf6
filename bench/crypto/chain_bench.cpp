// Chain checks of hostile same-name chains: N certificates all named CN=X,
// each signed by the next one's key, sent as one chain buffer to a handle
// whose anchor is an unrelated root. The certificates are made here with
// OpenSSL's libcrypto (RSA-1024). The ratio line is the time of a check of
// 4N certificates divided by that of N certificates: a build whose work grows
// with the square of the candidates gives about 16, one bounded per build
// about 4 (the parsing and the name comparisons still grow with N).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "crypto/x509/verify_trust.h"

namespace {

const int kSmall = 100;
const int kLarge = 4 * kSmall;
const int64_t kNow = 1735689600;  // 2025-01-01

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  if (!key) std::abort();
  return key;
}

// DER of a certificate named `subject` by `issuer`, holding `key`, signed by `signer`.
std::string Certificate(const char* subject, const char* issuer, EVP_PKEY* key, EVP_PKEY* signer,
                        long serial) {
  X509* x = X509_new();
  X509_NAME* s = X509_NAME_new();
  X509_NAME* i = X509_NAME_new();
  if (!x || !s || !i) std::abort();
  X509_NAME_add_entry_by_txt(s, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(i, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(issuer), -1, -1,
                             0);
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_set_subject_name(x, s);
  X509_set_issuer_name(x, i);
  ASN1_TIME_set(X509_getm_notBefore(x), kNow - 86400 * 365);
  ASN1_TIME_set(X509_getm_notAfter(x), kNow + 86400 * 365);
  X509_set_pubkey(x, key);
  if (X509_sign(x, signer, EVP_sha256()) <= 0) std::abort();
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  if (n <= 0) std::abort();
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  X509_NAME_free(s);
  X509_NAME_free(i);
  X509_free(x);
  return out;
}

void Append(std::string& buffer, const std::string& der) {
  const uint32_t n = static_cast<uint32_t>(der.size());
  buffer.append(reinterpret_cast<const char*>(&n), sizeof n);
  buffer += der;
}

struct Material {
  std::string root;
  std::string small, large;  // chain buffers of kSmall and kLarge same-name certificates
  X509StoreManager handle;
};

Material* g_material = nullptr;

void Setup() {
  g_material = new Material();
  Material& m = *g_material;
  EVP_PKEY* rootKey = NewKey();
  m.root = Certificate("Bench Root", "Bench Root", rootKey, rootKey, 1);
  EVP_PKEY_free(rootKey);
  std::vector<EVP_PKEY*> keys;
  for (int i = 0; i <= kLarge; ++i) keys.push_back(NewKey());
  for (int i = 0; i < kLarge; ++i) {
    const std::string der = Certificate("X", "X", keys[size_t(i)], keys[size_t(i) + 1], 100 + i);
    if (i < kSmall) Append(m.small, der);
    Append(m.large, der);
  }
  for (EVP_PKEY* k : keys) EVP_PKEY_free(k);
  _DATA_BLOB_ blob{reinterpret_cast<const uint8_t*>(m.root.data()), m.root.size()};
  if (!m.handle.SetBuiltinRoots(&blob, 1)) std::abort();
}

void Check(const std::string& buffer) {
  uint32_t status = 0;
  const QirVerifyTrustResult r = QirVerifyCertificateChain(&g_material->handle,
                                                           reinterpret_cast<const uint8_t*>(buffer.data()),
                                                           buffer.size(), kNow, 0x47, &status);
  if (r != QIR_VT_CHAIN_INVALID) std::abort();
}

void CheckSmall() { Check(g_material->small); }
void CheckLarge() { Check(g_material->large); }

void BM_SameNameChainSmall(benchmark::State& state) {
  for (auto _ : state) CheckSmall();
}
BENCHMARK(BM_SameNameChainSmall)->Unit(benchmark::kMillisecond);

void BM_SameNameChainLarge(benchmark::State& state) {
  for (auto _ : state) CheckLarge();
}
BENCHMARK(BM_SameNameChainLarge)->Unit(benchmark::kMillisecond);

void PrintRatios() {
  const bench::Pairs t = bench::TimePairs(CheckLarge, CheckSmall);
  std::printf(
      "chain check ratio %d/%d same-name RSA-1024 certificates: %s (target <= 6.00; %d: %.2f ms, %d: %.2f "
      "ms)\n",
      kLarge, kSmall, t.Ratio(true).Text().c_str(), kSmall, t.MedianB() * 1e3, kLarge, t.MedianA() * 1e3);
}

const bench::RatioReport kReport(PrintRatios, Setup);

}  // namespace
