// Protected strings, the scramble, and the credential and proxy records.
#include "trustlist/download/secure_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/counted_ptr.h"
#include "testsupport/alloc_failure.h"
#include "trustlist/download/ice_encrypt.h"
#include "trustlist/download/network_credential.h"

namespace {

// Checks the byte scramble, the string class that stores text plain or scrambled, and the
// credential and proxy records. The string tests follow text from Set into the buffer and out
// again through GetUnprotected, which fills a second object and leaves the source as it was. Many
// assertions read the raw buffer through Get, so they see what memory holds and not only what the
// interface reports. GetLength counts characters including the terminator, which is why this
// helper multiplies by a character size.
std::string Bytes(const SecureString& s, uint64_t charSize) {
  return std::string(s.Get(), s.GetLength() * charSize);
}

TEST(IceEncrypt, TwiceRestoresAnyBufferAndLengthZeroChangesNothing) {
  // Longer than the longest table, so every index wraps.
  std::vector<unsigned char> original(1000);
  // Steps of 7 modulo 256 run through all 256 byte values before repeating, as 7 is odd: 3, 10, 17
  // and so on, and at index 37 the sum 262 is stored as 6.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<unsigned char>(i * 7 + 3);
  for (uint64_t phase : {0ull, 1ull, 30ull, 12345ull}) {
    std::vector<unsigned char> b = original;
    IceEncrypt(b.data(), phase, b.size());
    // Without this check a function that did nothing would pass the round trip below.
    EXPECT_NE(original, b) << phase;
    IceEncrypt(b.data(), phase, b.size());
    EXPECT_EQ(original, b) << phase;
  }
  std::vector<unsigned char> b = original;
  IceEncrypt(b.data(), 0, 0);
  EXPECT_EQ(original, b);
  // A null buffer with length zero must return without reading the pointer; there is no result to
  // compare.
  IceEncrypt(nullptr, 0, 0);
}

TEST(IceEncrypt, PhaseShiftsTheKeystreamNotTheStart) {
  // Scrambling zeros yields the keystream: phase 1 starts one step further.
  std::vector<unsigned char> a(40, 0), b(40, 0);
  IceEncrypt(a.data(), 0, a.size());
  IceEncrypt(b.data(), 1, b.size());
  EXPECT_EQ(std::vector<unsigned char>(a.begin() + 1, a.end()),
            std::vector<unsigned char>(b.begin(), b.end() - 1));
}

TEST(SecureString, ProtectedNeverHoldsThePlainTextAndReadsBackExactly) {
  const char* secret = "correct horse battery staple";
  const size_t n = std::strlen(secret);
  SecureString s;
  EXPECT_FALSE(s.IsValid());
  ASSERT_TRUE(s.Set(n, secret, SecureString::SS_Protected));
  EXPECT_TRUE(s.IsValid());
  EXPECT_EQ(SecureString::SS_Protected, s.State());
  EXPECT_EQ(n + 1, s.GetLength());
  const std::string stored = Bytes(s, 1);
  const std::string plain(secret, n + 1);
  EXPECT_NE(plain, stored);
  EXPECT_EQ(std::string::npos, stored.find(secret));
  EXPECT_EQ(std::string::npos, stored.find("horse"));

  SecureString out;
  ASSERT_TRUE(s.GetUnprotected(out));
  EXPECT_EQ(SecureString::SS_Plain, out.State());
  EXPECT_EQ(plain, Bytes(out, 1));  // the text with its terminator
  EXPECT_EQ(stored, Bytes(s, 1));   // the source stays scrambled

  out.DestroySecret();
  EXPECT_FALSE(out.IsValid());
  ASSERT_NE(nullptr, out.Get());  // the buffer is kept, zeroed
  EXPECT_EQ(std::string(n + 1, '\0'), std::string(out.Get(), n + 1));
  EXPECT_FALSE(out.GetUnprotected(s));
}

TEST(SecureString, PlainAndWideStringsCopyTheirBytes) {
  SecureString plain;
  ASSERT_TRUE(plain.Set(4, "user", SecureString::SS_Plain));
  EXPECT_EQ(std::string("user", 5), Bytes(plain, 1));
  SecureString copy;
  ASSERT_TRUE(plain.GetUnprotected(copy));
  EXPECT_EQ(Bytes(plain, 1), Bytes(copy, 1));

  const wchar_t* wide = L"p\u00e4ss";
  SecureString w;
  ASSERT_TRUE(w.Set(4, wide, SecureString::SS_Protected));
  EXPECT_EQ(5u, w.GetLength());
  SecureString wout;
  ASSERT_TRUE(w.GetUnprotected(wout));
  // Lengths are in characters: 4 plus the terminator is 5, and sizeof(wchar_t) turns that into
  // bytes. memcmp is needed because wide characters contain zero bytes that would end a narrow
  // string comparison.
  EXPECT_EQ(0, std::memcmp(wide, wout.Get(), 5 * sizeof(wchar_t)));
  EXPECT_NE(0, std::memcmp(wide, w.Get(), 5 * sizeof(wchar_t)));
}

TEST(SecureString, ReuseShorterAndGrowLonger) {
  SecureString s;
  ASSERT_TRUE(s.Set(10, "0123456789", SecureString::SS_Plain));
  const char* buffer = s.Get();
  ASSERT_TRUE(s.Set(2, "ab", SecureString::SS_Plain));
  EXPECT_EQ(buffer, s.Get());                                    // a large enough buffer is reused
  // The fourth byte is the telling one: it held '3' from the first text, and writing "ab" with its
  // terminator covers only three bytes.
  EXPECT_EQ(std::string("ab\0\0", 4), std::string(s.Get(), 4));  // the old text was wiped
  ASSERT_TRUE(s.Set(20, "abcdefghijklmnopqrst", SecureString::SS_Plain));
  EXPECT_EQ(21u, s.GetLength());
  s.SecureFree();
  EXPECT_EQ(nullptr, s.Get());
  EXPECT_EQ(0u, s.GetLength());

  SecureString a;
  ASSERT_TRUE(a.AllocBuffer(16));
  EXPECT_FALSE(a.IsValid());  // a buffer but no length yet
  EXPECT_EQ(std::string(16, '\0'), std::string(a.Get(), 16));
}

TEST(SecureString, AllocationFailureLeavesStringsEmptyAndInvalid) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
  SecureString s;
  ASSERT_TRUE(s.Set(3, "abc", SecureString::SS_Plain));
  {
    alloc_failure::Scope fail(0);
    EXPECT_FALSE(s.Set(10, "0123456789", SecureString::SS_Protected));  // needs a larger buffer
  }
  EXPECT_FALSE(s.IsValid());
  EXPECT_EQ(nullptr, s.Get());
  SecureString out;
  EXPECT_FALSE(s.GetUnprotected(out));

  HttpProxySettings proxy;
  ASSERT_TRUE(proxy.SetAddress("old.example", 1));
  {
    alloc_failure::Scope fail(0);
    EXPECT_FALSE(proxy.SetAddress("new.example", 2));
  }
  // The old address is gone after a failed allocation, whereas a null host is refused with the old
  // address kept, as the last test shows.
  EXPECT_EQ(nullptr, proxy.GetAddress());
}

TEST(SecureString, ZeroingReachesEveryByte) {
  // One byte more than is cleared: the 33rd must keep 0xAB, which would reveal an overrun.
  std::vector<unsigned char> b(33, 0xAB);
  SecureString::SecureZeroMemory(b.data(), 32);
  EXPECT_EQ(std::vector<unsigned char>(32, 0), std::vector<unsigned char>(b.begin(), b.begin() + 32));
  EXPECT_EQ(0xAB, b[32]);
  SecureString::SecureZeroMemory(b.data(), 0);
}

TEST(NetworkCredential, UserPlainPasswordProtected) {
  CountedPtr<NetworkCredential> shared = MakeCounted<NetworkCredential>();  // as the transport shares it
  ASSERT_TRUE(shared);
  NetworkCredential& c = *shared;
  EXPECT_FALSE(c.UserName().IsValid());
  ASSERT_TRUE(c.Init("alice", "s3cret"));
  EXPECT_EQ(SecureString::SS_Plain, c.UserName().State());
  EXPECT_STREQ("alice", c.UserName().Get());
  EXPECT_EQ(SecureString::SS_Protected, c.SecurePassword().State());
  // Seven bytes are the six characters and the terminator; the raw buffer is compared, so a
  // password stored as plain text fails here.
  EXPECT_NE(std::string("s3cret", 7), std::string(c.SecurePassword().Get(), 7));
  SecureString p;
  ASSERT_TRUE(c.SecurePassword().GetUnprotected(p));
  EXPECT_STREQ("s3cret", p.Get());
  ASSERT_TRUE(c.Init("", ""));  // empty texts still hold their terminator
  EXPECT_EQ(1u, c.SecurePassword().GetLength());
}

TEST(HttpProxySettings, NullHostKeepsTheOldAddress) {
  HttpProxySettings p;
  EXPECT_EQ(nullptr, p.GetAddress());
  EXPECT_EQ(0u, p.GetPort());
  EXPECT_FALSE(p.SetAddress(nullptr, 1));
  ASSERT_TRUE(p.SetAddress("proxy.example", 3128));
  // Host and port change together or not at all: the refused call leaves 3128 in place as well as
  // the name.
  EXPECT_FALSE(p.SetAddress(nullptr, 8080));
  EXPECT_STREQ("proxy.example", p.GetAddress());
  EXPECT_EQ(3128u, p.GetPort());
  // The argument points into the record's own storage, so its text has to be copied before the old
  // storage is released.
  ASSERT_TRUE(p.SetAddress(p.GetAddress(), 8080));  // its own copy again
  EXPECT_STREQ("proxy.example", p.GetAddress());
  EXPECT_EQ(8080u, p.GetPort());

  EXPECT_FALSE(p.SetCredentials(nullptr));
  EXPECT_EQ(nullptr, p.GetCredential());
  NetworkCredential c;
  EXPECT_TRUE(p.SetCredentials(&c));
  EXPECT_EQ(&c, p.GetCredential());
}

}  // namespace
