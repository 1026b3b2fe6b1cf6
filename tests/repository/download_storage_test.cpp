// The download storages: memory, SHA-1 check, file (with the flush and close
// counted in its answer), the package file that takes its name only once
// checked, and the signed storage over messages GnuPG signs at test time.
#include "repository/download_storage.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "capture_logger.h"
#include "repo_support.h"
#include "testsupport/testsupport.h"

using namespace Repository;

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An inner storage with a fixed answer that can refuse its n-th chunk.
class StubStorage : public DownloaderStorage {
 public:
  StubStorage(Logger& log, bool valid, int refuseChunk = 0)
      : DownloaderStorage(log), m_valid(valid), m_refuse(refuseChunk) {}
  bool storeData(const char*, size_t) override { return ++chunks != m_refuse; }
  bool hasValidData() override { return m_valid; }
  int chunks = 0;

 private:
  bool m_valid;
  int m_refuse;
};

std::string Sha1Sum(const std::string& file) {
  std::string out = testsupport::RunOrFail("sha1sum " + testsupport::ShellQuote(file));
  return out.substr(0, 40);
}

// The folder's entries, one a line; "" when it is empty.
std::string Entries(const std::string& dir) { return testsupport::RunOrFail("ls -A " + dir); }

void StoreInChunks(DownloaderStorage& s, const std::string& data, size_t chunk) {
  for (size_t i = 0; i < data.size(); i += chunk)
    ASSERT_TRUE(s.storeData(data.data() + i, std::min(chunk, data.size() - i)));
}

}  // namespace

TEST(DownloaderMemoryStorage, CollectsEveryChunk) {
  CaptureLogger log;
  DownloaderMemoryStorage m(log);
  EXPECT_TRUE(m.hasValidData());
  EXPECT_TRUE(m.storeData("ab", 2));
  EXPECT_TRUE(m.storeData("", 0));
  EXPECT_TRUE(m.storeData("c\0d", 3));
  EXPECT_EQ(m.getData(), std::string("abc\0d", 5));
  EXPECT_TRUE(m.hasValidData());
}

TEST(DownloaderHashStorage, ComparesWithTheExpectedDigest) {
  testsupport::FixtureDir dir("hash");
  std::string data = testsupport::RandomBytes(10000, 7);
  ASSERT_TRUE(testsupport::WriteFile(dir.file("package"), data));
  const std::string sum = Sha1Sum(dir.file("package"));
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  std::string oneDigit = sum;
  oneDigit[17] = oneDigit[17] == '0' ? '1' : '0';
  std::string withG = sum;
  withG[39] = 'g';

  sha1_data_struct digest;
  sha1_init(&digest);
  sha1_compute(&digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  sha1_flush(&digest);

  struct Row {
    std::string expected;
    bool valid;
    std::string logged;
    Sha1TextMatch match;  // the rule's own answer, which the offline archive's check shares
  } rows[] = {
      {sum, true, "1 HashStorage: calculated='" + sum + "' expected='" + sum + "' result=1",
       Sha1TextMatch::Same},
      {upper, true, "result=1", Sha1TextMatch::Same},
      {oneDigit, false, "result=0", Sha1TextMatch::Different},
      {sum.substr(0, 39), false, "3 HashStorage: Hash insufficient length", Sha1TextMatch::WrongLength},
      {sum + "0", false, "3 HashStorage: Hash insufficient length", Sha1TextMatch::WrongLength},
      {withG, false, "3 HashStorage: Hash invalid value", Sha1TextMatch::NotHexadecimal},
      {"", true, "1 HashStorage: hasValidData? true", Sha1TextMatch::Empty},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(CompareSha1Text(r.expected, sha1_get_signature(&digest)), r.match);
    CaptureLogger log;
    DownloaderMemoryStorage inner(log);
    DownloaderHashStorage h(inner, r.expected);
    StoreInChunks(h, data, 4096);
    EXPECT_EQ(h.hasValidData(), r.valid);
    EXPECT_EQ(h.getHash(), sum);
    EXPECT_TRUE(Contains(log.text(), r.logged)) << log.text();
    EXPECT_EQ(Contains(log.text(), "HashStorage: Hash-check"), !r.expected.empty());
    EXPECT_EQ(h.getData(), data);
    // The answer and the digest stay the same when asked again.
    EXPECT_EQ(h.hasValidData(), r.valid);
    EXPECT_EQ(h.getHash(), sum);
  }
}

TEST(DownloaderHashStorage, FollowsTheInnerStorage) {
  CaptureLogger log;
  for (bool innerValid : {true, false}) {
    StubStorage inner(log, innerValid);
    DownloaderHashStorage h(inner, "");
    EXPECT_TRUE(h.storeData("x", 1));
    EXPECT_EQ(h.hasValidData(), innerValid);
    // Not a storage that keeps data: the empty text.
    EXPECT_EQ(h.getData(), "");
  }
  // A right digest does not make an invalid inner storage valid.
  StubStorage invalid(log, false);
  DownloaderHashStorage h(invalid, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_FALSE(h.hasValidData());
  // A refused chunk is refused by the hash storage as well.
  StubStorage refusing(log, true, 2);
  DownloaderHashStorage r(refusing, "");
  EXPECT_TRUE(r.storeData("a", 1));
  EXPECT_FALSE(r.storeData("b", 1));
  EXPECT_TRUE(r.storeData("c", 1));
}

TEST(DownloaderHashStorage, HexDigits) {
  const std::string digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(DownloaderHashStorage::hexval(digits[i]), i);
    EXPECT_EQ(DownloaderHashStorage::hexval(static_cast<char>(toupper(digits[i]))), i);
    EXPECT_EQ(DownloaderHashStorage::valhex(static_cast<unsigned char>(0xA0 | i)), digits[i]);
  }
  for (char c : std::string("gG/:@`\0 ", 8)) EXPECT_EQ(DownloaderHashStorage::hexval(c), -1);
}

TEST(DownloaderFileStorage, WritesTheFileAndAnswersForIt) {
  testsupport::TempDir tmp;
  CaptureLogger log;
  std::string data = testsupport::RandomBytes(10000, 3);
  ASSERT_TRUE(testsupport::WriteFile(tmp.file("expected"), data));
  ASSERT_TRUE(testsupport::WriteFile(tmp.file("out"), "an older and longer content " + data));
  {
    DownloaderFileStorage f(log, tmp.file("out"));
    StoreInChunks(f, data, 4096);
    EXPECT_TRUE(f.hasValidData());
    // The file is complete once the answer is given.
    EXPECT_EQ(testsupport::Run("cmp -s " + tmp.file("out") + " " + tmp.file("expected")), 0);
    EXPECT_TRUE(f.hasValidData());
    EXPECT_FALSE(f.storeData("x", 1));
  }
  EXPECT_EQ(testsupport::Run("cmp -s " + tmp.file("out") + " " + tmp.file("expected")), 0);
  EXPECT_TRUE(Contains(log.text(), "1 FileStorage: hasValidData? true"));

  DownloaderFileStorage missing(log, tmp.file("no/such/folder/out"));
  EXPECT_FALSE(missing.storeData("x", 1));
  EXPECT_FALSE(missing.hasValidData());
  EXPECT_TRUE(Contains(log.text(), "1 FileStorage: hasValidData? false"));
}

// A folder on a 1 MiB tmpfs of its own, unmounted at the end; needs root.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (mount("tmpfs", m_tmp.path().c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    m_mounted = true;
  }
  void TearDown() override {
    if (m_mounted) umount2(m_tmp.path().c_str(), MNT_DETACH);
  }
  std::string file(const std::string& name) const { return m_tmp.file(name); }
  // Fills the file system to its last byte.
  void Fill() { testsupport::Run("dd if=/dev/zero of=" + file("fill") + " bs=4096 2>/dev/null"); }

 private:
  testsupport::TempDir m_tmp;
  bool m_mounted = false;
};

TEST_F(FullDisk, LastBytesThatCannotBeWrittenMakeTheFileInvalid) {
  Fill();
  CaptureLogger log;
  DownloaderFileStorage f(log, file("package"));
  // A short chunk waits in the stream's buffer; only the flush meets the full disk.
  EXPECT_TRUE(f.storeData("0123456789", 10));
  EXPECT_FALSE(f.hasValidData());
}

TEST_F(FullDisk, ALargeDownloadIsRefused) {
  CaptureLogger log;
  DownloaderFileStorage f(log, file("package"));
  std::string data = testsupport::RandomBytes(4096, 1);
  bool refused = false;
  for (int i = 0; i < 512 && !refused; ++i) refused = !f.storeData(data.data(), data.size());
  EXPECT_TRUE(refused);
  EXPECT_FALSE(f.hasValidData());
}

TEST_F(FullDisk, APackageThatDoesNotFitLeavesNothing) {
  CaptureLogger log;
  bool ok;
  {
    DownloaderPackageStorage p(log, file("pkg"), "", 0);
    std::string data = testsupport::RandomBytes(4096, 1);
    bool refused = false;
    for (int i = 0; i < 512 && !refused; ++i) refused = !p.storeData(data.data(), data.size());
    ok = p.hasValidData();
    EXPECT_EQ(p.failure(), DownloaderPackageStorage::Failure::Write);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(Entries(file("")), "");
}

// ---------------------------------------------------------------- package

TEST(DownloaderPackageStorage, TakesItsNameOnlyOnceCompleteAndChecked) {
  testsupport::TempDir src;
  const std::string data = testsupport::RandomBytes(300000, 5);
  ASSERT_TRUE(testsupport::WriteFile(src.file("data"), data));
  const std::string sum = Sha1Sum(src.file("data"));
  std::string upper = sum, wrong = sum;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  wrong[7] = wrong[7] == '0' ? '1' : '0';
  struct Row {
    const char* name;
    std::string expected;
    uint64_t maxSize;
    bool ok;
    DownloaderPackageStorage::Failure failure;
  } rows[] = {
      {"matching", sum, 0, true, DownloaderPackageStorage::Failure::None},
      {"upper case, exactly at the bound", upper, data.size(), true, DownloaderPackageStorage::Failure::None},
      {"no hash", "", 0, true, DownloaderPackageStorage::Failure::None},
      {"another digest", wrong, 0, false, DownloaderPackageStorage::Failure::Digest},
      {"39 digits", sum.substr(1), 0, false, DownloaderPackageStorage::Failure::Digest},
      {"one byte over the bound", sum, data.size() - 1, false, DownloaderPackageStorage::Failure::TooLarge},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CaptureLogger log;
    testsupport::TempDir tmp;
    const std::string path = tmp.file("pkg");
    ASSERT_TRUE(testsupport::WriteFile(path, "earlier"));
    {
      DownloaderPackageStorage p(log, path, r.expected, r.maxSize);
      // While the bytes arrive the name is free; they go to a private file beside it.
      EXPECT_EQ(Entries(tmp.path()), p.tempPath().substr(tmp.path().size() + 1) + "\n");
      EXPECT_EQ(p.tempPath().rfind(path + ".", 0), 0u) << p.tempPath();
      struct stat st;
      ASSERT_EQ(lstat(p.tempPath().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      bool refused = false;
      for (size_t i = 0; i < data.size() && !refused; i += 4096)
        refused = !p.storeData(data.data() + i, std::min<size_t>(4096, data.size() - i));
      EXPECT_EQ(refused, r.failure == DownloaderPackageStorage::Failure::TooLarge);
      EXPECT_NE(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(p.hasValidData(), r.ok);
      EXPECT_EQ(p.hasValidData(), r.ok);  // the answer stays
      EXPECT_EQ(p.failure(), r.failure);
      EXPECT_FALSE(p.storeData("x", 1));
    }
    if (r.ok) {
      EXPECT_EQ(Entries(tmp.path()), "pkg\n");
      EXPECT_EQ(testsupport::ReadFileOrEmpty(path), data);
    } else {
      EXPECT_EQ(Entries(tmp.path()), "");
    }
  }
}

TEST(DownloaderPackageStorage, NothingIsLeftOfAnAbandonedOrUnwritableFile) {
  CaptureLogger log;
  testsupport::TempDir tmp;
  // Given up half-way (a download that failed before its end).
  {
    DownloaderPackageStorage p(log, tmp.file("pkg"), "", 0);
    ASSERT_TRUE(p.storeData("half", 4));
  }
  EXPECT_EQ(Entries(tmp.path()), "");
  // Its own judge of the digest, which sees the SHA-1 of what was stored.
  std::string seen;
  {
    DownloaderPackageStorage p(
        log, tmp.file("pkg"),
        [&](sha1_data_struct* digest) {
          seen = testsupport::Hex(sha1_get_signature(digest), 20);
          return false;
        },
        0);
    ASSERT_TRUE(p.storeData("abc", 3));
    EXPECT_FALSE(p.hasValidData());
    EXPECT_EQ(p.failure(), DownloaderPackageStorage::Failure::Digest);
  }
  EXPECT_EQ(seen, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Entries(tmp.path()), "");
  // No folder to make the file in.
  DownloaderPackageStorage missing(log, tmp.file("no/such/folder/pkg"), "", 0);
  EXPECT_FALSE(missing.storeData("a", 1));
  EXPECT_FALSE(missing.hasValidData());
  EXPECT_EQ(missing.failure(), DownloaderPackageStorage::Failure::Create);
  EXPECT_TRUE(Contains(log.text(), "4 PackageStorage: Cannot create file"));
}

// ---------------------------------------------------------------- signed

class SignedStorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_key = new repotest::TestRootKey(); }
  static void TearDownTestSuite() {
    delete s_key;
    s_key = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_key->ok()) << "test keys could not be made"; }

  static repotest::TestRootKey* s_key;
};
repotest::TestRootKey* SignedStorageTest::s_key = nullptr;

TEST_F(SignedStorageTest, KeepsOnlyThePayloadOfASignedMessage) {
  testsupport::FixtureDir dir("signed");
  const std::string content = "{\"com.tavrin.apps.business.wib.mac\": \"a/b/c/metadata\"}\n";
  std::string message = s_key->Sign(dir.path(), "info.meta", content);
  ASSERT_FALSE(message.empty());
  CaptureLogger log;
  DownloaderSignedStorage s(log);
  StoreInChunks(s, message, 100);
  EXPECT_TRUE(s.hasValidData());
  EXPECT_EQ(s.getData(), content);
  EXPECT_TRUE(Contains(log.text(), "1 SignedStorage: offset="));
  EXPECT_TRUE(Contains(log.text(), "1 SignedStorage: hasValidData? true"));
  // Answered from the first check: no second verification.
  log.clear();
  EXPECT_TRUE(s.hasValidData());
  EXPECT_EQ(s.getData(), content);
  EXPECT_EQ(log.text(), "1 SignedStorage: hasValidData? true");
}

TEST_F(SignedStorageTest, RefusedContentStaysAsItIsAndIsCheckedAgain) {
  testsupport::FixtureDir dir("refused");
  const std::string content = "metadata that someone changes on the way\n";
  std::string message = s_key->Sign(dir.path(), "metadata", content);
  ASSERT_FALSE(message.empty());
  std::string tampered = message;
  size_t at = tampered.find("someone");
  ASSERT_NE(at, std::string::npos);
  tampered[at] = 'S';

  struct Row {
    const char* name;
    std::string data;
    const char* logged;
  } rows[] = {
      {"nothing stored", "", "3 SignedStorage: Stream init fails"},
      {"no PGP message", "{\"plain\": \"json\"}", "3 SignedStorage: PGP signature do not match"},
      {"unsigned payload only", content, "3 SignedStorage: PGP signature do not match"},
      {"content changed", tampered, "3 SignedStorage: PGP signature do not match"},
      {"message cut short", message.substr(0, message.size() - 20),
       "3 SignedStorage: PGP signature do not match"},
      {"GnuPG's message without the key bundle", testsupport::ReadFileOrEmpty(dir.file("metadata.gpg")),
       "3 SignedStorage: PGP signature do not match"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CaptureLogger log;
    DownloaderSignedStorage s(log);
    if (!r.data.empty()) ASSERT_TRUE(s.storeData(r.data.data(), r.data.size()));
    EXPECT_FALSE(s.hasValidData());
    EXPECT_EQ(s.getData(), r.data);
    EXPECT_TRUE(Contains(log.text(), r.logged)) << log.text();
    EXPECT_TRUE(Contains(log.text(), "1 SignedStorage: hasValidData? false"));
    log.clear();
    EXPECT_FALSE(s.hasValidData());
    EXPECT_TRUE(Contains(log.text(), r.logged)) << "not verified again";
  }
}

TEST_F(SignedStorageTest, AFileLargerThanTheLimitIsRefusedWhileItArrives) {
  testsupport::FixtureDir dir("limit");
  std::string message = s_key->Sign(dir.path(), "metadata", std::string(3000, 'm'));
  ASSERT_FALSE(message.empty());
  setenv("MIVRA_REPOSITORY_MAX_SIGNED_SIZE", std::to_string(message.size()).c_str(), 1);
  CaptureLogger log;
  DownloaderSignedStorage fits(log);
  StoreInChunks(fits, message, 1000);
  EXPECT_TRUE(fits.hasValidData());
  DownloaderSignedStorage over(log);
  StoreInChunks(over, message, 1000);
  EXPECT_FALSE(over.storeData("x", 1));
  EXPECT_EQ(log.text().find("3 SignedStorage: Data too large"),
            log.text().rfind("3 SignedStorage: Data too large"));
  setenv("MIVRA_REPOSITORY_MAX_SIGNED_SIZE", "1000", 1);
  DownloaderSignedStorage small(log);
  EXPECT_TRUE(small.storeData(message.data(), 1000));
  EXPECT_FALSE(small.storeData(message.data() + 1000, 1));
  EXPECT_EQ(small.getData().size(), 1000u);
  unsetenv("MIVRA_REPOSITORY_MAX_SIGNED_SIZE");
  EXPECT_NE(log.text().find("3 SignedStorage: Data too large"), std::string::npos);
}

TEST_F(SignedStorageTest, RootKeyAndUserIdComeFromTheSettings) {
  testsupport::FixtureDir dir("settings");
  std::string message = s_key->Sign(dir.path(), "info.meta", "{}");
  ASSERT_FALSE(message.empty());
  const std::string goodId = getenv("MIVRA_REPOSITORY_ROOT_KEY_ID");
  const std::string goodModulus = getenv("MIVRA_REPOSITORY_ROOT_KEY_MODULUS");
  std::string otherId = goodId;
  otherId[0] = otherId[0] == 'a' ? 'b' : 'a';

  struct Row {
    const char* variable;
    std::string value;
    const char* logged;
  } rows[] = {
      // Another root: the bundle's certification is not by it.
      {"MIVRA_REPOSITORY_ROOT_KEY_ID", otherId, "3 SignedStorage: PGP signature do not match"},
      {"MIVRA_REPOSITORY_SIGNER_USER_ID", "Mivra Repository Signer <sig@mivrX>",
       "3 SignedStorage: PGP signature do not match"},
      // Malformed settings are refused before the verifier sees them.
      {"MIVRA_REPOSITORY_ROOT_KEY_ID", "40bf36084d42", "3 SignedStorage: Root key invalid"},
      {"MIVRA_REPOSITORY_ROOT_KEY_ID", "40bf36084d4251cz", "3 SignedStorage: Root key invalid"},
      {"MIVRA_REPOSITORY_ROOT_KEY_MODULUS", "", "3 SignedStorage: Root key invalid"},
      {"MIVRA_REPOSITORY_ROOT_KEY_MODULUS", "00000000", "3 SignedStorage: Root key invalid"},
      {"MIVRA_REPOSITORY_ROOT_KEY_MODULUS", "not hex", "3 SignedStorage: Root key invalid"},
      {"MIVRA_REPOSITORY_ROOT_KEY_EXPONENT", "", "3 SignedStorage: Root key invalid"},
      {"MIVRA_REPOSITORY_ROOT_KEY_MODULUS", goodModulus.substr(2),
       "3 SignedStorage: PGP signature do not match"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.variable) + "=" + r.value);
    const char* old = getenv(r.variable);
    std::string saved = old ? old : "";
    setenv(r.variable, r.value.c_str(), 1);
    CaptureLogger log;
    DownloaderSignedStorage s(log);
    ASSERT_TRUE(s.storeData(message.data(), message.size()));
    EXPECT_FALSE(s.hasValidData());
    EXPECT_TRUE(Contains(log.text(), r.logged)) << log.text();
    EXPECT_EQ(s.getData(), message);
    if (old)
      setenv(r.variable, saved.c_str(), 1);
    else
      unsetenv(r.variable);
  }
  CaptureLogger log;
  DownloaderSignedStorage s(log);
  ASSERT_TRUE(s.storeData(message.data(), message.size()));
  EXPECT_TRUE(s.hasValidData()) << log.text();
}
