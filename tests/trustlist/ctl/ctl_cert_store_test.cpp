// The trust-list store: lists checked against the maker's root (signature,
// signer chain, every carried certificate listed, the content bound to the
// signature), file mode, and server mode end to end: the chain check of a
// server's leaf on a handle over the store, the list fetched from nginx on
// loopback, cached, read back from the cache, replaced when the cache is
// unusable or stale, and fetched on every check while the cache cannot be
// written.
#include "trustlist/ctl/ctl_cert_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/pkcs7/pkcs7.h"
#include "platform/os/qir_time.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"
#include "trust_fixtures.h"

namespace {

using testsupport::ReadFileOrEmpty;
using testsupport::RunOrFail;
using testsupport::ShellQuote;
using trustfixtures::Cert;
using trustfixtures::ToByteArray;

const uint32_t kFlags = 0x47;

std::string Sha256(const Cert& c) {
  std::string fp = RunOrFail("openssl x509 -in " + ShellQuote(c.pem) + " -noout -fingerprint -sha256");
  std::string hex;
  for (size_t i = fp.find('=') + 1; i < fp.size(); ++i)
    if (isxdigit(static_cast<unsigned char>(fp[i]))) hex += static_cast<char>(tolower(fp[i]));
  return hex;
}

// The chain buffer of one certificate.
std::string ChainOf(const Cert& c) {
  const std::string der = ReadFileOrEmpty(c.der);
  std::string buf(QirChainRecordSize(static_cast<uint32_t>(der.size())), '\0');
  QirChainWriteRecord(reinterpret_cast<unsigned char*>(&buf[0]),
                      reinterpret_cast<const unsigned char*>(der.data()), static_cast<uint32_t>(der.size()));
  return buf;
}

class CtlStoreTest : public ::testing::Test {
 protected:
  // Made once, by the first test of the process; a failure here fails that
  // test (a failing suite set-up would only mark the tests skipped).
  static void MakeFixtures() {
    static testsupport::FixtureDir dir("pki");
    d = dir.path();
    pki = trustfixtures::MakePki(d);
    makerRoot = RunOrFail("openssl base64 -A -in " + ShellQuote(pki.root.der));
    attacker = trustfixtures::MakeCert(d, "attacker", "/O=Attacker/CN=127.0.0.1", nullptr, false);
    stranger = trustfixtures::MakeCert(d, "stranger-leaf", "/O=Test Server/CN=stranger", &pki.serverCa,
                                       false);
    rogueSigner = trustfixtures::MakeCert(d, "rogue-signer", "/O=Rogue/CN=Rogue Signer", &pki.serverCa,
                                          false);

    // A bare list of the subjects, in its own file (list-<name>.der).
    auto list = [](const std::string& name, const std::vector<std::string>& subjects,
                   const std::string& alg = "sha1") {
      const std::string file = "list-" + name;
      trustfixtures::GenerateDer(*fixtures, file, trustfixtures::TrustListConf(subjects, alg));
      return fixtures->file(file + ".der");
    };
    fixtures = &dir;
    const std::string both = list("list", {pki.signer.sha1, pki.leaf.sha1});
    genuine = trustfixtures::SignList(pki.signer, both, {&pki.leaf}, d + "/genuine.stl");
    // The same list with a nextUpdate that has passed, and one far ahead.
    auto dated = [&](const std::string& name, const std::string& next) {
      trustfixtures::GenerateDer(*fixtures, "list-" + name,
                                 trustfixtures::TrustListConf({pki.signer.sha1, pki.leaf.sha1}, "sha1", false,
                                                              next));
      return trustfixtures::SignList(pki.signer, fixtures->file("list-" + name + ".der"), {&pki.leaf},
                                     d + "/" + name + ".stl");
    };
    stale = dated("stale", "UTCTIME:250102000000Z");
    current = dated("current", "GENTIME:20991231235959Z");
    extra = trustfixtures::SignList(pki.signer, both, {&pki.leaf, &pki.serverCa}, d + "/extra.stl");
    sha256 = trustfixtures::SignList(pki.signer,
                                     list("list256", {Sha256(pki.signer), Sha256(pki.leaf)}, "sha256"),
                                     {&pki.leaf}, d + "/sha256.stl");
    unlisted = trustfixtures::SignList(pki.signer, list("unlisted", {pki.signer.sha1, stranger.sha1}),
                                       {&pki.leaf}, d + "/unlisted.stl");
    otherType = trustfixtures::SignList(pki.signer, both, {&pki.leaf}, d + "/othertype.stl",
                                        "1.2.840.113549.1.7.1");
    rogue = trustfixtures::SignList(rogueSigner, list("rogue", {rogueSigner.sha1, pki.leaf.sha1}),
                                    {&pki.leaf}, d + "/rogue.stl");
    // The attacker keeps the genuine signer's attributes and signature and
    // adds a list of its own that names the attacker's leaf.
    const std::string attackerList = list("attacker", {pki.signer.sha1, pki.leaf.sha1, attacker.sha1});
    RunOrFail(testsupport::PythonTool("trustlist/tools/forge_ctl.py") + " " + ShellQuote(d + "/genuine.stl") +
              " " + ShellQuote(attackerList) + " " + ShellQuote(attacker.der) + " " +
              ShellQuote(d + "/forged.stl"));
    forged = ReadFileOrEmpty(d + "/forged.stl");
  }

  void SetUp() override {
    static bool made = false;
    if (!made) {
      made = true;
      MakeFixtures();
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(genuine.empty() || extra.empty() || sha256.empty() || unlisted.empty() ||
                 otherType.empty() || rogue.empty() || forged.empty() || stale.empty() || current.empty());
    // Certificates made this second are not current yet (validity begins
    // after notBefore): the checks run a few seconds on.
    now = qir_get_time() + 5;
    // The maker's root of the handles is the test root (base64 DER).
    ASSERT_EQ(0, setenv("MIVRA_TRUST_MAKER_ROOT", makerRoot.c_str(), 1));
    makerHandle = QirVerifyTrustInit(nullptr, nullptr, QVTInit_TAVRINRootCAs);
    ASSERT_NE(nullptr, makerHandle);
  }
  void TearDown() override {
    QirVerifyTrustClose(makerHandle);
    unsetenv("MIVRA_TRUST_MAKER_ROOT");
  }

  // A store in file mode over bytes, checked on the maker's handle.
  bool Accepts(const std::string& bytes, CountedPtr<X509CertificateCollection>* certs = nullptr) {
    CTLCertStoreImpl store;
    EXPECT_TRUE(store.Init("unused", makerHandle, now, kFlags));
    CountedPtr<X509CertificateCollection> out;
    const bool ok = store.ParseContentAndVerifySignedData(ToByteArray(bytes), out);
    if (certs) *certs = out;
    return ok;
  }

  // The fallback check of a server chain: a store in server mode on the
  // maker's handle, a second handle over the store, the chain checked there.
  QirVerifyTrustResult CheckServer(const Cert& leaf, const std::string& baseUrl, const std::string& cache,
                                   uint32_t* status = nullptr,
                                   CountedPtr<HttpProxySettings> proxy = MakeCounted<HttpProxySettings>()) {
    CTLCertStoreImpl store;
    EXPECT_TRUE(store.Init(baseUrl.c_str(), MakeCounted<NetworkCredential>(), proxy, cache.c_str(),
                           makerHandle, now, kFlags));
    _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_TAVRINRootCAs);
    EXPECT_NE(nullptr, handle);
    if (!handle) return -1;
    std::string chain = ChainOf(leaf);
    uint32_t bits = 0;
    const QirVerifyTrustResult rc = QirVerifyCertificateChain(handle, reinterpret_cast<uint8_t*>(&chain[0]),
                                                              chain.size(), now, kFlags, &bits);
    QirVerifyTrustClose(handle);
    EXPECT_FALSE(store.IsOpen());  // closing the handle closed the store
    if (status) *status = bits;
    return rc;
  }

  static std::string d, makerRoot;
  static testsupport::FixtureDir* fixtures;
  static trustfixtures::Pki pki;
  static Cert attacker, stranger, rogueSigner;
  static std::string genuine, extra, sha256, unlisted, otherType, rogue, forged, stale, current;
  int64_t now = 0;
  _qir_authenticode_t_* makerHandle = nullptr;
};
std::string CtlStoreTest::d, CtlStoreTest::makerRoot;
testsupport::FixtureDir* CtlStoreTest::fixtures;
trustfixtures::Pki CtlStoreTest::pki;
Cert CtlStoreTest::attacker, CtlStoreTest::stranger, CtlStoreTest::rogueSigner;
std::string CtlStoreTest::genuine, CtlStoreTest::extra, CtlStoreTest::sha256, CtlStoreTest::unlisted,
    CtlStoreTest::otherType, CtlStoreTest::rogue, CtlStoreTest::forged, CtlStoreTest::stale,
    CtlStoreTest::current;

TEST_F(CtlStoreTest, WhichListsAreAccepted) {
  CountedPtr<X509CertificateCollection> certs;
  ASSERT_TRUE(Accepts(genuine, &certs));
  EXPECT_EQ(2, certs->Count());
  EXPECT_TRUE(Accepts(sha256));
  EXPECT_FALSE(Accepts(extra));      // one certificate more than subjects
  EXPECT_FALSE(Accepts(unlisted));   // a carried certificate not listed
  EXPECT_FALSE(Accepts(otherType));  // encapsulated content of another type
  EXPECT_FALSE(Accepts(rogue));      // signer not under the maker's root
  EXPECT_FALSE(Accepts(stale));      // its nextUpdate has passed
  EXPECT_TRUE(Accepts(current));
  EXPECT_FALSE(Accepts(std::string()));
  EXPECT_FALSE(Accepts("garbage"));
  // Not signed data at all: the bare encapsulated list.
  EXPECT_FALSE(Accepts(trustfixtures::GenerateDer(
      *fixtures, "wrapped", trustfixtures::TrustListConf({pki.leaf.sha1}, "sha1", true))));
}

TEST_F(CtlStoreTest, ForgedListIsNotBoundToTheSignature) {
  // The new list is present, so it is not taken as detached content beside
  // the genuine signer's attributes: it cannot be read as an OCTET STRING
  // and the signed data is refused ...
  CountedPtr<CPKCS7::ContentInfo> ci = CPKCS7::ContentInfo::FromBytes(ToByteArray(forged), false);
  ASSERT_TRUE(ci);
  CountedPtr<CPKCS7::SignedData> sd = CPKCS7::SignedData::FromBytes(ci->Content(), true);
  ASSERT_TRUE(sd);
  EXPECT_EQ(QIR_VT_MALFORMED_SIGNED_DATA,
            sd->VerifySignatureAndCertificate(makerHandle, now, kFlags, "1.3.6.1.4.1.311.10.1"));
  // ... and the store takes a list only from the content the signature digests.
  EXPECT_FALSE(Accepts(forged));
  EXPECT_TRUE(Accepts(genuine));
}

TEST_F(CtlStoreTest, FileModeAndTheStoreOperations) {
  testsupport::TempDir tmp;
  const std::string file = tmp.file("list.stl");
  testsupport::WriteFile(file, genuine);
  CTLCertStoreImpl store;
  ASSERT_TRUE(store.Init(file.c_str(), makerHandle, now, kFlags));
  EXPECT_FALSE(store.IsOpen());
  ASSERT_TRUE(store.Open());
  EXPECT_TRUE(store.IsOpen());

  // Every certificate once, in order, then the context is freed.
  std::vector<std::string> seen;
  for (const _CERT_CONTEXT* c = store.EnumCertificatesInStore(nullptr); c;
       c = store.EnumCertificatesInStore(c)) {
    EXPECT_EQ(1u, c->encodingType);
    seen.emplace_back(reinterpret_cast<const char*>(c->der), c->length);
  }
  ASSERT_EQ(2u, seen.size());
  EXPECT_TRUE(seen[0] == ReadFileOrEmpty(pki.leaf.der) || seen[1] == ReadFileOrEmpty(pki.leaf.der));
  EXPECT_EQ(nullptr, store.EnumCRLsInStore(nullptr));
  EXPECT_EQ(0, store.RegisterCallback(1, nullptr, nullptr));
  void* fn = &seen;
  EXPECT_FALSE(store.GetCallback(1, &fn));
  EXPECT_EQ(static_cast<void*>(&seen), fn);  // untouched
  ASSERT_TRUE(store.GetCallback(3, &fn));
  EXPECT_EQ(reinterpret_cast<void*>(&CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback), fn);
  // The leaf names a CRL distribution point, the signer none: both pass.
  EXPECT_EQ(QIR_VT_OK, store.GetCRLs());

  EXPECT_TRUE(store.Close());
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(nullptr, store.EnumCertificatesInStore(nullptr));

  // A list file that does not verify opens nothing.
  testsupport::WriteFile(file, extra);
  EXPECT_FALSE(store.Open());
  // Nor does a handle over it: its opening is a failure result.
  _qir_authenticode_t_* handle = QirVerifyTrustInit(&store, nullptr, QVTInit_NoBuiltInCertificates);
  ASSERT_NE(nullptr, handle);
  bool callbackInPlace = true;
  EXPECT_FALSE(handle->OpenStore(&callbackInPlace));
  EXPECT_FALSE(callbackInPlace);
  EXPECT_FALSE(handle->GetTrustedRootCertificates(0));
  QirVerifyTrustClose(handle);
  CTLCertStoreImpl missing;
  ASSERT_TRUE(missing.Init(tmp.file("none.stl").c_str(), makerHandle, now, kFlags));
  EXPECT_FALSE(missing.Open());
}

TEST_F(CtlStoreTest, NamesAndCallbackArguments) {
  uint8_t thumbprint[20];
  for (int i = 0; i < 20; ++i) thumbprint[i] = static_cast<uint8_t>(i * 13);
  scoped_malloc_ptr<char> name;
  ASSERT_TRUE(CTLCertStoreImpl::GetCTLFileNameForCertificate(20, thumbprint, name));
  EXPECT_STREQ("000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7.stl", name.get());
  EXPECT_FALSE(CTLCertStoreImpl::GetCTLFileNameForCertificate(16, thumbprint, name));
  EXPECT_FALSE(CTLCertStoreImpl::GetCTLFileNameForCertificate(20, nullptr, name));

  scoped_malloc_ptr<char> url;
  ASSERT_TRUE(CTLCertStoreImpl::GetUriForCTL("http://h:8480", 20, thumbprint, url));
  EXPECT_STREQ("http://h:8480/ctl/000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7.stl", url.get());
  ASSERT_TRUE(CTLCertStoreImpl::GetUriForCTL("http://h/pki/", 20, thumbprint, url));
  EXPECT_STREQ("http://h/pki/ctl/000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7.stl", url.get());
  EXPECT_FALSE(CTLCertStoreImpl::GetUriForCTL("x", 20, thumbprint, url));
  EXPECT_FALSE(CTLCertStoreImpl::GetUriForCTL("", 20, thumbprint, url));
  EXPECT_FALSE(CTLCertStoreImpl::GetUriForCTL("http://h/", 16, thumbprint, url));

  CTLCertStoreImpl store;
  ASSERT_TRUE(store.Init("http://127.0.0.1:1/", CountedPtr<NetworkCredential>(),
                         CountedPtr<HttpProxySettings>(), "/cache/dir", makerHandle, now, kFlags));
  EXPECT_TRUE(store.CanUsePkiCache());
  scoped_malloc_ptr<char> path;
  ASSERT_TRUE(store.GetCTLFilenameForCertificateInCache(20, thumbprint, path));
  EXPECT_STREQ("/cache/dir/ctl/000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7.stl", path.get());

  _DATA_BLOB_ blob{thumbprint, 20};
  _DATA_BLOB_ empty{thumbprint, 0};
  _DATA_BLOB_ none{nullptr, 20};
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback(nullptr, &blob));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback(&store, nullptr));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback(&store, &empty));
  EXPECT_EQ(QIR_VT_BAD_ARGUMENT, CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback(&store, &none));
}

class CtlServerTest : public CtlStoreTest {
 protected:
  void SetUp() override {
    CtlStoreTest::SetUp();
    www = dir.file("www");
    cache = dir.file("cache");
    RunOrFail("mkdir -p " + ShellQuote(www + "/ctl"));
    Serve(pki.leaf, genuine);
    testsupport::NginxPeer::Options options;
    options.root = www;
    options.server = "    access_log " + dir.file("access.log") + ";";
    ASSERT_TRUE(nginx.Start(dir.file("nginx"), options));
    base = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/";
  }
  void Serve(const Cert& leaf, const std::string& bytes) {
    testsupport::WriteFile(www + "/ctl/" + leaf.sha1 + ".stl", bytes);
  }
  std::string CacheFile(const Cert& leaf) { return cache + "/ctl/" + leaf.sha1 + ".stl"; }
  // Requests for lists in nginx's access log, which gets its line just after
  // the reply: waits up to two seconds for at least `atLeast` of them.
  int Requests(int atLeast = 1) {
    int n = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string log = ReadFileOrEmpty(dir.file("access.log"));
      n = 0;
      for (size_t at = log.find("GET /ctl/"); at != std::string::npos; at = log.find("GET /ctl/", at + 1))
        ++n;
      if (n >= atLeast) break;
      usleep(10000);
    }
    return n;
  }

  testsupport::FixtureDir dir{"server"};
  testsupport::NginxPeer nginx;
  std::string www, cache, base;
};

TEST_F(CtlServerTest, DownloadedOnceThenReadFromTheCache) {
  uint32_t status = 0;
  ASSERT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache, &status));
  EXPECT_EQ(1, Requests());
  EXPECT_EQ(genuine, ReadFileOrEmpty(CacheFile(pki.leaf)));
  struct stat st;
  EXPECT_EQ(0, stat((cache + "/crl").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A second check on a new store reads the cache: no further request.
  ASSERT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache));
  EXPECT_EQ(1, Requests());
  // Even with the server gone.
  nginx.Stop();
  EXPECT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache));
  // A base URL without the final "/" names the same list.
  EXPECT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base.substr(0, base.size() - 1), cache));
}

TEST_F(CtlServerTest, ThroughTheProxyWithItsCredential) {
  testsupport::TinyproxyPeer tinyproxy;
  ASSERT_TRUE(tinyproxy.Start(dir.file("proxy"), "puser", "ppass"));
  CountedPtr<NetworkCredential> credential = MakeCounted<NetworkCredential>();
  CountedPtr<HttpProxySettings> proxy = MakeCounted<HttpProxySettings>();
  ASSERT_TRUE(credential && proxy && credential->Init("puser", "ppass"));
  ASSERT_TRUE(proxy->SetAddress("127.0.0.1", static_cast<uint32_t>(tinyproxy.port())));
  ASSERT_TRUE(proxy->SetCredentials(credential.get()));
  ASSERT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache, nullptr, proxy));
  EXPECT_NE(std::string::npos, tinyproxy.Log().find(pki.leaf.sha1 + ".stl"));
  EXPECT_EQ(1, Requests());
}

TEST_F(CtlServerTest, AnUnusableCacheFileIsReplaced) {
  RunOrFail("mkdir -p " + ShellQuote(cache + "/ctl"));
  for (const std::string& bad : {std::string(0x100001, '\x30'), std::string("not a list"), extra, stale}) {
    testsupport::WriteFile(CacheFile(pki.leaf), bad);
    ASSERT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache));
    EXPECT_EQ(genuine, ReadFileOrEmpty(CacheFile(pki.leaf)));
  }
  EXPECT_EQ(4, Requests(4));
  // A cache file of exactly 0x100000 bytes is read (and, not verifying, replaced).
  testsupport::WriteFile(CacheFile(pki.leaf), std::string(0x100000, '\x30'));
  ByteArray bytes;
  EXPECT_TRUE(CTLCertStoreImpl::ReadCTLFileContent(CacheFile(pki.leaf).c_str(), bytes));
  EXPECT_EQ(0x100000, bytes.Length());
  testsupport::WriteFile(CacheFile(pki.leaf), std::string(0x100001, '\x30'));
  EXPECT_FALSE(CTLCertStoreImpl::ReadCTLFileContent(CacheFile(pki.leaf).c_str(), bytes));
}

TEST_F(CtlServerTest, ACacheFileThatCannotBeWrittenCostsOnlyADownload) {
  // Open fails: a directory stands where the cache file goes.
  RunOrFail("mkdir -p " + ShellQuote(CacheFile(pki.leaf)));
  EXPECT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache));
  EXPECT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache));
  EXPECT_EQ(2, Requests(2));  // nothing was cached: each check downloads
  RunOrFail("rm -rf " + ShellQuote(cache));

  // The write stops short (the file size limit): the partial file is
  // deleted, the downloaded list still serves this check.
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit small = saved;
  small.rlim_cur = 100;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const QirVerifyTrustResult rc = CheckServer(pki.leaf, base, cache);
  ByteArray bytes = ToByteArray(genuine);
  const bool written = CTLCertStoreImpl::WriteCTLFileContent(dir.file("direct.stl").c_str(), nullptr, bytes);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(QIR_VT_OK, rc);
  EXPECT_FALSE(written);
  EXPECT_NE(0, access(CacheFile(pki.leaf).c_str(), F_OK));
  EXPECT_NE(0, access(dir.file("direct.stl").c_str(), F_OK));
  EXPECT_EQ(3, Requests(3));

  // Nothing to write: no file.
  EXPECT_FALSE(CTLCertStoreImpl::WriteCTLFileContent(dir.file("empty.stl").c_str(), nullptr, ByteArray()));
  EXPECT_FALSE(CTLCertStoreImpl::WriteCTLFileContent(nullptr, nullptr, bytes));
  EXPECT_NE(0, access(dir.file("empty.stl").c_str(), F_OK));
}

TEST_F(CtlServerTest, ListsTheServerRefusesOrThatDoNotVerify) {
  struct Case {
    const char* name;
    const std::string* served;  // null: not on the server
    QirVerifyTrustResult expected;
  } cases[] = {
      {"missing", nullptr, QIR_VT_NO_SUCH_FILE},
      {"extra_certificate", &extra, QIR_VT_TRUST_LIST_REFUSED},
      {"unlisted", &unlisted, QIR_VT_TRUST_LIST_REFUSED},
      {"rogue_signer", &rogue, QIR_VT_TRUST_LIST_REFUSED},
      {"past_next_update", &stale, QIR_VT_TRUST_LIST_REFUSED},
      {"next_update_ahead", &current, QIR_VT_OK},
      {"sha256_subjects", &sha256, QIR_VT_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOrFail("rm -rf " + ShellQuote(cache) + " " + ShellQuote(www + "/ctl/" + pki.leaf.sha1 + ".stl"));
    if (c.served) Serve(pki.leaf, *c.served);
    EXPECT_EQ(c.expected, CheckServer(pki.leaf, base, cache));
    // Nothing that failed is cached.
    EXPECT_EQ(c.expected == QIR_VT_OK, !ReadFileOrEmpty(CacheFile(pki.leaf)).empty());
  }
}

TEST_F(CtlServerTest, ForgedListServedForTheAttackersLeaf) {
  Serve(attacker, forged);
  EXPECT_EQ(QIR_VT_TRUST_LIST_REFUSED, CheckServer(attacker, base, cache));
  EXPECT_TRUE(ReadFileOrEmpty(CacheFile(attacker)).empty());
  EXPECT_EQ(QIR_VT_OK, CheckServer(pki.leaf, base, cache));
}

TEST_F(CtlServerTest, AddressesAndDirectoriesThatCannotBeUsed) {
  EXPECT_EQ(QIR_VT_NO_MEMORY, CheckServer(pki.leaf, "x", cache));
  EXPECT_EQ(QIR_VT_NOT_HTTP_ADDRESS, CheckServer(pki.leaf, "https://127.0.0.1/", cache));
  // A file where the cache directory should be.
  testsupport::WriteFile(dir.file("blocked"), "x");
  EXPECT_EQ(QIR_VT_CACHE_DIRECTORY, CheckServer(pki.leaf, base, dir.file("blocked")));
  RunOrFail("mkdir -p " + ShellQuote(dir.file("half")) + " && touch " +
            ShellQuote(dir.file("half") + "/ctl"));
  EXPECT_EQ(QIR_VT_CACHE_DIRECTORY, CheckServer(pki.leaf, base, dir.file("half")));

  // A 16-byte thumbprint forms no file name.
  CTLCertStoreImpl store;
  ASSERT_TRUE(store.Init(base.c_str(), CountedPtr<NetworkCredential>(), CountedPtr<HttpProxySettings>(),
                         cache.c_str(), makerHandle, now, kFlags));
  uint8_t sixteen[16] = {1};
  _DATA_BLOB_ blob{sixteen, 16};
  EXPECT_EQ(QIR_VT_NO_MEMORY, CTLCertStoreImpl::InitByLeafCertificateThumbprintCallback(&store, &blob));
}

TEST_F(CtlServerTest, ReplyWithoutContentLength) {
  testsupport::ScriptedHttpPeer peer;
  ASSERT_TRUE(peer.Start(
      dir.file("chunked"),
      R"([{"reply": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "then": "close"}])"));
  EXPECT_EQ(QIR_VT_NO_MEMORY,
            CheckServer(pki.leaf, "http://127.0.0.1:" + std::to_string(peer.port()) + "/", cache));
}

}  // namespace
