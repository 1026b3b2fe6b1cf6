// RSA and big integers when memory runs out: every entry point reports failure,
// none throws. Key and signature are made by OpenSSL's command line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crypto/rsa/bigint.h"
#include "crypto/rsa/rsa.h"
#include "testsupport/alloc_sweep.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunOrFail;
using testsupport::ShellQuote;
using testsupport::SweepAllocationFailures;
using testsupport::UnderFailure;

// Copies by explicit length, so zero octets inside s are kept. A failed copy is recorded by
// EXPECT_TRUE and the array is returned regardless, so this belongs outside an allocation sweep,
// where a failed allocation would count as a test failure.
ByteArray Bytes(const std::string& s) {
  ByteArray b;
  EXPECT_TRUE(b.CopyData(long(s.size()), reinterpret_cast<const unsigned char*>(s.data())));
  return b;
}

// An odd digit count gets a zero in front so that digits pair into octets: "10001" becomes
// "010001", three octets.
ByteArray HexBytes(std::string hex) {
  if (hex.size() % 2) hex = "0" + hex;
  std::vector<uint8_t> v = testsupport::FromHex(hex);
  return Bytes(std::string(v.begin(), v.end()));
}


class RsaOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sweep needs to make allocations fail, which cannot be done when a sanitizer supplies the
    // allocator, so the tests are skipped there.
    if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
    // The folder object lives only until SetUp returns, so whatever the tests need is read into
    // the members before that.
    testsupport::FixtureDir dir("rsa");
    const std::string pem = dir.file("key.pem"), data = dir.file("data"), sig = dir.file("sig");
    RunOrFail("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + ShellQuote(pem) +
              " 2>/dev/null");
    ASSERT_TRUE(testsupport::WriteFile(data, "repository metadata\n"));
    RunOrFail("openssl dgst -sha256 -sign " + ShellQuote(pem) + " -out " + ShellQuote(sig) + " " +
              ShellQuote(data));
    // The digest is raw octets, 32 for SHA-256, not hex text.
    m_hash = RunOrFail("openssl dgst -sha256 -binary " + ShellQuote(data));
    m_signature = testsupport::ReadFileOrEmpty(sig);
    std::istringstream numbers(
        RunOrFail(testsupport::PythonTool("crypto/tools/rsa_numbers.py") + " public " + ShellQuote(pem)));
    // The script's output is split at white space, modulus first, then exponent.
    numbers >> m_modulusHex >> m_exponentHex;
  }

  std::string m_hash, m_signature, m_modulusHex, m_exponentHex;
};

TEST_F(RsaOutOfMemory, VerificationFailsWithoutThrowing) {
  // Inputs are built before the sweep starts. Inside the lambda, a failed allocation has to
  // surface as a false return from the library calls.
  const ByteArray modulus = HexBytes(m_modulusHex), exponent = HexBytes(m_exponentHex);
  const ByteArray hash = Bytes(m_hash);
  ByteArray signature = Bytes(m_signature);
  ByteArray padded = Bytes(std::string(2, '\0') + m_signature);  // OS2IP copies to strip the zeros
  SweepAllocationFailures(UnderFailure::kFails, [&] {
    CountedPtr<CRSA> key = RSACryptoServiceProvider::Create();
    if (!key || !key->Init(1024)) return false;
    RSAParameters p;
    p.modulus = modulus;
    p.exponent = exponent;
    if (!key->ImportParameters(&p)) return false;
    // VerifyHash is called on the provider class, so the pointer from Create() is cast down; key
    // keeps the object alive.
    auto* provider = static_cast<RSACryptoServiceProvider*>(key.get());
    if (!provider->VerifyHash(hash, HashAlgorithm::SHA256, padded, false)) return false;
    RSAPKCS1SignatureDeformatter deformatter{CountedPtr<AsymmetricAlgorithm>(key)};
    deformatter.SetHashAlgorithm(HashAlgorithm::SHA256);
    // The outer hash is const, so the deformatter is given a modifiable copy.
    ByteArray h = hash;
    return deformatter.VerifySignature(h, signature);
  });
}

TEST_F(RsaOutOfMemory, EncodingAndConversionsFailWithoutThrowing) {
  const ByteArray hash = Bytes(m_hash);
  CountedPtr<HashAlgorithm> sha256 = HashAlgorithm::Create(HashAlgorithm::SHA256);
  ASSERT_TRUE(sha256);
  ByteArray expected;
  // The reference encoding is made while memory is available. 128 is the octet length of a
  // 1024-bit modulus.
  ASSERT_TRUE(PKCS1::Encode_v15(sha256.get(), hash, 128, expected, true));
  SweepAllocationFailures(UnderFailure::kFails, [&] {
    ByteArray em, bare, wide, narrow;
    if (!PKCS1::Encode_v15(sha256.get(), hash, 128, em, true)) return false;
    if (!PKCS1::Encode_v15(sha256.get(), hash, 128, bare, false)) return false;
    // The 32-octet digest is widened to 40 octets with eight zeros in front, and OS2IP strips them
    // again. A digest that itself began with 00 would come back shorter; the text hashed is fixed,
    // so the digest does not vary between runs.
    if (!PKCS1::I2OSP(hash, 40, wide) || !PKCS1::OS2IP(wide, narrow)) return false;
    // Success has to come with the right contents: a call that ran out of memory yet returned true
    // with a damaged result is caught here.
    return ByteArray::Compare(em, expected) && bare.Length() == 128 && wide.Length() == 40 &&
           ByteArray::Compare(narrow, hash);
  });
}

// base^e mod m, the inverse of base mod m, base x base mod m, base div and
// mod m: the results, or false.
struct Results {
  BigInteger power, inverse, square, quotient, remainder;
  bool operator==(const Results& o) const {
    return power == o.power && inverse == o.inverse && square == o.square && quotient == o.quotient &&
           remainder == o.remainder;
  }
};

// Computes the five results with all operands at the modulus width, 128 * 8 = 1024 bits for the
// test key. On false, out may hold some finished results, so callers must not use it.
bool Compute(const ByteArray& modulus, const ByteArray& base, const ByteArray& exponent, Results& out) {
  BigInteger m, a, e;
  const unsigned bits = unsigned(modulus.Length()) * 8;
  if (!m.SetBitLength(bits) || !a.SetBitLength(bits) || !e.SetBitLength(bits)) return false;
  m.Clear();
  a.Clear();
  e.Clear();
  if (!m.Set(modulus.GetData(), unsigned(modulus.Length())) ||
      !a.Set(base.GetData(), unsigned(base.Length())) ||
      !e.Set(exponent.GetData(), unsigned(exponent.Length())))
    return false;
  if (!BigInteger::Powm(out.power, a, e, m) || !BigInteger::Invm(out.inverse, a, m)) return false;
  // Mulm is called with the result also as its first operand, so square starts as a copy of a.
  // This covers the in-place form, and the CopyFrom adds another allocation that can fail.
  if (!out.square.CopyFrom(a) || !BigInteger::Mulm(out.square, out.square, a, m)) return false;
  // A valid signature is below its modulus, so with the signature as base the quotient is 0 and
  // the remainder is the base itself.
  return BigInteger::Div(out.quotient, out.remainder, a, m);
}

TEST_F(RsaOutOfMemory, BigIntegerArithmeticFailsWithoutThrowing) {
  const ByteArray modulus = HexBytes(m_modulusHex), base = Bytes(m_signature), exponent = HexBytes("010001");
  // Computed once before the sweep, so a run that claims success can be compared with a result
  // made with memory available.
  Results expected;
  ASSERT_TRUE(Compute(modulus, base, exponent, expected));
  SweepAllocationFailures(UnderFailure::kFails, [&] {
    Results got;
    return Compute(modulus, base, exponent, got) && got == expected;
  });
}

}  // namespace
