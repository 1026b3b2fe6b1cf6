// Certificates, chain checks, CRLs and requests when memory runs out: each
// failed allocation ends in a failure result, never a stop or an exception,
// and the full run succeeds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/x509/verify_trust.h"
#include "crypto/x509/x509_crl.h"
#include "testsupport/alloc_sweep.h"
#include "testsupport/testsupport.h"
#include "x509/pki_fixture.h"

namespace {

using x509test::Bytes;
using x509test::Pki;

using testsupport::SweepAllocationFailures;
using testsupport::SweepRun;
using testsupport::UnderFailure;

TEST(X509AllocTest, EveryFailedAllocationIsAFailureResult) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
  const Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok());
  const std::string leaf = pki.Der("leaf"), inter = pki.Der("inter"), root = pki.Der("root");
  const std::string pem = testsupport::ReadFileOrEmpty(pki.file("leaf.pem"));
  const std::string chain = x509test::ChainBuffer({leaf, inter});

  SweepAllocationFailures(UnderFailure::kFails, [&] {
    CountedPtr<X509Certificate> c = X509Certificate::FromBytes(Bytes(pem));
    ByteArray digest;
    return c && c->Hash(digest) && !c->IsSelfSigned() && c->Extensions();
  });
  // A candidate parent that cannot be checked for lack of memory is passed
  // over, and the walk may still find the path through another one.
  SweepAllocationFailures(UnderFailure::kMayRecover, [&] {
    X509StoreManager handle;
    _DATA_BLOB_ blob{reinterpret_cast<const uint8_t*>(root.data()), root.size()};
    if (!handle.SetBuiltinRoots(&blob, 1)) return false;
    uint32_t status = 0;
    const QirVerifyTrustResult r = QirVerifyCertificateChain(&handle,
                                                             reinterpret_cast<const uint8_t*>(chain.data()),
                                                             chain.size(), x509test::kNow, 0x47, &status);
    EXPECT_TRUE(QirVerifyTrustResultIsDefined(r));
    return r == QIR_VT_OK;
  });
  const ByteArray key = Bytes("\x30\x00"), sig = Bytes("sig");
  ByteArray got;
  auto request = [&] {
    got.RemoveAll();
    X509CertificateRequest req;
    if (!req.SetProperty(X509CertificateRequest::CommonName, "x", 0x0C) ||
        !req.SetProperty(X509CertificateRequest::ChallengePassword, "p", 0x13) ||
        !req.SetPublicKey(X509CertificateRequest::RsaEncryption, key) ||
        !req.SetHash(X509CertificateRequest::Sha1WithRSAEncryption, sig))
      return false;
    got = req.GetBytes();
    return !got.IsEmpty();
  };
  ASSERT_TRUE(request());
  const std::string expected = x509test::Str(got);
  // What comes out under failing allocations is the request or nothing.
  SweepAllocationFailures(UnderFailure::kFails, request, [&](const SweepRun&) {
    if (!got.IsEmpty()) EXPECT_EQ(testsupport::Hex(expected), testsupport::Hex(x509test::Str(got)));
  });
}

// A handle lives on after a check that ran out of memory: its root, whose
// self-signature that check could not verify, still ends the next path.
TEST(X509AllocTest, AnchorsOutliveAFailedCheck) {
  if (!alloc_failure::AllocFailureAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
  const Pki& pki = Pki::Get();
  ASSERT_TRUE(pki.ok());
  const std::string root = pki.Der("root");
  const std::string chain = x509test::ChainBuffer({pki.Der("leaf"), pki.Der("inter")});
  _DATA_BLOB_ blob{reinterpret_cast<const uint8_t*>(root.data()), root.size()};
  std::unique_ptr<X509StoreManager> handle;
  // Each run gets a handle whose root has not been looked at yet.
  auto fresh = [&] {
    handle.reset(new X509StoreManager());
    return handle->SetBuiltinRoots(&blob, 1);
  };
  auto check = [&] {
    uint32_t status = 0;
    return QirVerifyCertificateChain(handle.get(), reinterpret_cast<const uint8_t*>(chain.data()),
                                     chain.size(), x509test::kNow, 0x47, &status) == QIR_VT_OK;
  };
  ASSERT_TRUE(fresh());
  SweepAllocationFailures(UnderFailure::kMayRecover, check, [&](const SweepRun&) {
    EXPECT_TRUE(check()) << "the same handle with memory";
    ASSERT_TRUE(fresh());
  });
}

}  // namespace
