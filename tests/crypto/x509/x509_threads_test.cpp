// ctest-property: LABELS tsan
// One certificate shared between threads: the lazily computed name texts
// and digest are made once under the certificate's lock and read by all.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto/x509/x509_certificate.h"
#include "x509/pki_fixture.h"

namespace {

TEST(X509ThreadsTest, CachedTextsAndDigestAreSharedSafely) {
  const x509test::Pki& pki = x509test::Pki::Get();
  ASSERT_TRUE(pki.ok());
  for (int round = 0; round < 20; ++round) {
    CountedPtr<X509Certificate> c = pki.Cert("leaf");
    std::atomic<int> go{0};
    std::vector<const wchar_t*> subjects(8), issuers(8);
    std::vector<const unsigned char*> digests(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        while (!go.load()) {
        }
        ByteArray d;
        if (c->Hash(d)) digests[size_t(t)] = d.GetData();
        subjects[size_t(t)] = c->SubjectName();
        issuers[size_t(t)] = c->IssuerName();
      });
    go = 1;
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(subjects[0], subjects[size_t(t)]);
      EXPECT_EQ(issuers[0], issuers[size_t(t)]);
      EXPECT_EQ(digests[0], digests[size_t(t)]);
    }
    EXPECT_STREQ(L"CN=leaf.example", subjects[0]);
  }
}

}  // namespace
