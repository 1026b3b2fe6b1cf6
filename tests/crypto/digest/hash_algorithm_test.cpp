// HashAlgorithm: every kind against python3's hashlib, unknown kinds and missing input.
#include "crypto/digest/hash_algorithm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testsupport/testsupport.h"

using testsupport::Hex;

namespace {

const unsigned char kMsg[] = "..abc";

TEST(HashAlgorithm, EveryKindMatchesPython) {
  // Digests of "abc" per kind; MD2 from the RFC 1319 test suite.
  std::istringstream py(
      testsupport::RunOrFail(testsupport::PythonTool("crypto/tools/digest_oracle.py") + " --text abc"));
  std::string want[8];
  want[1] = "da853b0d3f88d99b30283a69e6ded6bb";
  for (int k = 2; k <= 7; ++k) py >> want[k];
  const long sizes[] = {0, 16, 16, 20, 28, 32, 48, 64};
  for (int k = 1; k <= 7; ++k) {
    const auto type = static_cast<HashAlgorithm::HashAlgorithmType>(k);
    CountedPtr<HashAlgorithm> h = HashAlgorithm::Create(type);
    ASSERT_TRUE(h) << k;
    EXPECT_EQ(type, h->HashType());
    EXPECT_EQ(sizes[k], h->HashSize());
    EXPECT_EQ(sizes[k], HashAlgorithm::GetHashValueSize(type));
    // One shot from an offset, twice on the same object.
    for (int round = 0; round < 2; ++round) {
      const unsigned char* d = h->ComputeHash(kMsg, 2, 3);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(want[k], Hex(d, static_cast<size_t>(h->HashSize()))) << k;
    }
    // Pieces, then a final block of 0 bytes with a null buffer.
    h->Initialize();
    h->TransformBlock(kMsg, 2, 1);
    h->TransformBlock(kMsg, 3, 2);
    h->TransformFinalBlock(nullptr, 0, 0);
    EXPECT_EQ(want[k], Hex(h->Hash(), static_cast<size_t>(h->HashSize()))) << k;
    // Into a ByteArray from a window.
    ByteArray all, in, out;
    ASSERT_TRUE(all.CopyData(5, kMsg));
    ASSERT_TRUE(in.SetBuffer(all, 2, 3));
    ASSERT_TRUE(h->ComputeHash(in, out));
    EXPECT_EQ(want[k], Hex(out.GetData(), static_cast<size_t>(out.Length())));
  }
}

TEST(HashAlgorithm, UnknownKindsAndMissingInput) {
  for (int k : {0, 8, -1, 100}) {
    EXPECT_FALSE(HashAlgorithm::Create(static_cast<HashAlgorithm::HashAlgorithmType>(k))) << k;
    EXPECT_EQ(0, HashAlgorithm::GetHashValueSize(static_cast<HashAlgorithm::HashAlgorithmType>(k)));
  }
  CountedPtr<HashAlgorithm> h = HashAlgorithm::Create(HashAlgorithm::SHA256);
  ASSERT_TRUE(h);
  EXPECT_EQ(nullptr, h->ComputeHash(nullptr, 0, 0));
  ByteArray none, out;
  ASSERT_TRUE(out.CopyData(1, kMsg));
  EXPECT_FALSE(h->ComputeHash(none, out));
  EXPECT_EQ(1, out.Length());
  // A zero-length window onto existing bytes is the empty message.
  ByteArray all, empty;
  ASSERT_TRUE(all.CopyData(3, kMsg));
  ASSERT_TRUE(empty.SetBuffer(all, 3, 0));
  ASSERT_TRUE(h->ComputeHash(empty, out));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            Hex(out.GetData(), static_cast<size_t>(out.Length())));
}

TEST(HashAlgorithmDeathTest, NullBufferWithDataIsACallerError) {
  CountedPtr<HashAlgorithm> sha1 = HashAlgorithm::Create(HashAlgorithm::SHA1);
  EXPECT_DEATH(sha1->TransformBlock(nullptr, 0, 0), "__null != inputBuffer");
  CountedPtr<HashAlgorithm> md5 = HashAlgorithm::Create(HashAlgorithm::MD5);
  md5->TransformBlock(nullptr, 0, 0);  // accepted with a count of 0
  EXPECT_DEATH(md5->TransformBlock(nullptr, 0, 4), "__null != inputBuffer");
}

}  // namespace
