// The chain builder and the verify-trust interface: a table of chains from
// the test PKI checked against openssl verify, the mended walk (loops,
// same-name candidates), candidate preference, flags and store callbacks,
// later builds, revocation, the chain buffer and the handles.
#include "crypto/x509/x509_chain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "crypto/x509/verify_trust.h"
#include "platform/text/base64.h"
#include "testsupport/testsupport.h"
#include "x509/pki_fixture.h"

using x509test::Bytes;
using x509test::ChainBuffer;
using x509test::kNow;
using x509test::Pki;

namespace {

// A handle whose built-in roots are the given certificates of the PKI.
class Handle {
 public:
  explicit Handle(const std::vector<std::string>& roots) {
    // All strings are collected before any pointer is taken, because a growing vector moves its
    // strings and would leave earlier blobs pointing at old storage. They live only until the
    // constructor returns.
    std::vector<std::string> der;
    for (const auto& r : roots) der.push_back(Pki::Get().Der(r));
    std::vector<_DATA_BLOB_> blobs;
    for (const auto& d : der) blobs.push_back({reinterpret_cast<const uint8_t*>(d.data()), d.size()});
    // An empty vector may have a null data pointer, so having no roots at all is set through a
    // call of its own.
    ok = blobs.empty() ? manager.SetBuiltInRootsEmpty() : manager.SetBuiltinRoots(blobs.data(), blobs.size());
  }
  X509StoreManager manager;
  bool ok = false;
};

// Names are given leaf first, and the order is kept in the buffer. The status is passed through
// untouched, so callers can see whether the check wrote it.
QirVerifyTrustResult Check(X509StoreManager* handle, const std::vector<std::string>& chain, uint32_t flags,
                           int64_t time, uint32_t* status) {
  std::vector<std::string> der;
  for (const auto& c : chain) der.push_back(Pki::Get().Der(c));
  const std::string buffer = ChainBuffer(der);
  return QirVerifyCertificateChain(handle, reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(),
                                   time, flags, status);
}

// openssl verify of the leaf with the anchors and the other certificates.
bool OpensslAccepts(const std::vector<std::string>& chain, const std::vector<std::string>& anchors,
                    int64_t time, const std::string& dir) {
  const Pki& pki = Pki::Get();
  std::string ca, untrusted;
  for (const auto& a : anchors) ca += testsupport::ReadFileOrEmpty(pki.file(a + ".pem"));
  // Starts at 1 because the leaf is the certificate to verify and is named separately on the
  // command line.
  for (size_t i = 1; i < chain.size(); ++i)
    untrusted += testsupport::ReadFileOrEmpty(pki.file(chain[i] + ".pem"));
  testsupport::WriteFile(dir + "/ca.pem", ca);
  testsupport::WriteFile(dir + "/untrusted.pem", untrusted);
  // Level 0 lets weak digests and short keys through, so they do not cause a difference by
  // themselves, and the fixed time replaces the clock. The -untrusted option is left out when
  // there is nothing to put in its file.
  std::string cmd = "openssl verify -auth_level 0 -attime " + std::to_string(time) + " -CAfile " + dir +
                    "/ca.pem" + (untrusted.empty() ? "" : " -untrusted " + dir + "/untrusted.pem") + " " +
                    pki.file(chain[0] + ".pem") + " >/dev/null 2>&1";
  return testsupport::Run(cmd) == 0;
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Pki::Get().ok()); }
  const Pki& pki = Pki::Get();
};

TEST_F(ChainTest, ChainTableAgainstOpenssl) {
  // kAgrees asks for the same verdict from OpenSSL and kPartDiffers for the opposite one, so a
  // known difference that disappears is noticed too. kNoOracle rows are checked here only.
  enum Oracle { kAgrees, kPartDiffers, kNoOracle };
  // Two rows show how flags change the reason: leaf_of_expired with 0x47 ends at 0x10000 because
  // the expired issuer is not taken as a parent. 0x67 adds 0x20, the issuer is taken, and its
  // expiry then shows as 0x1. Compare 0x47 and 0x46 for leaf_expired: the status is 0x1 both
  // times, but only the first fails.
  const struct {
    std::vector<std::string> chain;
    std::vector<std::string> anchors;
    uint32_t flags;
    QirVerifyTrustResult result;
    uint32_t status;
    Oracle oracle;
  } rows[] = {
      {{"leaf", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_direct"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"root"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x10000, kAgrees},
      {{"leaf", "inter"}, {}, 0x47, QIR_VT_CHAIN_INVALID, 0x10000, kAgrees},
      {{"leaf_of_other", "root_other"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x20, kAgrees},
      {{"root_other"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x20, kAgrees},
      {{"leaf_expired", "inter"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x1, kAgrees},
      {{"leaf_future", "inter"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x1, kAgrees},
      // Validity that is not fatal only marks the status.
      {{"leaf_expired", "inter"}, {"root"}, 0x46, QIR_VT_OK, 0x1, kNoOracle},
      {{"leaf_of_expired", "inter_expired"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x10000, kAgrees},
      {{"leaf_of_expired", "inter_expired"}, {"root"}, 0x67, QIR_VT_CHAIN_INVALID, 0x1, kAgrees},
      {{"leaf_of_old_root"}, {"root_old"}, 0x21, QIR_VT_ROOT_INVALID, 0x1, kAgrees},
      {{"leaf_of_old_root"}, {"root_old"}, 0x47, QIR_VT_CHAIN_INVALID, 0x10000, kAgrees},
      {{"leaf_of_nobc", "inter_nobc"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x400, kAgrees},
      {{"leaf_badaki", "inter"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x10000, kAgrees},
      {{"leaf_md5", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_sha1", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_sha224", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_sha384", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_sha512", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_eckey", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_gen2060", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf_noexpiry", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"root_lookalike"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x20, kAgrees},
      {{"root_md2"}, {"root_md2"}, 0x47, QIR_VT_OK, 0, kNoOracle},
      // Version 1 CAs are not asked for basic constraints; OpenSSL refuses them.
      {{"leaf_of_v1", "inter_v1"}, {"root"}, 0x47, QIR_VT_OK, 0, kPartDiffers},
      // Only RSA signatures verify here.
      {{"leaf_of_ec", "inter_ec"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x8, kPartDiffers},
      {{"leaf_dsa", "inter_dsa"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x8, kPartDiffers},
      // Mutually issued CAs end the walk at once.
      {{"leaf_of_loop", "loop_a", "loop_b"}, {"root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x10000, kAgrees},
      // A same-name twin beside the right intermediate, both orders.
      {{"leaf", "inter_twin", "inter"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"leaf", "inter", "inter_twin"}, {"root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"plain_leaf", "plain_inter", "plain_twin"}, {"plain_root"}, 0x47, QIR_VT_OK, 0, kAgrees},
      {{"plain_leaf", "plain_twin", "plain_inter"}, {"plain_root"}, 0x47, QIR_VT_OK, 0, kNoOracle},
      // Only the twin: the failed signature is the reason.
      {{"plain_leaf", "plain_twin"}, {"plain_root"}, 0x47, QIR_VT_CHAIN_INVALID, 0x8, kAgrees},
  };
  // One folder serves all rows; each OpenSSL run overwrites the two PEM files of the one before.
  testsupport::FixtureDir dir("verify");
  for (const auto& r : rows) {
    std::string trace;
    for (const auto& c : r.chain) trace += c + " ";
    SCOPED_TRACE(trace + "flags " + std::to_string(r.flags));
    // Each row gets a new handle, so nothing a handle learned about its anchors carries over to
    // the next chain.
    Handle h(r.anchors);
    ASSERT_TRUE(h.ok);
    // Starts with all bits set, so an expected status of 0 proves that the check wrote it.
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(r.result, Check(&h.manager, r.chain, r.flags, kNow, &status));
    EXPECT_EQ(r.status, status);
    if (r.oracle == kNoOracle) continue;
    const bool openssl = OpensslAccepts(r.chain, r.anchors, kNow, dir.path());
    if (r.oracle == kAgrees)
      EXPECT_EQ(r.result == QIR_VT_OK, openssl) << "openssl verify disagrees";
    else
      EXPECT_NE(r.result == QIR_VT_OK, openssl) << "openssl verify was expected to differ";
  }
}

TEST_F(ChainTest, CandidatePreferenceInStorage) {
  Handle h({"root"});
  // Pairs are tried in both orders. The intermediate that is not self-signed wins wherever it
  // stands, while between inter and inter_reissued the one added last wins. A storage without a
  // certificate of the issuer's name gives no parent.
  const struct {
    std::vector<std::string> storage;
    const char* chosen;
  } rows[] = {
      {{"inter_selfsigned", "inter"}, "inter"},        {{"inter", "inter_selfsigned"}, "inter"},
      {{"inter", "inter_reissued"}, "inter_reissued"}, {{"inter_reissued", "inter"}, "inter"},
      {{"inter_selfsigned"}, "inter_selfsigned"},      {{"root_other"}, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.storage[0]);
    CountedPtr<X509CertificateCollection> storage = MakeCounted<X509CertificateCollection>();
    for (const auto& s : r.storage) storage->Add(pki.Cert(s));
    X509Chain chain(&h.manager);
    chain.LoadCertificates(storage);
    chain.Build(pki.Cert("leaf_direct"), 0x47, kNow);  // sets time and flags
    // The build above was for another certificate; it only leaves the time and flags that this
    // search goes by.
    CountedPtr<X509Certificate> parent = chain.FindCertificateParent(pki.Cert("leaf"));
    if (!r.chosen) {
      EXPECT_FALSE(parent);
      continue;
    }
    ASSERT_TRUE(parent);
    // Compared by encoding: the PKI parses a new object on each call, so pointers would say
    // nothing about which candidate was chosen.
    EXPECT_EQ(pki.Der(r.chosen), x509test::Str(parent->RawEncoding()));
  }
  // A trusted self-signed candidate is taken at once.
  Handle selfTrusted({"inter_selfsigned"});
  CountedPtr<X509CertificateCollection> storage = MakeCounted<X509CertificateCollection>();
  storage->Add(pki.Cert("inter"));
  X509Chain chain(&selfTrusted.manager);
  chain.LoadCertificates(storage);
  // The storage offers only inter, whose own issuer is not an anchor here, so choosing it would
  // lead nowhere. The self-signed one comes from the handle's roots.
  EXPECT_EQ(QIR_VT_OK, chain.Build(pki.Cert("leaf"), 0x47, kNow));
  EXPECT_EQ(pki.Der("inter_selfsigned"), x509test::Str(chain.Root()->RawEncoding()));
}

// Certificates of one name are each a candidate parent of every other, so a
// build over many of them is cut short; short same-name paths still build.
TEST_F(ChainTest, SameNameCandidatesAreBounded) {
  testsupport::FixtureDir dir("same_name");
  const std::string tool = testsupport::PythonTool("crypto/tools/same_name_chain.py");
  testsupport::RunOrFail(tool + " " + testsupport::ShellQuote(dir.file("short")) + " 3");
  testsupport::RunOrFail(tool + " " + testsupport::ShellQuote(dir.file("long")) + " 40");
  // Builds the names from the leaf upwards: 3 gives leaf, ca0, ca1, ca2, top. The root is left
  // out, since it is set as the anchor and not sent.
  auto path = [](int count) {
    std::vector<std::string> names = {"leaf"};
    for (int i = 0; i < count; ++i) names.push_back("ca" + std::to_string(i));
    names.push_back("top");
    return names;
  };
  // The first and last rows contain the same good path. Forty extra copies of one certificate are
  // enough to stop the last, so the bound is on the work spent on candidates and not only on the
  // length of the path.
  const struct {
    const char* what;
    const char* set;
    std::vector<std::string> chain;
    std::vector<std::string> decoys;  // same-name certificates of the long set
    QirVerifyTrustResult result;
    uint32_t status;
  } rows[] = {
      {"three of one name", "short", path(3), {}, QIR_VT_OK, 0},
      {"three of one name and two others of it", "short", path(3), {"ca5", "ca6"}, QIR_VT_OK, 0},
      {"forty of one name", "long", path(40), {}, QIR_VT_CHAIN_INVALID, 0x10000},
      {"three of one name among forty others of it", "short", path(3), std::vector<std::string>(40, "ca7"),
       QIR_VT_CHAIN_INVALID, 0x10000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto der = [&](const std::string& set, const std::string& name) {
      return testsupport::ReadFileOrEmpty(dir.file(set + "/" + name + ".der"));
    };
    std::vector<std::string> certificates;
    for (const auto& c : r.chain) certificates.push_back(der(r.set, c));
    // Decoys go behind the real chain and come from the long set, also when the path is from the
    // short one: they have the name of its CAs but were made in another run.
    for (const auto& c : r.decoys) certificates.push_back(der("long", c));
    const std::string root = der(r.set, "root");
    _DATA_BLOB_ blob{reinterpret_cast<const uint8_t*>(root.data()), root.size()};
    X509StoreManager handle;
    ASSERT_TRUE(handle.SetBuiltinRoots(&blob, 1));
    const std::string buffer = ChainBuffer(certificates);
    uint32_t status = 0;
    EXPECT_EQ(r.result, QirVerifyCertificateChain(&handle, reinterpret_cast<const uint8_t*>(buffer.data()),
                                                  buffer.size(), kNow, 0x47, &status));
    EXPECT_EQ(r.status, status);
  }
}

TEST_F(ChainTest, LaterBuildsAndReset) {
  Handle h({"root"});
  CountedPtr<X509CertificateCollection> storage = MakeCounted<X509CertificateCollection>();
  storage->Add(pki.Cert("inter"));
  X509Chain chain(&h.manager);
  chain.LoadCertificates(storage);
  CountedPtr<X509Certificate> leaf = pki.Cert("leaf");
  EXPECT_EQ(QIR_VT_OK, chain.Build(leaf, 0x47, kNow));
  // Leaf and intermediate; the self-signed root is not counted in the chain and is reached through
  // Root().
  EXPECT_EQ(2, chain.GetChain()->Count());
  EXPECT_EQ(pki.Der("root"), x509test::Str(chain.Root()->RawEncoding()));
  // A day later on the same object: the second build has to begin anew and not add to the chain of
  // the first.
  EXPECT_EQ(QIR_VT_OK, chain.Build(leaf, 0x47, kNow + 86400));
  // Past the leaf's (and the root's) notAfter, parents taken at any time.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, chain.Build(leaf, 0x67, pki.NotAfter("leaf") + 1));
  EXPECT_EQ(0x1u, chain.GetStatus());
  // 0x66 is 0x67 without bit 0x1, so being out of date is no longer fatal and the same chain
  // passes at the same time.
  EXPECT_EQ(QIR_VT_OK, chain.Build(leaf, 0x66, pki.NotAfter("leaf") + 1));

  // A chain that failed does not pass on a second build.
  X509Chain broken(&h.manager);
  // No storage was loaded, so the intermediate is missing. The second call must fail for the same
  // reason and not take leftovers of the first for a finished chain.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, broken.Build(leaf, 0x47, kNow));
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, broken.Build(leaf, 0x47, kNow));
  EXPECT_EQ(0x10000u, broken.GetStatus());

  // Any time stamp and flags a caller passes are a build, not a broken contract.
  X509Chain unset(&h.manager);
  // A time before 1970 and a high flag bit, with the intermediate missing as well: the result is
  // an ordinary failure with the usual status.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, unset.Build(leaf, 0x80000047u, -1));
  EXPECT_EQ(0x10000u, unset.GetStatus());

  chain.Reset();
  EXPECT_FALSE(chain.GetChain());
  EXPECT_EQ(0u, chain.GetStatus());
  // The certificates are loaded again after the reset, and the object then builds like a new one.
  chain.LoadCertificates(storage);
  EXPECT_EQ(QIR_VT_OK, chain.Build(leaf, 0x47, kNow));
}

TEST_F(ChainTest, LeafThatIsAnAnchorStillClimbs) {
  // The leaf is trusted; the anchor above it, not self-signed, replaces it as root.
  Handle h({"leaf", "inter"});
  X509Chain chain(&h.manager);
  EXPECT_EQ(QIR_VT_OK, chain.Build(pki.Cert("leaf"), 0x47, kNow));
  // Leaf and intermediate. The anchor is counted here because it is not self-signed, unlike the
  // root in the test above.
  EXPECT_EQ(2, chain.GetChain()->Count());
  EXPECT_EQ(pki.Der("inter"), x509test::Str(chain.Root()->RawEncoding()));
  // A self-signed top ends the walk without being examined.
  Handle top({"leaf", "root"});
  CountedPtr<X509CertificateCollection> storage = MakeCounted<X509CertificateCollection>();
  storage->Add(pki.Cert("inter"));
  X509Chain climbing(&top.manager);
  climbing.LoadCertificates(storage);
  EXPECT_EQ(QIR_VT_OK, climbing.Build(pki.Cert("leaf"), 0x47, kNow));
  // The walk climbs to the intermediate, and the self-signed certificate above it adds no entry.
  // The trusted leaf stays the root, although an anchor stands at the top.
  EXPECT_EQ(2, climbing.GetChain()->Count());
  EXPECT_EQ(pki.Der("leaf"), x509test::Str(climbing.Root()->RawEncoding()));
  // A trusted leaf sent with a certificate of its issuer's name that did not
  // sign it: the failed candidate leaves no mark, the leaf is the root.
  Handle leafOnly({"leaf"});
  storage = MakeCounted<X509CertificateCollection>();
  storage->Add(pki.Cert("inter_twin"));
  X509Chain pinned(&leafOnly.manager);
  pinned.LoadCertificates(storage);
  EXPECT_EQ(QIR_VT_OK, pinned.Build(pki.Cert("leaf"), 0x47, kNow));
  EXPECT_EQ(0u, pinned.GetStatus());
  // Only the leaf is left in the chain: the twin was tried as its parent and did not stay.
  EXPECT_EQ(1, pinned.GetChain()->Count());
  EXPECT_EQ(pki.Der("leaf"), x509test::Str(pinned.Root()->RawEncoding()));
}

TEST_F(ChainTest, TrustedThumbprintAndSizes) {
  EXPECT_EQ(HashAlgorithm::MD5, X509Chain::GetAlgorithmFromSize(16));
  EXPECT_EQ(HashAlgorithm::SHA512, X509Chain::GetAlgorithmFromSize(64));
  // 0 is the answer for a length that belongs to no supported digest. The lengths 20 and 32 are
  // covered through the thumbprints below.
  for (uint64_t n : {0, 1, 17, 19, 21, 33, 63, 65}) EXPECT_EQ(0, X509Chain::GetAlgorithmFromSize(n));
  CountedPtr<X509Certificate> leaf = pki.Cert("leaf");
  for (auto kind : {HashAlgorithm::MD5, HashAlgorithm::SHA1, HashAlgorithm::SHA256, HashAlgorithm::SHA512}) {
    ByteArray t;
    ASSERT_TRUE(leaf->GetThumbprint(kind, t));
    // The blob only points into t, so t has to live until the build is done.
    _DATA_BLOB_ blob{t.GetData(), static_cast<uint64_t>(t.Length())};
    // There is no handle and so no anchor of any kind: the thumbprint alone makes the leaf
    // trusted, without its issuer being sent.
    X509Chain chain(nullptr);
    chain.SetTrustedCertThumbprint(&blob);
    EXPECT_EQ(QIR_VT_OK, chain.Build(leaf, 0x47, kNow)) << kind;
    ByteArray cut;
    // One octet less gives 15, 19, 31 or 63, lengths without an algorithm. The thumbprint is then
    // ignored instead of being compared as a prefix.
    cut.CopyData(t.Length() - 1, t.GetData());
    _DATA_BLOB_ shortBlob{cut.GetData(), static_cast<uint64_t>(cut.Length())};
    X509Chain other(nullptr);
    other.SetTrustedCertThumbprint(&shortBlob);
    EXPECT_EQ(QIR_VT_CHAIN_INVALID, other.Build(leaf, 0x47, kNow));
    EXPECT_EQ(0x10000u, other.GetStatus());
  }
}

// A store that serves given certificates and CRLs and records every call.
class FakeStore : public CertStoreInterface {
 public:
  // DER strings in the order they are enumerated. Tests change the list between checks, and the
  // handle sees that only when it reads again.
  std::vector<std::string> certificates;
  std::vector<_CRL_INFO> crls;
  // One word per call, in order. Enumerations are logged only at their start, so a pass is one
  // entry however many certificates it returns.
  std::vector<std::string> calls;
  bool open = false;
  // What Open answers; false plays a store that cannot be opened.
  bool opens = true;
  // The answer to registering the contents-changed function. 0 accepts it; with any other value
  // the function is not kept.
  int32_t registerAnswer = 0;
  // The function the handle registered, with its context below. Tests call it to announce a change
  // of the contents.
  void (*changed)(void*) = nullptr;
  void* changedContext = nullptr;
  // Kept apart from the pointer, so a store can offer the slot while the function in it is null.
  bool offersCrossHint = false;
  CrossHintFunction crossHint = nullptr;
  bool offersAcceptance = false;
  LeafAcceptanceFunction acceptance = nullptr;

  bool Open() override {
    calls.push_back("Open");
    return open = opens;
  }
  bool Close() override {
    calls.push_back("Close");
    open = false;
    return true;
  }
  bool IsOpen() override { return open; }
  const _CERT_CONTEXT* EnumCertificatesInStore(const _CERT_CONTEXT* previous) override {
    // The previous context is normally m_cert itself, so its position must be read before the
    // struct is filled again. Null starts a new pass.
    const int64_t next = previous ? previous->next : 0;
    if (next == 0) calls.push_back("EnumCertificates");
    if (next >= static_cast<int64_t>(certificates.size())) return nullptr;
    const std::string& der = certificates[size_t(next)];
    // The context lends pointers into certificates, and the next call overwrites it; what the
    // caller wants to keep has to be copied first.
    m_cert = {1, reinterpret_cast<const uint8_t*>(der.data()), static_cast<uint32_t>(der.size()), nullptr,
              next + 1};
    return &m_cert;
  }
  const _CRL_CONTEXT* EnumCRLsInStore(const _CRL_CONTEXT* previous) override {
    // Unlike for certificates, the position is held in the store and not in the context, so only
    // one pass over the CRLs can run at a time.
    size_t next = previous ? m_crlIndex + 1 : 0;
    if (next == 0) calls.push_back("EnumCRLs");
    if (next >= crls.size()) return nullptr;
    m_crlIndex = next;
    m_crl = {1, nullptr, 0, &crls[next], this};
    return &m_crl;
  }
  int32_t RegisterCallback(uint32_t id, void (*function)(void*), void* context) override {
    // A plus is a registration, a minus its removal through a null function: "Register1+" and
    // "Register1-".
    calls.push_back("Register" + std::to_string(id) + (function ? "+" : "-"));
    if (id == kContentsChanged) {
      if (!function) {
        changed = nullptr;
        return 0;
      }
      if (registerAnswer == 0) {
        changed = function;
        changedContext = context;
      }
      return registerAnswer;
    }
    // Any other id is turned down with a non-zero answer.
    return 1;
  }
  bool GetCallback(uint32_t id, void** function) override {
    // Every query is logged, also those that find nothing, so the expected logs show when the
    // handle asks whether its function is in place.
    calls.push_back("Get" + std::to_string(id));
    if (id == kContentsChanged) {
      *function = reinterpret_cast<void*>(changed);
      return changed != nullptr;
    }
    // The flag decides the answer, not the pointer: true with a null function is possible and is
    // what the missing-function check relies on.
    if (id == kCrossHint && offersCrossHint) {
      *function = reinterpret_cast<void*>(crossHint);
      return true;
    }
    if (id == kLeafAcceptance && offersAcceptance) {
      *function = reinterpret_cast<void*>(acceptance);
      return true;
    }
    return false;
  }

 private:
  _CERT_CONTEXT m_cert{};
  _CRL_CONTEXT m_crl{};
  size_t m_crlIndex = 0;
};

std::string Joined(const std::vector<std::string>& calls) {
  std::string s;
  for (const auto& c : calls) s += c + " ";
  return s;
}

TEST_F(ChainTest, StoreCallbacksInOrder) {
  FakeStore store;
  // The entry in the middle does not parse. It must be passed over without ending the pass,
  // because the intermediate behind it is the anchor the first check needs.
  store.certificates = {pki.Der("root"), "not a certificate", pki.Der("inter")};
  _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_NoBuiltInCertificates);
  ASSERT_NE(nullptr, handle);
  // Making the handle does not touch the store; it is opened by the first check that needs it.
  EXPECT_EQ("", Joined(store.calls));
  uint32_t status = 0;
  // The store's certificates are the anchors: the intermediate is one.
  EXPECT_EQ(QIR_VT_OK, Check(handle, {"leaf"}, 0xC3, kNow, &status));
  // The handle asks for an existing function before it registers its own, and registers before it
  // reads, so a change during the reading can already be announced.
  EXPECT_EQ("Open Get1 Register1+ EnumCertificates EnumCRLs ", Joined(store.calls));
  ASSERT_NE(nullptr, store.changed);
  store.calls.clear();
  EXPECT_EQ(QIR_VT_OK, Check(handle, {"leaf"}, 0xC3, kNow, &status));
  EXPECT_EQ("", Joined(store.calls)) << "read once and cached";
  // A change of the store's contents drops the cache.
  store.certificates = {pki.Der("root_other")};
  // Without this call the old certificates would still count, as the check before it shows: it
  // made no call to the store.
  store.changed(store.changedContext);
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, Check(handle, {"leaf"}, 0xC3, kNow, &status));
  // The store is still open and the function is in place, so one query is enough and only the two
  // enumerations are repeated.
  EXPECT_EQ("Get1 EnumCertificates EnumCRLs ", Joined(store.calls));
  // With flags 0x84 only the (empty) built-in roots count.
  store.calls.clear();
  // The flags come to 0xC7. They differ from the 0xC3 above by bit 0x4, and with it the store is
  // not even asked.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, Check(handle, {"leaf", "inter"}, 0x84 | 0x47, kNow, &status));
  EXPECT_EQ("", Joined(store.calls));
  QirVerifyTrustClose(handle);
  // The function is removed before the store is closed, so the store holds no pointer into a
  // handle that is gone.
  EXPECT_EQ("Register1- Close ", Joined(store.calls));

  // A store that refuses the registration is closed again after reading.
  FakeStore refusing;
  // Any value but 0 refuses. The handle could then not learn of changes, so it does not keep the
  // store open.
  refusing.registerAnswer = 5;
  refusing.certificates = {pki.Der("root")};
  handle = QirVerifyTrustInit(&refusing, nullptr, QVTInit_NoBuiltInCertificates);
  EXPECT_EQ(QIR_VT_OK, Check(handle, {"leaf", "inter"}, 0xC3, kNow, &status));
  // Closing happens within the check, before QirVerifyTrustClose is called. The check still
  // passes, as the root was read before.
  EXPECT_EQ("Open Get1 Register1+ EnumCertificates EnumCRLs Register1- Close ", Joined(refusing.calls));
  QirVerifyTrustClose(handle);
}

TEST_F(ChainTest, OpenAndCloseTheStore) {
  FakeStore store;
  X509StoreManager handle;
  handle.SetCertStoreInterface(&store);
  // Each expected value is the opposite of what the variable holds before the call, so a call that
  // writes nothing is noticed.
  bool callbackInPlace = false;
  EXPECT_TRUE(handle.OpenStore(&callbackInPlace));
  EXPECT_TRUE(callbackInPlace);
  // Opening an open store succeeds and costs one query: the log has a second Get1 but no second
  // Open.
  EXPECT_TRUE(handle.OpenStore(&callbackInPlace));
  EXPECT_FALSE(callbackInPlace) << "the store has the function already";
  EXPECT_TRUE(handle.CloseStore());
  EXPECT_EQ("Open Get1 Register1+ Get1 Register1- Close ", Joined(store.calls));
  // A store that does not open (a trust list that does not verify) is a
  // failure result.
  FakeStore closed;
  closed.opens = false;
  X509StoreManager other;
  other.SetCertStoreInterface(&closed);
  callbackInPlace = true;
  EXPECT_FALSE(other.OpenStore(&callbackInPlace));
  EXPECT_FALSE(callbackInPlace);
  // After a failed Open nothing more is asked of the store, neither a registration nor a Close.
  EXPECT_EQ("Open ", Joined(closed.calls));
}

// The hint is a plain function without a context argument, so the test hands it the expected store
// through a global.
FakeStore* g_hintStore = nullptr;
int g_hintCalls = 0;
QirVerifyTrustResult HintAddsIntermediate(CertStoreInterface* store, _DATA_BLOB_* thumbprint) {
  ++g_hintCalls;
  // The thumbprint has 20 octets, the length of SHA-1. A wrong argument turns into a result the
  // test does not expect.
  if (store != g_hintStore || !thumbprint || thumbprint->length != 20) return QIR_VT_BAD_ARGUMENT;
  g_hintStore->certificates.push_back(Pki::Get().Der("inter"));
  return QIR_VT_OK;
}
QirVerifyTrustResult HintRefuses(CertStoreInterface*, _DATA_BLOB_*) { return QIR_VT_TRUST_LIST_REFUSED; }
int g_acceptCalls = 0;
std::string g_acceptedThumbprint;
int Accept(QirLeafAcceptance* r) {
  ++g_acceptCalls;
  // The thumbprint is only lent for the call, so it is copied for the comparison afterwards.
  g_acceptedThumbprint.assign(reinterpret_cast<const char*>(r->thumbprint), r->thumbprintLength);
  // The record arrives with its size filled in and a verdict of -1, not decided; any other state
  // is answered with 1, a failure of the function itself.
  if (r->size != 24 || r->verdict != -1) return 1;
  r->verdict = 0;
  return 0;
}
int Refuse(QirLeafAcceptance* r) {
  // The refusal is in the verdict. The return value 0 only says that the function did its work.
  r->verdict = 3;
  return 0;
}

TEST_F(ChainTest, CrossHintAndLeafAcceptance) {
  FakeStore store;
  store.certificates = {pki.Der("root")};
  g_hintStore = &store;
  store.offersCrossHint = true;
  _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_NoBuiltInCertificates);
  uint32_t status = 0;
  // No function in the offered slot.
  EXPECT_EQ(QIR_VT_MISSING_FUNCTION, Check(handle, {"leaf"}, 0x47, kNow, &status));
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, Check(handle, {"leaf"}, 0xC3, kNow, &status)) << "0x80 asks for no hint";
  // The hint runs before the walk: what it adds to the store counts.
  store.crossHint = &HintAddsIntermediate;
  // The check before this one cached the store's contents. They have to be dropped, or the
  // intermediate added by the hint would not be read.
  store.changed(store.changedContext);
  EXPECT_EQ(QIR_VT_OK, Check(handle, {"leaf"}, 0x47, kNow, &status));
  EXPECT_EQ(1, g_hintCalls);
  store.crossHint = &HintRefuses;
  // The hint's own result becomes the result of the check, without a walk that could turn it into
  // another.
  EXPECT_EQ(QIR_VT_TRUST_LIST_REFUSED, Check(handle, {"leaf"}, 0x47, kNow, &status));

  store.offersCrossHint = false;
  store.offersAcceptance = true;
  store.acceptance = &Accept;
  // The issuer of this leaf is not in the store, so no path leads to an anchor; the function's
  // verdict of 0 accepts the leaf all the same.
  EXPECT_EQ(QIR_VT_OK, Check(handle, {"leaf_of_other"}, 0x07, kNow, &status));
  EXPECT_EQ(1, g_acceptCalls);
  ByteArray sha1;
  pki.Cert("leaf_of_other")->GetThumbprint(HashAlgorithm::SHA1, sha1);
  // The function is handed the SHA-1 thumbprint of the leaf, the same octets that GetThumbprint
  // gives.
  EXPECT_EQ(x509test::Str(sha1), g_acceptedThumbprint);
  store.acceptance = &Refuse;
  // The same chain passes in the next check, so the refusal comes from the function alone.
  EXPECT_EQ(QIR_VT_LEAF_REFUSED, Check(handle, {"leaf", "inter"}, 0x07, kNow, &status));
  // 0x47 is 0x07 with bit 0x40 added, and with that bit the refusing function has no say.
  EXPECT_EQ(QIR_VT_OK, Check(handle, {"leaf", "inter"}, 0x47, kNow, &status));
  QirVerifyTrustClose(handle);
}

TEST_F(ChainTest, RevocationFromStoreCrls) {
  CountedPtr<X509Certificate> leaf = pki.Cert("leaf"), inter = pki.Cert("inter");
  // The CRL structures below hold bare pointers into these strings, so the strings must outlive
  // every check in this test.
  const std::string leafIssuer = x509test::Str(leaf->Issuer().GetBytes());
  const std::string interIssuer = x509test::Str(inter->Issuer().GetBytes());
  const std::string leafSerial = x509test::Str(leaf->SerialNumber());
  const std::string interSerial = x509test::Str(inter->SerialNumber());
  _CRL_ENTRY leafEntry{{static_cast<uint32_t>(leafSerial.size()),
                        reinterpret_cast<const uint8_t*>(leafSerial.data())},
                       {7},
                       0,
                       nullptr};
  _CRL_ENTRY interEntry{{static_cast<uint32_t>(interSerial.size()),
                         reinterpret_cast<const uint8_t*>(interSerial.data())},
                        {9},
                        0,
                        nullptr};
  _CRL_INFO leafCrl{};
  leafCrl.issuer = {static_cast<uint32_t>(leafIssuer.size()),
                    reinterpret_cast<const uint8_t*>(leafIssuer.data())};
  leafCrl.entryCount = 1;
  leafCrl.entries = &leafEntry;
  // The copy shares issuer and entries with the first list, so both are replaced. wrongIssuer
  // changes only the issuer and keeps the leaf's entry.
  _CRL_INFO interCrl = leafCrl;
  interCrl.issuer = {static_cast<uint32_t>(interIssuer.size()),
                     reinterpret_cast<const uint8_t*>(interIssuer.data())};
  interCrl.entries = &interEntry;
  // The leaf's serial under another issuer revokes nothing.
  _CRL_INFO wrongIssuer = leafCrl;
  wrongIssuer.issuer = interCrl.issuer;

  // 0x45 is 0x47 without bit 0x2, and with it off the revoked leaf passes with a status of 0. A
  // revoked intermediate fails the chain just as a revoked leaf does.
  const struct {
    std::vector<_CRL_INFO> crls;
    uint32_t flags;
    QirVerifyTrustResult result;
    uint32_t status;
  } rows[] = {
      {{leafCrl}, 0x47, QIR_VT_CHAIN_INVALID, 0x4},
      {{leafCrl}, 0x45, QIR_VT_OK, 0},
      {{interCrl}, 0x47, QIR_VT_CHAIN_INVALID, 0x4},
      {{wrongIssuer}, 0x47, QIR_VT_OK, 0},
  };
  for (const auto& r : rows) {
    FakeStore store;
    store.certificates = {pki.Der("root")};
    store.crls = r.crls;
    _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_NoBuiltInCertificates);
    uint32_t status = 0;
    EXPECT_EQ(r.result, Check(handle, {"leaf", "inter"}, r.flags, kNow, &status));
    EXPECT_EQ(r.status, status);
    QirVerifyTrustClose(handle);
  }
  CRLList list;
  ASSERT_TRUE(list.Add(&leafCrl));
  _FILETIME when{0};
  EXPECT_TRUE(list.IsRevoked(leaf->Issuer().GetBytes(), leaf->SerialNumber(), when));
  // The date comes from the entry that matched: 7 is the leaf's, 9 would be the intermediate's.
  EXPECT_EQ(7u, when.value);
  // The serial alone is not enough: the intermediate's is not listed under the leaf's issuer.
  EXPECT_FALSE(list.IsRevoked(leaf->Issuer().GetBytes(), inter->SerialNumber(), when));
}

TEST_F(ChainTest, AnchorsMatchByWholeEncoding) {
  // The sorted store holds two anchors of one issuer and serial number.
  for (const auto& order : {std::vector<std::string>{"root", "root_lookalike"},
                            std::vector<std::string>{"root_lookalike", "root"}}) {
    FakeStore store;
    // Both orders are tried because sorting by issuer and serial cannot tell the two apart. A
    // search may land on either, and the other must still be found.
    for (const auto& o : order) store.certificates.push_back(pki.Der(o));
    _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_NoBuiltInCertificates);
    EXPECT_TRUE(handle->ExistRootCertificate(pki.Cert("root"), 0));
    EXPECT_TRUE(handle->ExistRootCertificate(pki.Cert("root_lookalike"), 0));
    // The second argument picks the list: 0 is the store's certificates, 1 the built-in roots, of
    // which this handle has none.
    EXPECT_FALSE(handle->ExistRootCertificate(pki.Cert("root_lookalike"), 1));
    QirVerifyTrustClose(handle);
  }
  FakeStore store;
  store.certificates = {pki.Der("root"), pki.Der("inter"), pki.Der("loop_a")};
  _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_NoBuiltInCertificates);
  // The root in the store has the same issuer and serial number, but the encodings differ, so this
  // is no match.
  EXPECT_FALSE(handle->ExistRootCertificate(pki.Cert("root_lookalike"), 0));
  EXPECT_TRUE(handle->ExistRootCertificate(pki.Cert("inter"), 0));
  QirVerifyTrustClose(handle);
  Handle builtin({"root"});
  EXPECT_FALSE(builtin.manager.ExistRootCertificate(pki.Cert("root_lookalike"), 1));
  EXPECT_TRUE(builtin.manager.ExistRootCertificate(pki.Cert("root"), 1));
}

TEST_F(ChainTest, ParseChainCodes) {
  const std::string leaf = pki.Der("leaf"), inter = pki.Der("inter");
  const std::string two = ChainBuffer({leaf, inter});
  // Four zero bytes are a complete length field for a certificate of no bytes. That is malformed,
  // not an end mark.
  std::string zero(4, '\0');
  std::string overrun = ChainBuffer({leaf});
  // On a little-endian host this is the lowest byte of the length, so the record claims one byte
  // more than the buffer has.
  overrun[0] = static_cast<char>(overrun[0] + 1);
  // A buffer too short for one length field is a bad argument; anything wrong after that is a
  // malformed chain, also when the records before it are good. A record may hold PEM as well as
  // DER.
  const struct {
    const char* what;
    std::string buffer;
    QirVerifyTrustResult result;
  } rows[] = {
      {"two certificates", two, QIR_VT_OK},
      {"three bytes", std::string("\x01\x00\x00", 3), QIR_VT_BAD_ARGUMENT},
      {"empty", "", QIR_VT_BAD_ARGUMENT},
      {"record of length 0", zero, QIR_VT_MALFORMED_CHAIN},
      {"length past the end", overrun, QIR_VT_MALFORMED_CHAIN},
      {"two trailing bytes", two + "\x01\x02", QIR_VT_MALFORMED_CHAIN},
      {"not a certificate", ChainBuffer({leaf, "\x30\x03\x02\x01\x01"}), QIR_VT_MALFORMED_CHAIN},
      {"PEM record", ChainBuffer({testsupport::ReadFileOrEmpty(pki.file("leaf.pem"))}), QIR_VT_OK},
  };
  for (const auto& r : rows) {
    X509CertificateCollection c;
    EXPECT_EQ(r.result, ParseChain(reinterpret_cast<const uint8_t*>(r.buffer.data()), r.buffer.size(), &c))
        << r.what;
    Handle h({"root"});
    // A value the chain check does not produce in these tests, so it shows whether the status was
    // written.
    uint32_t status = 0xABCD;
    const QirVerifyTrustResult v = QirVerifyCertificateChain(
        &h.manager, reinterpret_cast<const uint8_t*>(r.buffer.data()), r.buffer.size(), kNow, 0x47, &status);
    // Only the failing rows are compared with the full check. A buffer that parses can still fail
    // as a chain, as the lone PEM leaf would without its intermediate.
    if (r.result != QIR_VT_OK) {
      EXPECT_EQ(r.result, v) << r.what;
      EXPECT_EQ(0xABCDu, status) << "a parse failure leaves the status alone";
    }
  }
}

TEST_F(ChainTest, SubjectContextOnTheLeaf) {
  Handle h({"root"});
  const std::string buffer = ChainBuffer({pki.Der("leaf"), pki.Der("inter")});
  X501NameValuePairs<1> match = {1, {{L"CN", L"leaf.example"}}};
  X501NameValuePairs<1> other = {1, {{L"CN", L"other.example"}}};
  // Mode 3 asks only for the listed pairs, so further attributes in the leaf's subject do no harm.
  X509SubjectCompareContext yes{3, &match}, no{3, &other};
  uint32_t status = 0xFF;
  auto run = [&](const X509SubjectCompareContext* ctx, const std::string& b) {
    return QirVerifyCertificateChainEx(&h.manager, reinterpret_cast<const uint8_t*>(b.data()), b.size(), kNow,
                                       0x47, ctx, &status);
  };
  EXPECT_EQ(QIR_VT_OK, run(&yes, buffer));
  EXPECT_EQ(QIR_VT_SUBJECT_MISMATCH, run(&no, buffer));
  // The chain itself was good: the mismatch is reported in the result only, and the status of 0
  // replaces the 0xFF set above.
  EXPECT_EQ(0u, status);
  // A failing chain keeps its own result; the status is written.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, run(&yes, ChainBuffer({pki.Der("leaf")})));
  EXPECT_EQ(0x10000u, status);
  // The maker's check asks for the maker's organisation.
  EXPECT_EQ(QIR_VT_SUBJECT_MISMATCH,
            QirVerifyCertificateChainTAVRIN(&h.manager, reinterpret_cast<const uint8_t*>(buffer.data()),
                                            buffer.size(), kNow, 0x43, &status));
}

std::string Base64(const std::string& der) {
  // Base64 turns 3 octets into 4 characters, so twice the size plus 8 leaves room to spare, also
  // for the end mark and short inputs.
  std::string out(der.size() * 2 + 8, '\0');
  size_t n = 0;
  encode_base64(der.data(), der.size(), &out[0], out.size(), &n);
  // The reported length includes the terminating zero, which must not become part of the string.
  out.resize(n - 1);
  return out;
}

// ctest-property: ENVIRONMENT MIVRA_SETTINGS_FILE=/nonexistent
TEST_F(ChainTest, InitFlagsAndBuiltinRoots) {
  // The second argument has to be null; any other pointer gives no handle.
  EXPECT_EQ(nullptr, QirVerifyTrustInit(nullptr, reinterpret_cast<void*>(1), QVTInit_TAVRINRootCAs));

  // The shipped roots: six public ones (one a 1024-bit MD2 root) and the maker's.
  _qir_authenticode_t_* pub = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TrustedCAForTAVRIN | 0x100);
  ASSERT_NE(nullptr, pub);
  CountedPtr<X509CertificateCollection> roots = pub->BuiltinRoots();
  ASSERT_EQ(6, roots->Count());
  int md2 = 0;
  for (int64_t i = 0; i < roots->Count(); ++i) {
    CountedPtr<X509Certificate> r = roots->GetAt(i);
    EXPECT_TRUE(r->IsSelfSigned()) << i;
    if (r->SignatureAlgorithm().Equal("1.2.840.113549.1.1.2")) {
      ++md2;
      // Stops the test here if the key cannot be read, since the next line uses the pointer.
      ASSERT_TRUE(r->GetRSA());
      EXPECT_EQ(1024, r->GetRSA()->GetKeySize());
    }
  }
  EXPECT_EQ(1, md2);
  QirVerifyTrustClose(pub);
  _qir_authenticode_t_* maker = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs);
  ASSERT_NE(nullptr, maker);
  ASSERT_EQ(1, maker->BuiltinRoots()->Count());
  X501NameValuePairs<1> tavrin = {1, {{L"O", L"Tavrin"}}};
  X509SubjectCompareContext ctx{3, &tavrin};
  EXPECT_EQ(2u, maker->BuiltinRoots()->GetAt(0)->EvaluateSubjectMatch(&ctx));
  QirVerifyTrustClose(maker);

  // Tests point the maker's root at one of their own.
  ASSERT_EQ(0, setenv("MIVRA_TRUST_MAKER_ROOT", Base64(pki.Der("root")).c_str(), 1));
  // The setting is read when a handle is made, so a new one is needed after setenv.
  maker = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs);
  uint32_t status = 0;
  EXPECT_EQ(QIR_VT_OK, Check(maker, {"leaf", "inter"}, 0x47, kNow, &status));
  QirVerifyTrustClose(maker);
  _qir_authenticode_t_* none = QirVerifyTrustInit(nullptr, nullptr, QVTInit_NoBuiltInCertificates);
  // The setting is still in place, but a handle without built-in certificates ignores it, and the
  // chain finds no anchor.
  EXPECT_EQ(QIR_VT_CHAIN_INVALID, Check(none, {"leaf", "inter"}, 0x47, kNow, &status));
  EXPECT_EQ(0x10000u, status);
  QirVerifyTrustClose(none);
  // A setting that is not a certificate gives no handle.
  ASSERT_EQ(0, setenv("MIVRA_TRUST_MAKER_ROOT", "bm90IGEgY2VydGlmaWNhdGU=", 1));
  EXPECT_EQ(nullptr, QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs));
  // The environment belongs to the whole process; left set, the value would reach handles made by
  // later tests.
  unsetenv("MIVRA_TRUST_MAKER_ROOT");

  _VerifyDetails_* d = QVTDetailsAlloc(5);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(5u, d->requested);
  // A new record starts as not decided, so one that no check has filled in cannot pass for a
  // success.
  EXPECT_EQ(QIR_VT_NOT_DECIDED, d->result);
  EXPECT_EQ(nullptr, d->name.text);
  EXPECT_TRUE(QVTDetailsFree(d));
}

TEST_F(ChainTest, WrongInitFlagsStop) {
  // The death test runs the call in a child process and looks for the text on its standard error.
  // A wrong flag is a mistake in the calling code, so the program stops instead of returning null
  // as it does for a bad setting.
  EXPECT_DEATH(QirVerifyTrustInit(nullptr, nullptr, 0), "init flag");
  EXPECT_DEATH(QirVerifyTrustInit(nullptr, nullptr, 6), "init flag");
}

}  // namespace
