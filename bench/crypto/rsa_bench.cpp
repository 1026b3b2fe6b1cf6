// Public-key verification rate against OpenSSL's libcrypto in the same run:
// PKCS#1 v1.5 RSA-2048 and RSA-4096 (e = 65537), and DSA-2048 (q of 256
// bits) through the OpenPGP verifier with a trusted signing key. Each
// "ratio" line is our verifications per second divided by OpenSSL's, the
// median and range over alternating pairs of runs, with its target.
// QIR_BENCH_PORTABLE=1 runs our portable arithmetic instead of the BMI2 and
// ADX instructions.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/pgp/pgp.h"
#include "crypto/rsa/bigint.h"
#include "crypto/rsa/rsa.h"
#include "crypto/stream.h"
#include "bench_ratio.h"

namespace {

// Makes RSA and DSA keys with OpenSSL, signs once with each, and times how fast both libraries
// verify that signature. RsaCase and DsaCase keep the key and signature in the forms both sides
// need and offer the same Ours and Theirs pair, which Loop and PrintRatios call. Each case is a
// static built at first use, and its constructor aborts unless both sides accept the signature, so
// a quick rejection is not mistaken for speed.
std::vector<unsigned char> BnBytes(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) std::abort();
  // BN_num_bytes gives the shortest length, so the first octet of a nonzero number is never zero.
  // The bits lambda in DsaCase relies on that.
  std::vector<unsigned char> out(size_t(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

ByteArray Bytes(const std::vector<unsigned char>& v) {
  ByteArray b;
  b.CopyData(long(v.size()), v.data());
  return b;
}

// Signs a finished digest without hashing it again. pkcs1 is for RSA keys; DSA takes no padding
// and passes false.
std::vector<unsigned char> SignDigest(EVP_PKEY* key, const unsigned char* digest, size_t n, bool pkcs1) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  if (pkcs1) {
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // Naming the hash makes OpenSSL wrap the digest in the PKCS#1 DigestInfo for SHA-256, so n
    // must be 32.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  }
  size_t len = 0;
  // A null buffer asks only for the greatest possible length.
  EVP_PKEY_sign(ctx, nullptr, &len, digest, n);
  std::vector<unsigned char> sig(len);
  if (EVP_PKEY_sign(ctx, sig.data(), &len, digest, n) != 1) std::abort();
  // A DER-coded DSA signature can come out shorter than the length first reported, so the unused
  // tail is cut off.
  sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

// One RSA key with a signature, verified by both sides.
struct RsaCase {
  explicit RsaCase(int bits) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits));
    // RSA verification starts from the digest, so no message is needed and a fixed pattern will
    // do.
    digest.assign(32, 0x5a);
    sig = SignDigest(key, digest.data(), digest.size(), true);
    ours = RSACryptoServiceProvider::Create();
    RSAParameters p;
    p.modulus = Bytes(BnBytes(key, OSSL_PKEY_PARAM_RSA_N));
    p.exponent = Bytes(BnBytes(key, OSSL_PKEY_PARAM_RSA_E));
    if (!ours->Init(bits) || !ours->ImportParameters(&p)) std::abort();
    hash = Bytes(digest);
    sigBytes = Bytes(sig);
    // Prepared once and used again by each Theirs call, which keeps the context setup out of the
    // timing.
    ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    if (!Ours() || !Theirs()) std::abort();
  }
  bool Ours() {
    return static_cast<RSACryptoServiceProvider*>(ours.get())
        ->VerifyHash(hash, HashAlgorithm::SHA256, sigBytes, true);
  }
  bool Theirs() { return EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1; }
  EVP_PKEY* key;
  EVP_PKEY_CTX* ctx;
  std::vector<unsigned char> digest, sig;
  CountedPtr<CRSA> ours;
  ByteArray hash, sigBytes;
};

void Put(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
// New-format OpenPGP packet: 0xff announces a four-octet length, high octet first, which suits a
// body of any size here. Tag 2 with 70 octets starts c2 ff 00 00 00 46.
std::string Packet(int tag, const std::string& body) {
  std::string h;
  h += char(0xc0 | tag);
  h += char(0xff);
  uint32_t n = uint32_t(body.size());
  unsigned char len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  Put(h, len, 4);
  return h + body;
}
// OpenPGP integer: a two-octet bit count, then the number without leading zeros. 00 01 ff has one
// octet skipped and (3 - 1 - 1) * 8 + 1 = 9 bits, giving 00 09 01 ff. Zero or empty input gives
// just 00 00.
std::string Mpi(const std::vector<unsigned char>& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  std::string out;
  int bits = 0;
  // __builtin_clz is undefined for 0; the skipped zeros and this test keep it from being called
  // so.
  if (i < v.size()) bits = int((v.size() - i - 1) * 8) + (32 - __builtin_clz(v[i]));
  out += char(bits >> 8);
  out += char(bits);
  out.append(reinterpret_cast<const char*>(v.data() + i), v.size() - i);
  return out;
}

// A DSA key and a one-pass signed message made with it.
struct DsaCase {
  // DSA keys take two steps, domain parameters first and then a key from them. The rest builds by
  // hand a message of one-pass, literal and signature packets around a signature made by OpenSSL.
  DsaCase() {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY_paramgen_init(pctx);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 2048);
    // With q as long as a SHA-256 digest, the digest is used whole.
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 256);
    EVP_PKEY* params = nullptr;
    if (EVP_PKEY_paramgen(pctx, &params) != 1) std::abort();
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
    EVP_PKEY_keygen_init(kctx);
    if (EVP_PKEY_keygen(kctx, &key) != 1) std::abort();
    EVP_PKEY_CTX_free(kctx);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(params);
    // The order p, q, g, public value counts: the PGPPublicKey constructor below is given them by
    // index.
    for (const char* n :
         {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY})
      numbers.push_back(BnBytes(key, n));
    // A made-up ID. It goes into the one-pass packet, the signature packet and the public key
    // alike, so that they name the same key.
    for (int i = 0; i < 8; ++i) id.id[i] = uint8_t(0xd0 + i);

    const std::string content(64, 'c');
    // The length is given because the text holds zero octets, at which a plain C string would end.
    std::string head = std::string("\x04\x00\x11\x08\x00\x06\x05\x02\x5f\x00\x00\x00", 12);
    // Ends with the length of head, 12 = 0x0c, as four octets. If head changes in length, this
    // must follow.
    std::string trailer = std::string("\x04\xff\x00\x00\x00\x0c", 6);
    // The signed octets in their order. The trailer is hashed but not sent; the packets below
    // carry only content and head.
    std::string hashed = content + head + trailer;
    digest.resize(32);
    SHA256(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest.data());
    std::vector<unsigned char> der = SignDigest(key, digest.data(), 32, false);
    // d2i_DSA_SIG moves the pointer it is given, so it gets a separate one.
    const unsigned char* p = der.data();
    DSA_SIG* ds = d2i_DSA_SIG(nullptr, &p, long(der.size()));
    const BIGNUM *r, *s;
    // r and s still belong to ds, so both are copied out before DSA_SIG_free.
    DSA_SIG_get0(ds, &r, &s);
    std::vector<unsigned char> rb(size_t(BN_num_bytes(r))), sb(size_t(BN_num_bytes(s)));
    BN_bn2bin(r, rb.data());
    BN_bn2bin(s, sb.data());
    DSA_SIG_free(ds);

    std::string onePass = std::string("\x03\x00\x08\x11", 4);
    Put(onePass, id.id, 8);
    onePass += '\x01';
    std::string literal = std::string("b\0\0\0\0\0", 6) + content;
    // What follows head here, the key ID included, is outside the signed digest.
    std::string sig = head + std::string("\x00\x0a\x09\x10", 4);
    Put(sig, id.id, 8);
    // OpenPGP sends the first two digest octets in clear before the signature numbers.
    Put(sig, digest.data(), 2);
    sig += Mpi(rb) + Mpi(sb);
    message = Packet(4, onePass) + Packet(11, literal) + Packet(2, sig);
    derSig = der;

    // Exact bit length, for a nonzero first octet: 256 octets starting with 0x80 or more give 255
    // * 8 + 8 = 2048.
    auto bits = [](const std::vector<unsigned char>& v) {
      return uint16_t((v.size() - 1) * 8 + (32 - __builtin_clz(v[0])));
    };
    int64_t created = 0;
    ours.reset(new PGPPublicKey(PGPPublicKey::kDSA, &id, &created, bits(numbers[0]), numbers[0].data(),
                                bits(numbers[1]), numbers[1].data(), bits(numbers[2]), numbers[2].data(),
                                bits(numbers[3]), numbers[3].data()));
    list[0] = ours.get();
    ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_verify_init(ctx);
    if (!Ours() || !Theirs()) std::abort();
  }
  // Reading uses up the streams, so they are set up anew for each call. Our time therefore
  // includes reading the packets and hashing the 64 octets of content, while Theirs starts from
  // the finished digest. Zero means verified.
  bool Ours() {
    MemoryInputStream mem;
    BinaryInputStream bin;
    mem.Init(message.data(), message.size(), false);
    bin.SetInputStream(&mem);
    PGPPublicKeyArray_t signing{1, list};
    size_t off, len;
    return PGPVerifySignature(&bin, false, nullptr, &signing, nullptr, nullptr, nullptr, &off, &len, nullptr,
                              nullptr) == 0;
  }
  bool Theirs() { return EVP_PKEY_verify(ctx, derSig.data(), derSig.size(), digest.data(), 32) == 1; }
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  PGP_KEY_ID id;
  std::vector<std::vector<unsigned char>> numbers;
  std::vector<unsigned char> digest, derSig;
  std::string message;
  std::unique_ptr<PGPPublicKey> ours;
  // Borrows the pointer that ours owns.
  PGPPublicKey* list[1];
};

// Built at the first call, so a case that is not asked for costs no key generation.
RsaCase& Rsa2048() {
  static RsaCase c(2048);
  return c;
}
RsaCase& Rsa4096() {
  static RsaCase c(4096);
  return c;
}
DsaCase& Dsa2048() {
  static DsaCase c;
  return c;
}

// The case comes in as an argument, so its keys are made before the timed loop starts.
template <class C>
void Loop(benchmark::State& state, C& c, bool ours) {
  for (auto _ : state) benchmark::DoNotOptimize(ours ? c.Ours() : c.Theirs());
}

}  // namespace

static void BM_ours_rsa2048(benchmark::State& s) { Loop(s, Rsa2048(), true); }
static void BM_openssl_rsa2048(benchmark::State& s) { Loop(s, Rsa2048(), false); }
static void BM_ours_rsa4096(benchmark::State& s) { Loop(s, Rsa4096(), true); }
static void BM_openssl_rsa4096(benchmark::State& s) { Loop(s, Rsa4096(), false); }
static void BM_ours_dsa2048(benchmark::State& s) { Loop(s, Dsa2048(), true); }
static void BM_openssl_dsa2048(benchmark::State& s) { Loop(s, Dsa2048(), false); }
BENCHMARK(BM_ours_rsa2048);
BENCHMARK(BM_openssl_rsa2048);
BENCHMARK(BM_ours_rsa4096);
BENCHMARK(BM_openssl_rsa4096);
BENCHMARK(BM_ours_dsa2048);
BENCHMARK(BM_openssl_dsa2048);

namespace {

bool Portable() {
  const char* portable = std::getenv("QIR_BENCH_PORTABLE");
  return portable && *portable == '1';
}

void PrintRatios() {
  // The label says portable in two cases: when the environment asks for it, and when the CPU lacks
  // the instructions.
  std::printf("verification rate ratio ours/openssl (%s), median [range] of alternating pairs:\n",
              Portable() || !BigInteger::CpuArithmeticAvailable() ? "portable code"
                                                                  : "BMI2/ADX instructions");
  struct {
    const char* name;
    std::function<bool()> ours, theirs;
    // Passed to TimePairs; set lower for the slower verifications.
    int count;
    double aim;
  } rows[] = {
      {"rsa2048", [] { return Rsa2048().Ours(); }, [] { return Rsa2048().Theirs(); }, 200, 0.7},
      {"rsa4096", [] { return Rsa4096().Ours(); }, [] { return Rsa4096().Theirs(); }, 50, 0.7},
      {"dsa2048", [] { return Dsa2048().Ours(); }, [] { return Dsa2048().Theirs(); }, 20, 0.5},
  };
  for (auto& r : rows) {
    const bench::Pairs p = bench::TimePairs([&] { benchmark::DoNotOptimize(r.ours()); },
                                            [&] { benchmark::DoNotOptimize(r.theirs()); }, r.count, 9);
    std::printf("  ratio %-8s %s (target >= %.2f; ours %.1f us, openssl %.1f us)\n", r.name,
                p.SpeedOfA().Text().c_str(), r.aim, p.MedianA() * 1e6, p.MedianB() * 1e6);
  }
}

// Without the variable the arithmetic is left at its default choice.
void UseCode() {
  if (Portable()) BigInteger::UseCpuArithmetic(false);
}

const bench::RatioReport kReport(PrintRatios, UseCode);

}  // namespace
