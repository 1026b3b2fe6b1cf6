// The digest cores: MD2, MD5, SHA-1, SHA-2, CRC-32 and CRC-16.
// Against python3's hashlib/zlib/binascii (and, for MD2, a small reference in
// python, tests/crypto/tools/digest_oracle.py) at every length 0..300, with
// split feeds, on both the processor's instructions (SHA, AVX2) and the
// portable code; against OpenSSL on large data and SHA-384/512 around the
// block boundaries; the published vectors.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/digest/crc.h"
#include "crypto/digest/digest_cpu.h"
#include "crypto/digest/md2.h"
#include "crypto/digest/md5.h"
#include "crypto/digest/sha1.h"
#include "crypto/digest/sha2.h"
#include "testsupport/testsupport.h"

using testsupport::Hex;

namespace {

// Checks the digest functions by computing ten values over one buffer and comparing their hex
// strings with outside or published answers. AllDigests does the computing and returns the strings
// in the order of kNames, and the tests pick a digest by its position, so a new entry must go into
// both in the same place. The DigestPaths tests run once for each value of a bool that SetUp hands
// to a process-wide switch, and TearDown turns the switch back on. The plain tests cover fixed
// vectors, argument results, buffering, CRC seeds and a message longer than 32 bits can count.
const char* kNames[] = {"md2",    "md5",    "sha1",  "sha224", "sha256",
                        "sha384", "sha512", "crc32", "crc16",  "crc16ffff"};

// Every digest of data, each fed in pieces cut at the given points.
std::vector<std::string> AllDigests(const unsigned char* data, size_t n, const std::vector<size_t>& cuts) {
  // Cuts that do not advance, or that reach the end, are ignored, so callers may pass duplicates
  // and values past n. With n = 10 and cuts {0, 4, 4, 12} the pieces are 4 and 6 bytes. The last
  // call is made even when nothing is left, so an empty message still gives one call of length 0.
  auto feed = [&](auto&& fn) {
    size_t at = 0;
    for (size_t c : cuts) {
      if (c > at && c < n) {
        fn(data + at, c - at);
        at = c;
      }
    }
    fn(data + at, n - at);
  };
  std::vector<std::string> out;
  // Large enough for SHA-512, the longest digest here, and reused by each algorithm but SHA-1,
  // whose result is read from its context.
  unsigned char d[64];
  md2_ctx m2;
  md2_init(&m2);
  feed([&](const unsigned char* p, size_t k) { md2_update(&m2, p, k); });
  EXPECT_EQ(0, md2_final(&m2, d, 16));
  out.push_back(Hex(d, 16));
  md5_ctx m5;
  md5_init(&m5);
  feed([&](const unsigned char* p, size_t k) { md5_update(&m5, p, k); });
  EXPECT_EQ(0, md5_final(&m5, d, 16));
  out.push_back(Hex(d, 16));
  sha1_data_struct s1;
  sha1_init(&s1);
  feed([&](const unsigned char* p, size_t k) { sha1_compute(&s1, p, k); });
  sha1_flush(&s1);
  out.push_back(Hex(sha1_get_signature(&s1), 20));
  struct S2 {
    int (*init)(sha256_ctx_t*);
    int (*fin)(sha256_ctx_t*, unsigned char*, unsigned long);
    size_t len;
  } s256[] = {{sha224_init, sha224_final, 28}, {sha256_init, sha256_final, 32}};
  for (const S2& v : s256) {
    sha256_ctx_t c;
    v.init(&c);
    // The update functions of SHA-2 answer 1 for a null pointer even when the count is 0, so a
    // null piece is replaced by a valid address.
    feed([&](const unsigned char* p, size_t k) { EXPECT_EQ(0, sha256_update(&c, p ? p : d, k)); });
    // The length passed is the room in d, not the digest size; only the first v.len bytes are then
    // turned into hex.
    EXPECT_EQ(0, v.fin(&c, d, 64));
    out.push_back(Hex(d, v.len));
  }
  struct S5 {
    int (*init)(sha512_ctx_t*);
    int (*fin)(sha512_ctx_t*, unsigned char*, unsigned long);
    size_t len;
  } s512[] = {{sha384_init, sha384_final, 48}, {sha512_init, sha512_final, 64}};
  for (const S5& v : s512) {
    sha512_ctx_t c;
    v.init(&c);
    feed([&](const unsigned char* p, size_t k) { EXPECT_EQ(0, sha512_update(&c, p ? p : d, k)); });
    EXPECT_EQ(0, v.fin(&c, d, 64));
    out.push_back(Hex(d, v.len));
  }
  unsigned int crc = 0;
  // The CRC of the pieces so far is the seed of the next, so the chain must give the same value as
  // one call over the whole buffer.
  feed([&](const unsigned char* p, size_t k) { crc = c_crc32(p, k, crc); });
  char buf[16];
  snprintf(buf, sizeof buf, "%08x", crc);
  out.push_back(buf);
  // Gives the last two entries, crc16 and crc16ffff, which differ only in the start value.
  for (unsigned short start : {static_cast<unsigned short>(0), static_cast<unsigned short>(0xFFFF)}) {
    unsigned short c16 = start;
    feed([&](const unsigned char* p, size_t k) { c16 = c_crc16(p, k, c16); });
    snprintf(buf, sizeof buf, "%04x", c16);
    out.push_back(buf);
  }
  return out;
}

class DigestPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // One of the two instruction sets is enough to run the test; it is skipped only when both are
    // absent.
    if (GetParam() && !qir_digest_cpu_sha_available() && !qir_digest_cpu_avx2_available())
      GTEST_SKIP() << "no SHA or AVX2 instructions here";
    qir_digest_use_cpu_sha(GetParam());
  }
  // Runs after a skipped test too, so the portable setting never carries over into later tests.
  void TearDown() override { qir_digest_use_cpu_sha(true); }
};

TEST_P(DigestPaths, EveryLengthUpTo300MatchesPython) {
  testsupport::FixtureDir dir("data");
  const std::string data = testsupport::RandomBytes(300, 17);
  ASSERT_TRUE(testsupport::WriteFile(dir.file("data"), data));
  testsupport::RunOrFail(testsupport::PythonTool("crypto/tools/digest_oracle.py") + " " + dir.file("data") +
                         " > " + dir.file("digests"));
  const std::string out = testsupport::ReadFileOrEmpty(dir.file("digests"));
  std::istringstream lines(out);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  std::mt19937 rng(5);
  size_t n;
  int seen = 0;
  // Each record of the script's output is a length followed by ten digests in the order of kNames.
  // The loop ends when no further length can be read.
  while (lines >> n) {
    std::vector<std::string> want(10);
    for (auto& w : want) lines >> w;
    // One call, byte by byte, and two random cuts.
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < n; ++i) bytewise.push_back(i);
    // The first cut lies in 0..n and the second in the upper half; for n = 7 they are 0..7 and
    // 3..6. They may coincide or come in the wrong order, in which case AllDigests drops the
    // second.
    const std::vector<size_t> random = {rng() % (n + 1), n / 2 + rng() % (n / 2 + 1)};
    for (const auto& cuts : {std::vector<size_t>{}, bytewise, random}) {
      const std::vector<std::string> got = AllDigests(p, n, cuts);
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(want[k], got[k]) << kNames[k] << " of " << n << " bytes, " << cuts.size() << " cuts";
    }
    ++seen;
  }
  // Without this count an empty or shortened script output would pass, because the loop would
  // simply compare less.
  EXPECT_EQ(301, seen);
}

TEST_P(DigestPaths, LargeDataInRandomPiecesMatchesOpenssl) {
  testsupport::FixtureDir dir("data");
  const std::string data = testsupport::RandomBytes(3 * 1024 * 1024 + 77, 99);
  ASSERT_TRUE(testsupport::WriteFile(dir.file("big"), data));
  std::mt19937 rng(11);
  std::vector<size_t> cuts;
  for (size_t at = 0; at < data.size();) {
    // A step of 0 repeats a cut and the last step usually passes the end; AllDigests ignores both.
    at += rng() % 20000;
    cuts.push_back(at);
  }
  const std::vector<std::string> got = AllDigests(reinterpret_cast<const unsigned char*>(data.data()),
                                                  data.size(), cuts);
  // Positions match the result of AllDigests. MD2 at index 0 has no name here, and the loop starts
  // at 1 to leave it out; the CRCs from index 7 on are not compared either.
  const char* algs[] = {nullptr, "md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
  for (int k = 1; k < 7; ++k) {
    std::string line = testsupport::RunOrFail("openssl dgst -r -" + std::string(algs[k]) + " " +
                                              dir.file("big"));
    // With -r the line begins with the digest, then a space and the file name, so the text before
    // the first space is the digest.
    EXPECT_EQ(line.substr(0, line.find(' ')), got[k]) << algs[k];
  }
}

// SHA-384 and SHA-512 around the 128-byte blocks, their padding (111 and 112
// bytes left over) and the groups of four blocks that the vector schedule
// takes at once, in one call and in pieces, against openssl dgst.
TEST_P(DigestPaths, Sha512AroundBlockBoundariesMatchesOpenssl) {
  testsupport::FixtureDir dir("sha512");
  const std::string data = testsupport::RandomBytes(128 * 10, 23);
  std::vector<size_t> lengths;
  // Gives 50 lengths, the largest 128 * 9 + 127 = 1279, which stays inside the 1280 bytes of data.
  for (size_t k = 0; k < 10; ++k)
    for (size_t rest : {size_t(0), size_t(1), size_t(111), size_t(112), size_t(127)})
      lengths.push_back(128 * k + rest);
  std::string files;
  for (size_t n : lengths) {
    const std::string file = dir.file("m" + std::to_string(n));
    ASSERT_TRUE(testsupport::WriteFile(file, data.substr(0, n)));
    files += " " + file;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  for (const char* alg : {"sha384", "sha512"}) {
    // One openssl process hashes all files and prints a line for each in argument order, so the
    // lines can be read in step with lengths.
    std::istringstream lines(testsupport::RunOrFail("openssl dgst -r -" + std::string(alg) + files));
    const size_t index = std::string(alg) == "sha384" ? 5 : 6;
    for (size_t n : lengths) {
      std::string want, name;
      ASSERT_TRUE(lines >> want >> name);
      // One call; pieces that leave one to three blocks in a group.
      for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{1, 129, 385, 640}}) {
        // Cuts at or past n fall away: 1279 bytes go in as 1, 128, 256, 255 and 639, while 257
        // bytes go in as 1, 128 and 128. The first single byte puts the following pieces out of
        // step with the blocks until offset 640.
        EXPECT_EQ(want, AllDigests(p, n, cuts)[index])
            << alg << " of " << n << " bytes, " << cuts.size() << " cuts";
      }
    }
  }
}

// The empty prefix is allowed; the lambda supplies readable suffixes in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(, DigestPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CpuInstructions" : "Portable"; });

TEST(Digest, PublishedVectors) {
  struct V {
    const char* msg;
    const char* md2;
    const char* md5;
    // Null where no SHA-1 value is listed; the loop then skips that comparison.
    const char* sha1;
  } vectors[] = {
      {"", "8350e5a3e24c153df2275c9f80692773", "d41d8cd98f00b204e9800998ecf8427e",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb", "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b", "c3fcd3d76192e4007dfb496cca67e13b",
       nullptr},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8", "57edf4a22be3c955ac49da2e2107b67a", nullptr},
  };
  for (const V& v : vectors) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.msg);
    const std::vector<std::string> got = AllDigests(p, strlen(v.msg), {});
    EXPECT_EQ(v.md2, got[0]) << v.msg;
    EXPECT_EQ(v.md5, got[1]) << v.msg;
    if (v.sha1) {
      EXPECT_EQ(v.sha1, got[2]) << v.msg;
    }
  }
}

TEST(Digest, Sha1BufferBoundaries) {
  const std::string m(130, 'q');
  const auto* p = reinterpret_cast<const unsigned char*>(m.data());
  sha1_data_struct c;
  sha1_init(&c);
  // Exactly one block must be processed at once, with nothing held back.
  sha1_compute(&c, p, 64);
  EXPECT_EQ(0u, c.buffered);
  EXPECT_EQ(1u, c.blocks);
  // A call with no bytes must leave the state alone. The 63 bytes after it stay one short of a
  // block, so they are all buffered and padding needs a further block.
  sha1_compute(&c, p, 0);
  sha1_compute(&c, p, 63);
  EXPECT_EQ(63u, c.buffered);
  sha1_flush(&c);
  const std::string first = Hex(sha1_get_signature(&c), 20);
  // Reading the signature again must not pad or hash a second time.
  EXPECT_EQ(first, Hex(sha1_get_signature(&c), 20));
  EXPECT_EQ(0x78563412ul, bswap(0x12345678ul));
}

TEST(Digest, Sha2ArgumentChecks) {
  sha256_ctx_t c;
  unsigned char out[64];
  // The checks below expect 1 for a null pointer and 2 for an output buffer shorter than the
  // digest.
  EXPECT_EQ(1, sha256_init(nullptr));
  EXPECT_EQ(1, sha512_init(nullptr));
  ASSERT_EQ(0, sha224_init(&c));
  EXPECT_EQ(1, sha256_update(&c, nullptr, 0));
  EXPECT_EQ(1, sha256_update(nullptr, out, 0));
  // The fill pattern shows which bytes a call wrote: none when it refuses the 27-byte buffer, and
  // exactly 28 when it succeeds.
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(2, sha224_final(&c, out, 27));
  EXPECT_EQ(0xAA, out[0]);
  EXPECT_EQ(1, sha224_final(&c, nullptr, 28));
  // The refused calls must not have finished or altered the context, since this one still yields
  // the digest of the empty message.
  ASSERT_EQ(0, sha224_final(&c, out, 28));
  EXPECT_EQ("d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f", Hex(out, 28));
  EXPECT_EQ(0xAA, out[28]);

  sha512_ctx_t c5;
  sha384_init(&c5);
  EXPECT_EQ(2, sha384_final(&c5, out, 47));
  EXPECT_EQ(0, sha384_final(&c5, out, 48));

  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(1, sha256(nullptr, 0, out, 32));
  EXPECT_EQ(0, sha256(abc, 3, out, 32));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(out, 32));
  EXPECT_EQ(0, sha512(abc, 3, out, 64));
  EXPECT_EQ(
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
      "454d4423643ce80e2a9ac94fa54ca49f",
      Hex(out, 64));

  md5_ctx m;
  EXPECT_EQ(1, md5_init(nullptr));
  md5_init(&m);
  EXPECT_EQ(2, md5_final(&m, out, 15));
  EXPECT_EQ(1, md5_final(&m, nullptr, 16));
  md2_ctx m2;
  EXPECT_EQ(1, md2_init(nullptr));
  md2_init(&m2);
  EXPECT_EQ(2, md2_final(&m2, out, 15));
}

TEST(Digest, Crcs) {
  const char* digits = "123456789";
  EXPECT_EQ(0xCBF43926u, c_crc32(digits, 9, 0));
  // Split after four digits: the CRC of "1234" seeds the call over "56789".
  EXPECT_EQ(0xCBF43926u, c_crc32(digits + 4, 5, c_crc32(digits, 4, 0)));
  EXPECT_EQ(0x31C3, c_crc16(digits, 9, 0));
  EXPECT_EQ(0x29B1, c_crc16(digits, 9, 0xFFFF));
  EXPECT_EQ(0x1234u, c_crc32(digits, 0, 0x1234));
  // Two CRCs are packed into one value. The upper half covers the first n / 2 bytes and the lower
  // half the rest, so 5 bytes split into 2 and 3, each with its own seed.
  const unsigned long long start = 0x1111111122222222ULL;
  const unsigned long long d5 = double_crc32(digits, 5, start);
  EXPECT_EQ(c_crc32(digits, 2, 0x11111111), d5 >> 32);
  EXPECT_EQ(c_crc32(digits + 2, 3, 0x22222222), d5 & 0xFFFFFFFFu);
  // 1 / 2 is 0, so the upper half gets no bytes and must return its seed unchanged.
  const unsigned long long d1 = double_crc32(digits, 1, start);
  EXPECT_EQ(0x11111111u, d1 >> 32);
  EXPECT_EQ(start, double_crc32(digits, 0, start));
}

#if defined(__SANITIZE_ADDRESS__)
#define QIR_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIR_SLOW_BUILD 1
#endif
#endif

TEST(Digest, Md5CountsOneCallOfFourGibibytesOrMore) {
#ifdef QIR_SLOW_BUILD
  GTEST_SKIP() << "hashing 4 GiB is too slow under the sanitizers";
#endif
  // 2^32 + 3 zero bytes, mapped without backing memory, in one md5_update.
  const size_t n = (size_t(1) << 32) + 3;
  // Untouched anonymous pages read as zero, so the message needs no initialisation and the mapping
  // can stay read-only.
  void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GiB of address space here";
  md5_ctx c;
  md5_init(&c);
  md5_update(&c, static_cast<const unsigned char*>(p), n);
  unsigned char out[16];
  md5_final(&c, out, 16);
  munmap(p, n);
  // openssl md5 of the same bytes (head -c 4294967299 /dev/zero | openssl md5).
  EXPECT_EQ("4ca27e0aa2e7592739ca3de160d1c3a6", Hex(out, 16));
}

}  // namespace
