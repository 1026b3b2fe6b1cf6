// RSA key sizes, PKCS#1 v1.5 encoding and verification.
// Verification runs against keys and signatures made by OpenSSL's command line
// at test time.
#include "crypto/rsa/rsa.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rsa/arithmetic_paths.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunOrFail;
using testsupport::ShellQuote;

// The length is passed explicitly, so binary signatures and digests with zero octets survive the
// copy.
ByteArray Bytes(const std::string& s) {
  ByteArray b;
  EXPECT_TRUE(b.CopyData(long(s.size()), reinterpret_cast<const unsigned char*>(s.data())));
  return b;
}

// Pads an odd digit count with a leading zero. The exponent of the e3 key is printed as "3" and
// becomes "03" here.
ByteArray HexBytes(std::string hex) {
  if (hex.size() % 2) hex = "0" + hex;
  std::vector<uint8_t> v = testsupport::FromHex(hex);
  return Bytes(std::string(v.begin(), v.end()));
}

// Uses the array's own length rather than a terminator, so embedded zeros are kept.
std::string Str(const ByteArray& b) {
  return std::string(reinterpret_cast<const char*>(b.GetData()), size_t(b.Length()));
}

struct KeyMaterial {
  int bits = 0;
  std::string modulusHex, exponentHex, pem;
};

// Builds a provider from hex numbers. Init has to come before ImportParameters, which refuses to
// work on a key that has no size yet.
CountedPtr<CRSA> MakeKey(const KeyMaterial& k) {
  CountedPtr<CRSA> key = RSACryptoServiceProvider::Create();
  EXPECT_TRUE(key);
  EXPECT_TRUE(key->Init(k.bits));
  RSAParameters p;
  p.modulus = HexBytes(k.modulusHex);
  p.exponent = HexBytes(k.exponentHex);
  EXPECT_TRUE(key->ImportParameters(&p));
  return key;
}

// Keys made on first use. Key generation takes seconds at the large sizes,
// so each key is made once per build tree into a shared folder (under a
// lock) and only read afterwards. The signatures and digests the tests have
// OpenSSL make go into the suite's fixture folder.
class RsaKeys {
 public:
  // Returns the material for a named key, making or loading it on the first request. The reference
  // stays valid while later names are added, because std::map does not move its elements.
  const KeyMaterial& Get(const std::string& name) {
    auto it = m_keys.find(name);
    if (it != m_keys.end()) return it->second;
    struct Spec {
      const char* name;
      int bits;
      const char* extra;
    } specs[] = {
        {"k1000", 1000, ""},
        {"k1024", 1024, ""},
        {"k2048", 2048, ""},
        {"k3072", 3072, "-pkeyopt rsa_keygen_primes:3"},
        {"k4096", 4096, "-pkeyopt rsa_keygen_primes:3"},
        {"k8192", 8192, "-pkeyopt rsa_keygen_primes:5"},
        {"e3", 2048, "-pkeyopt rsa_keygen_pubexp:3"},
    };
    // The entry is created before the table is searched, so a name missing from the table gives
    // bits of 0 and empty strings, and that entry is what later calls return.
    KeyMaterial& k = m_keys[name];
    for (const Spec& s : specs) {
      if (name != s.name) continue;
      k.bits = s.bits;
      const std::string shared = testsupport::BinaryDir() + "/test-fixtures/rsa";
      testsupport::NameFixturesOnFailure(shared);
      k.pem = shared + "/" + s.name + ".pem";
      // Generation is skipped if a non-empty key file exists. Otherwise the key is written to a
      // .tmp name and renamed after openssl succeeds, so an interrupted run cannot leave half a
      // key under the final name.
      const std::string make = "[ -s " + ShellQuote(k.pem) + " ] || { openssl genpkey -algorithm RSA " +
                               "-pkeyopt rsa_keygen_bits:" + std::to_string(s.bits) + " " + s.extra +
                               " -out " + ShellQuote(k.pem + ".tmp") + " 2>/dev/null && mv " +
                               ShellQuote(k.pem + ".tmp") + " " + ShellQuote(k.pem) + "; }";
      // The folder must exist before flock can open the lock file in it. The existence check runs
      // inside the lock, so of two test processes starting together the second waits and then
      // finds the finished key.
      RunOrFail("mkdir -p " + ShellQuote(shared) + " && flock " + ShellQuote(shared + "/.lock") + " sh -c " +
                ShellQuote(make));
      // The numbers are read back from the PEM file, so a key made by an earlier run is handled
      // like a new one.
      std::string out = RunOrFail(testsupport::PythonTool("crypto/tools/rsa_numbers.py") + " public " +
                                  ShellQuote(k.pem));
      std::istringstream in(out);
      in >> k.modulusHex >> k.exponentHex;
    }
    return k;
  }

 private:
  std::map<std::string, KeyMaterial> m_keys;

 public:
  // One folder serves the whole suite and file names in it are reused, so a later signature or
  // digest overwrites the earlier files.
  testsupport::FixtureDir dir{"signatures"};
};

RsaKeys* g_keys = nullptr;

class RsaVerify : public ::testing::Test {
 protected:
  // The key cache is created here and deleted in TearDownTestSuite, so it is shared by the suite's
  // tests and its fixture folder object is destroyed with it. Key() and File() dereference g_keys
  // and work only between the two.
  static void SetUpTestSuite() {
    if (!g_keys) g_keys = new RsaKeys();
  }
  static void TearDownTestSuite() {
    delete g_keys;
    g_keys = nullptr;
  }
  static const KeyMaterial& Key(const char* name) { return g_keys->Get(name); }
  static std::string File(const std::string& name) { return g_keys->dir.file(name); }

  // Signs data with `openssl dgst`; returns the signature.
  static std::string Sign(const KeyMaterial& k, const char* digest, const std::string& data) {
    // Each call overwrites "data" and "sig". A test that reads the "sig" file itself must do so
    // before the next Sign.
    testsupport::WriteFile(File("data"), data);
    RunOrFail("openssl dgst -" + std::string(digest) + " -sign " + ShellQuote(k.pem) + " -out " +
              ShellQuote(File("sig")) + " " + ShellQuote(File("data")));
    return testsupport::ReadFileOrEmpty(File("sig"));
  }
  // Returns raw digest octets. It rewrites "data" but leaves "sig" alone, so it may run between
  // Sign and a use of that file.
  static std::string Digest(const char* digest, const std::string& data) {
    testsupport::WriteFile(File("data"), data);
    return RunOrFail("openssl dgst -" + std::string(digest) + " -binary " + ShellQuote(File("data")));
  }
};

}  // namespace

TEST(RsaKeySize, LegalSizes) {
  CountedPtr<CRSA> key = RSACryptoServiceProvider::Create();
  ASSERT_TRUE(key);
  // Sizes run from 384 to 16384 in steps of 8: 388 is in range but 388 = 48 * 8 + 4, while 392 =
  // 49 * 8 is accepted. 383 and 16392 lie just outside the ends.
  struct {
    int bits;
    bool legal;
  } cases[] = {{383, false},  {384, true},    {388, false}, {392, true},
               {16384, true}, {16392, false}, {0, false},   {-8, false}};
  for (auto& c : cases) EXPECT_EQ(key->IsLegalKeySize(c.bits), c.legal) << c.bits;
  EXPECT_FALSE(key->SetKeySize(383));
  // A refused size is not stored, so the key still reports 0.
  EXPECT_EQ(key->GetKeySize(), 0);
  RSAParameters p;
  p.modulus = HexBytes("c5");
  p.exponent = HexBytes("03");
  EXPECT_FALSE(key->ImportParameters(&p));  // no Init before
  ASSERT_TRUE(key->Init(1024));
  // With the size now set, the refusal comes from the empty modulus and exponent. It leaves the
  // key without numbers, which the EncryptValue check below relies on.
  RSAParameters empty;
  EXPECT_FALSE(key->ImportParameters(&empty));
  ByteArray in = HexBytes("05"), out;
  EXPECT_FALSE(key->EncryptValue(in, out));  // no key imported
}

TEST_F(RsaVerify, OpenSSLSignaturesAtEveryKeySize) {
  const std::string data = "repository metadata\n";
  const struct {
    const char* name;
    HashAlgorithm::HashAlgorithmType type;
  } digests[] = {{"sha1", HashAlgorithm::SHA1},     {"sha224", HashAlgorithm::SHA224},
                 {"sha256", HashAlgorithm::SHA256}, {"sha384", HashAlgorithm::SHA384},
                 {"sha512", HashAlgorithm::SHA512}, {"md5", HashAlgorithm::MD5}};
  // The list covers a size that is not a multiple of 32 bits, keys with three and five primes, and
  // a public exponent of 3.
  for (const char* keyName : {"k1000", "k1024", "k2048", "k3072", "k4096", "k8192", "e3"}) {
    const KeyMaterial& k = Key(keyName);
    CountedPtr<CRSA> key = MakeKey(k);
    auto* provider = static_cast<RSACryptoServiceProvider*>(key.get());
    for (auto& d : digests) {
      // All six digests run at 2048 bits and SHA-256 alone at the other sizes: 6 + 6 * 1 = 12
      // combinations instead of 42.
      if (std::string(keyName) != "k2048" && std::string(d.name) != "sha256") continue;
      SCOPED_TRACE(std::string(keyName) + " " + d.name);
      // The OpenSSL commands run outside the lambda, so their results are made once and reused on
      // every arithmetic path.
      ByteArray sig = Bytes(Sign(k, d.name, data));
      ByteArray hash = Bytes(Digest(d.name, data));
      ByteArray otherHash = Bytes(Digest(d.name, data + "x"));
      cryptotest::OnEachArithmeticPath([&] {
        // The correct signature must pass with either value of the last argument.
        EXPECT_TRUE(provider->VerifyHash(hash, d.type, sig, true));
        EXPECT_TRUE(provider->VerifyHash(hash, d.type, sig, false));

        // The other digest has the right length, so it is the contents that must cause the
        // refusal.
        EXPECT_FALSE(provider->VerifyHash(otherHash, d.type, sig, true));
        std::string tampered = Str(sig);
        // One flipped bit is enough: RSA maps different values below the modulus to different
        // messages, so the recovered block can no longer match.
        tampered[tampered.size() / 2] ^= 0x01;
        ByteArray bad = Bytes(tampered);
        EXPECT_FALSE(provider->VerifyHash(hash, d.type, bad, true));
        // Leading zero octets change nothing; a wrong digest kind fails.
        ByteArray padded = Bytes(std::string(3, '\0') + Str(sig));
        EXPECT_TRUE(provider->VerifyHash(hash, d.type, padded, true));
      });
    }
  }
}

TEST_F(RsaVerify, EncodingMatchesWhatOpenSSLSigned) {
  // The encoded message recovered by OpenSSL equals our encoding, byte for byte.
  const KeyMaterial& k = Key("k2048");
  const std::string data = "abc";
  for (auto d :
       {std::make_pair("sha1", HashAlgorithm::SHA1), std::make_pair("sha224", HashAlgorithm::SHA224),
        std::make_pair("sha256", HashAlgorithm::SHA256), std::make_pair("sha384", HashAlgorithm::SHA384),
        std::make_pair("sha512", HashAlgorithm::SHA512), std::make_pair("md5", HashAlgorithm::MD5)}) {
    SCOPED_TRACE(d.first);
    // The returned signature is not needed; the call is made for the "sig" file that pkeyutl reads
    // next.
    Sign(k, d.first, data);
    // Padding mode none makes OpenSSL return the whole recovered block, padding included, 256
    // octets for this key.
    std::string em = RunOrFail("openssl pkeyutl -verifyrecover -pkeyopt rsa_padding_mode:none -inkey " +
                               ShellQuote(k.pem) + " -in " + ShellQuote(File("sig")));
    CountedPtr<HashAlgorithm> alg = HashAlgorithm::Create(d.second);
    ByteArray hash = Bytes(Digest(d.first, data)), out;
    // 256 is the key length in octets, 2048 / 8, and fixes how much FF padding is inserted.
    ASSERT_TRUE(PKCS1::Encode_v15(alg.get(), hash, 256, out, true));
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(testsupport::Hex(Str(out)), testsupport::Hex(em));
    EXPECT_NE(PKCS1::HashAlgorithmToOID(alg.get()), nullptr);
  }
  EXPECT_EQ(PKCS1::HashAlgorithmToOID(nullptr), nullptr);
}

TEST_F(RsaVerify, BareHashAndDeformatter) {
  const KeyMaterial& k = Key("k2048");
  CountedPtr<CRSA> key = MakeKey(k);
  std::string hash = Digest("sha256", "payload");
  // A signature whose encoded message carries the bare hash, no DigestInfo.
  testsupport::WriteFile(File("hash"), hash);
  RunOrFail("openssl pkeyutl -sign -pkeyopt rsa_padding_mode:pkcs1 -inkey " + ShellQuote(k.pem) + " -in " +
            ShellQuote(File("hash")) + " -out " + ShellQuote(File("bare")));
  ByteArray bare = Bytes(testsupport::ReadFileOrEmpty(File("bare")));
  ByteArray digestInfoSig = Bytes(Sign(k, "sha256", "payload"));
  ByteArray h = Bytes(hash);

  RSAPKCS1SignatureDeformatter def{CountedPtr<AsymmetricAlgorithm>(key)};
  // The same signature is accepted two lines further on, so the missing digest kind is the sole
  // cause of this failure.
  EXPECT_FALSE(def.VerifySignature(h, digestInfoSig));  // no digest kind yet
  def.SetHashAlgorithm(HashAlgorithm::SHA256);
  EXPECT_TRUE(def.VerifySignature(h, digestInfoSig));
  // The deformatter accepts both forms, the digest wrapped in a DigestInfo and the digest alone,
  // without being told which one it gets.
  EXPECT_TRUE(def.VerifySignature(h, bare));
  // An empty hash and an empty signature are each refused while the other argument is valid.
  ByteArray empty;
  EXPECT_FALSE(def.VerifySignature(empty, bare));
  EXPECT_FALSE(def.VerifySignature(h, empty));

  // From a finished digest object.
  CountedPtr<HashAlgorithm> alg = HashAlgorithm::Create(HashAlgorithm::SHA256);
  alg->Initialize();
  // The length 7 leaves out the literal's terminating zero, so the digest matches the one OpenSSL
  // made. The object must be finished before its digest can be handed to the deformatter.
  alg->TransformFinalBlock(reinterpret_cast<const unsigned char*>("payload"), 0, 7);
  EXPECT_TRUE(def.VerifySignature(alg.get(), digestInfoSig));

  // Has a digest kind but no key, so verification must return false rather than use a missing key.
  RSAPKCS1SignatureDeformatter noKey;
  noKey.SetHashAlgorithm(HashAlgorithm::SHA256);
  EXPECT_FALSE(noKey.VerifySignature(h, digestInfoSig));

  auto* provider = static_cast<RSACryptoServiceProvider*>(key.get());
  // Kind 0 is SHA-1; an unknown kind fails.
  std::string sha1 = Digest("sha1", "payload");
  ByteArray sha1Sig = Bytes(Sign(k, "sha1", "payload"));
  ByteArray hash1 = Bytes(sha1);
  EXPECT_TRUE(provider->VerifyHash(hash1, static_cast<HashAlgorithm::HashAlgorithmType>(0), sha1Sig, true));
  EXPECT_FALSE(provider->VerifyHash(hash1, static_cast<HashAlgorithm::HashAlgorithmType>(9), sha1Sig, true));
  // A hash of the wrong length for its kind.
  EXPECT_FALSE(provider->VerifyHash(hash1, HashAlgorithm::SHA256, sha1Sig, true));
}

TEST_F(RsaVerify, HostileSignatureValues) {
  const KeyMaterial& k = Key("k1000");
  CountedPtr<CRSA> key = MakeKey(k);
  auto* provider = static_cast<RSACryptoServiceProvider*>(key.get());
  std::string sig = Sign(k, "sha256", "x");
  ByteArray hash = Bytes(Digest("sha256", "x"));
  ByteArray good = Bytes(sig);
  // Shows that key, hash and signature are good, so the refusals below come from the changed
  // signature values.
  ASSERT_TRUE(provider->VerifyHash(hash, HashAlgorithm::SHA256, good, true));

  // EncryptValue on a 1000-bit key gives word-aligned output with leading zeros.
  ByteArray out;
  ASSERT_TRUE(key->EncryptValue(good, out));
  // 1000 bits need 125 octets, but 31.25 words of 32 bits round up to 32, which is 128 octets.
  EXPECT_EQ(out.Length(), 128);
  // The OR is zero only if all three octets are. They are the 128 - 125 = 3 octets above the
  // modulus, and a verifier has to allow for them when comparing with a 125-octet encoding.
  EXPECT_EQ(out.GetData()[0] | out.GetData()[1] | out.GetData()[2], 0);

  // s + n has the same residue: a verifier that does not refuse a value at
  // or above the modulus would accept it.
  std::string plusN = RunOrFail(testsupport::PythonTool("crypto/tools/rsa_numbers.py") + " add " +
                                testsupport::Hex(sig) + " " + k.modulusHex);
  while (!plusN.empty() && (plusN.back() == '\n')) plusN.pop_back();
  // The sum can reach 1001 bits, 251 hex digits; HexBytes then pads it to 126 octets. The trailing
  // newline was removed above because HexBytes expects digits alone.
  ByteArray above = HexBytes(plusN);
  EXPECT_FALSE(provider->VerifyHash(hash, HashAlgorithm::SHA256, above, true));
  // The modulus itself is the smallest value out of range and has residue 0.
  ByteArray modulus = HexBytes(k.modulusHex);
  EXPECT_FALSE(provider->VerifyHash(hash, HashAlgorithm::SHA256, modulus, true));
  // 125 zero octets have the right length for the key but the value 0.
  ByteArray zeros = Bytes(std::string(125, '\0'));
  EXPECT_FALSE(provider->VerifyHash(hash, HashAlgorithm::SHA256, zeros, true));
  // 200 octets exceed the 125 of the key, and with 01 in front there are no leading zeros to
  // strip.
  ByteArray tooLong = Bytes(std::string(200, '\x01'));
  EXPECT_FALSE(provider->VerifyHash(hash, HashAlgorithm::SHA256, tooLong, true));
  ByteArray empty;
  EXPECT_FALSE(provider->VerifyHash(hash, HashAlgorithm::SHA256, empty, true));

  // A key of value 0.
  CountedPtr<CRSA> zeroKey = RSACryptoServiceProvider::Create();
  ASSERT_TRUE(zeroKey->Init(1024));
  RSAParameters p;
  p.modulus = Bytes(std::string(128, '\0'));
  p.exponent = HexBytes("010001");
  // Importing a zero modulus of the right length succeeds; the refusal comes when EncryptValue
  // would have to reduce by it.
  ASSERT_TRUE(zeroKey->ImportParameters(&p));
  ByteArray one = HexBytes("01");
  EXPECT_FALSE(zeroKey->EncryptValue(one, out));

  // 512 bits cannot hold a SHA-512 DigestInfo: the encoding outgrows the key.
  CountedPtr<HashAlgorithm> sha512 = HashAlgorithm::Create(HashAlgorithm::SHA512);
  ByteArray h512 = Bytes(std::string(64, 'h')), em;
  // Encode_v15 succeeds but returns more than the 64 octets asked for: 00 01, at least eight FF
  // and 00 make 11, the SHA-512 DigestInfo prefix 19 and the digest 64, together 94. A caller must
  // therefore check the length against the key.
  ASSERT_TRUE(PKCS1::Encode_v15(sha512.get(), h512, 64, em, true));
  EXPECT_EQ(em.Length(), 94);
}

// The e = 3 forgery: 00 01 FF.. 00 DigestInfo(hash) followed by garbage, made
// into an exact cube. A verifier that parses the encoding and ignores what
// follows the digest accepts it; comparing whole encodings refuses it.
TEST_F(RsaVerify, CubeRootForgeryFails) {
  const KeyMaterial& k = Key("e3");
  // The forgery depends on the exponent being 3, so the test stops if the key was made otherwise.
  ASSERT_EQ(k.exponentHex, "3");
  CountedPtr<CRSA> key = MakeKey(k);
  std::string hash = Digest("sha256", "forged");
  // With e = 3, verification cubes the signature, so a cube below the modulus comes back
  // unreduced, exactly as it was constructed.
  std::string forged = RunOrFail(testsupport::PythonTool("crypto/tools/rsa_numbers.py") + " cube-forgery " +
                                 testsupport::Hex(hash) + " " + k.modulusHex);
  // Only the first line of the script's output is taken, without its newline.
  ByteArray sig = HexBytes(forged.substr(0, forged.find('\n')));
  ByteArray h = Bytes(hash);
  auto* provider = static_cast<RSACryptoServiceProvider*>(key.get());
  EXPECT_FALSE(provider->VerifyHash(h, HashAlgorithm::SHA256, sig, true));
  // The key itself works.
  ByteArray real = Bytes(Sign(k, "sha256", "forged"));
  // Same key and same hash as the forged case, so the refusal above is due to the signature value.
  EXPECT_TRUE(provider->VerifyHash(h, HashAlgorithm::SHA256, real, true));
}

TEST(Pkcs1, OctetConversions) {
  ByteArray x = HexBytes("0000ab01"), out;
  ASSERT_TRUE(PKCS1::OS2IP(x, out));
  EXPECT_EQ(testsupport::Hex(Str(out)), "ab01");
  ByteArray zero = HexBytes("000000");
  ASSERT_TRUE(PKCS1::OS2IP(zero, out));
  // Zero keeps one octet rather than becoming empty, since an empty array is refused as input.
  EXPECT_EQ(testsupport::Hex(Str(out)), "00");
  ByteArray plain = HexBytes("0102");
  ASSERT_TRUE(PKCS1::OS2IP(plain, out));
  EXPECT_EQ(out.GetData(), plain.GetData());  // nothing stripped: shared storage
  ByteArray empty;
  EXPECT_FALSE(PKCS1::OS2IP(empty, out));
  // Two octets widened to five get three zeros in front.
  ASSERT_TRUE(PKCS1::I2OSP(plain, 5, out));
  EXPECT_EQ(testsupport::Hex(Str(out)), "0000000102");
  // The value 0102 needs two octets, so it is refused rather than cut to one.
  EXPECT_FALSE(PKCS1::I2OSP(plain, 1, out));
  ByteArray in = HexBytes("02");
  EXPECT_FALSE(PKCS1::RSAVP1(nullptr, in, out));
}
