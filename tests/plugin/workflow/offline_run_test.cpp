// The offline run in process, with canned background tasks: an online run's
// Store writes the archive to $HOME/Desktop, the same archive beside the
// package then makes the next run offline, which ends finished with both
// package files from the archive; changed packages, another policy or string
// table, a manifest that is no archive or a missing Desktop end as they must,
// and a record without a hash takes its package unchecked.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
#include <gtest/gtest.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest/sha1.h"
#include "data/vorn_testing.h"
#include "macos/dispatch_queue.h"
#include "plugin/archive/offline_data.h"
#include "plugin/archive/zip_creator.h"
#include "plugin/archive/zip_extractor.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"
#include "plugin/tasks/tasks.h"
#include "platform/os/settings.h"
#include "plugin/token/pkg_token.h"
#include "plugin/workflow/work_dir.h"
#include "section_testing.h"
#include "testsupport/testsupport.h"

namespace {

using Repository::PackageInfo;

// Shared by reference between the fixture, the factory and the tasks it makes. Start() assigns a
// fresh Canned into the same object, so the references stay valid while the answers and both
// counters start over for the next run.
struct Canned {
  std::vector<wyr::BasicCommunicator::TokenRelatedData::TokenData> entries;
  std::map<std::string, std::vector<PackageInfo>> metadata;
  std::map<std::string, std::string> bytes;
  int metadataRequests = 0;
  int downloads = 0;
};

class CannedToken : public GetTokenRelatedDataTask {
 public:
  CannedToken(std::string&& t, Canned& c) : GetTokenRelatedDataTask(std::move(t), nullptr, nullptr), m_c(c) {}
  // Answers at once with the entries as they stand when the task starts, so Deploy() must have run
  // before the section does. The progress callback is not used.
  bool start(std::unique_ptr<ProgressCallback>&&) override {
    result.status = 0;
    result.tokens = m_c.entries;
    return true;
  }

 private:
  Canned& m_c;
};

class CannedMeta : public GetProductMetaDataTask {
 public:
  CannedMeta(std::shared_ptr<Repository::RepositoryAgent> a, Repository::RepositoryProduct& p, Canned& c)
      : GetProductMetaDataTask(std::move(a), p), m_c(c) {}
  bool start(std::unique_ptr<ProgressCallback>&&) override {
    path = "apps/" + product.name;
    // An id without canned records gets an empty list through operator[], which
    // TestIntro::setProductMetaData then refuses by returning false.
    packages = m_c.metadata[product.id];
    return true;
  }

 private:
  Canned& m_c;
};

class CannedDownload : public RepoDownloadTask {
 public:
  using RepoDownloadTask::RepoDownloadTask;
  // The inherited constructors cannot take this pointer, so CannedFactory sets it right after
  // construction. start() dereferences it unchecked; a task made in another way must set it first.
  Canned* c = nullptr;
  bool start(std::unique_ptr<ProgressCallback>&& progress) override {
    // A path without canned bytes yields an empty string, so nothing but zero bytes would be
    // stored and the verdict is left to the storage.
    const std::string& data = c->bytes[package.path];
    if (!storage->storeData(data.data(), data.size())) return false;
    progress->update_progress(data.size(), data.size());
    // The result is the storage's own judgement of the data, not a fixed true, so canned bytes and
    // the record they belong to have to agree. Package() and Start() see to that.
    return storage->hasValidData();
  }
};

class CannedFactory : public TaskFactory {
 public:
  explicit CannedFactory(Canned& c) : m_c(c) {}
  std::shared_ptr<GetTokenRelatedDataTask> tokenRelatedDataTask(std::string&& token,
                                                                const LogObject*) override {
    return std::make_shared<CannedToken>(std::move(token), m_c);
  }
  std::shared_ptr<GetProductMetaDataTask> productMetaDataTask(
      std::shared_ptr<Repository::RepositoryAgent> agent, Repository::RepositoryProduct& product) override {
    // Counted when the task is made, not when it starts. A count of 0 therefore shows that a run
    // did not even ask for such a task.
    ++m_c.metadataRequests;
    return std::make_shared<CannedMeta>(std::move(agent), product, m_c);
  }
  std::shared_ptr<RepoDownloadTask> repoDownloadTask(std::shared_ptr<Repository::RepositoryAgent> agent,
                                                     std::shared_ptr<Repository::DownloaderStorage> storage,
                                                     const std::string& appPath, const PackageInfo& package,
                                                     Repository::PackageInfoItem item) override {
    ++m_c.downloads;
    auto t = std::make_shared<CannedDownload>(std::move(agent), std::move(storage), appPath, package, item);
    t->c = &m_c;
    return t;
  }

 private:
  Canned& m_c;
};

// The first record is the choice; configuration files are taken as written.
class TestIntro : public oSKAL_IntroPane {
 public:
  using oSKAL_IntroPane::oSKAL_IntroPane;
  // Takes the place of the choice among several records: the front one wins, whatever its version.
  // An unknown product or an empty list returns false and leaves the product untouched.
  bool setProductMetaData(const std::string& id, const std::string& path,
                          std::vector<PackageInfo>& packages) override {
    Repository::RepositoryProduct* product = vornPlugin()->getProductById(id);
    if (!product || packages.empty()) return false;
    product->setMetaPath(path);
    product->setMetaPackage(packages.front());
    return true;
  }
  bool setConfiguration(const std::string&, Repository::RepositoryProduct& product) override {
    product.setHasConfiguration(true);
    return true;
  }
};

class Recorder : public NSObject {
 public:
  explicit Recorder(std::function<void()> f) : m_f(std::move(f)) {}
  // A notification marked prior comes before the value changes, so reading the state then would
  // record the old one. Skipping it gives one entry per change, with the new value.
  void observeValueForKeyPath(const std::string&, NSObject*, bool prior, void*) override {
    if (!prior) m_f();
  }

 private:
  std::function<void()> m_f;
};

// printf %s passes the text on without adding a line feed, which would change the digest. sha1sum
// prints 40 hex digits followed by a file name, and substr keeps the digits. The text travels as a
// shell argument, so it must not contain zero bytes.
std::string Sha1Of(const std::string& text) {
  return testsupport::RunOrFail("printf %s " + testsupport::ShellQuote(text) + " | sha1sum").substr(0, 40);
}

// The hash is that of the path followed by "-bytes", the very content Start() puts into
// canned.bytes: "korv.pkg" has the bytes "korv.pkg-bytes". Change one side and the other must
// follow. The version text derives from the id, so 3 becomes "3.0".
PackageInfo Package(const std::string& path, uint64_t version_id) {
  PackageInfo p;
  p.path = path;
  p.versionId = version_id;
  p.version = std::to_string(version_id) + ".0";
  p.displayName = "Line one\nhash=";  // a line feed in a text must not become a record line
  p.hash = Sha1Of(path + "-bytes");
  return p;
}

// The policy text is pasted in raw after the install list, so it must bring its own leading comma,
// as in ', "installer_policy": {...}'. The registration test searches for the install list by its
// exact spelling, blanks included.
std::string Spec(const std::string& policy = "") {
  return "{\"install\": [\"korv\", \"wib\"]" + policy + ", \"collections\": {\"korv\": {\"id\": \"" +
         Repository::productKorvId +
         "\", \"install\": [\"korv_app\", \"cfg\"], \"documents\": {\"cfg\": \"<plist/>\"}}, \"wib\": {\"id\": \"" +
         Repository::productWibId + "\", \"install\": [\"wib_app\"]}}}";
}

class OfflineRunTest : public section_testing::SectionTest {
 public:
  void SetUp() override {
    const char* home = getenv("HOME");
    m_savedHome = home ? home : "";
    // HOME has to point into the temporary directory before Start() and any Store, or the archive
    // would land on the real Desktop of whoever runs the tests.
    setenv("HOME", dir.file("home").c_str(), 1);
    testsupport::RunOrFail("mkdir -p " + dir.file("home/Desktop") + " " + dir.file("pkg"));
    Start();
  }
  void TearDown() override {
    Stop();
    setenv("HOME", m_savedHome.c_str(), 1);
  }
  // Starts a run from a clean slate: canned answers, counters, recorded states and alerts are all
  // reset here. Whatever a test wants to change in canned, the deployment included, must therefore
  // be set after this call.
  void Start() {
    package = dir.file("pkg/Setup.pkg");
    intro = std::make_shared<TestIntro>();
    ASSERT_NO_FATAL_FAILURE(OpenSection(intro, package, {'Z', 'q'}, &factory));
    canned = Canned();
    canned.bytes = {{"korv.pkg", "korv.pkg-bytes"}, {"wib.pkg", "wib.pkg-bytes"}};
    canned.metadata[Repository::productKorvId] = {Package("korv.pkg", 3)};
    canned.metadata[Repository::productWibId] = {Package("wib.pkg", 5)};
    states.clear();
    host.alerts.clear();
    recorder = std::make_unique<Recorder>([this] { states.push_back(intro->displayState()); });
    // Registered after OpenSection, so states holds the changes from here on and not those made
    // while the section was opened.
    intro->addObserver(recorder.get(), "displayState", 0, nullptr);
  }
  void Stop() {
    // The observer is removed while both it and the pane are alive. Start() replaces the recorder,
    // and a pane still registered with the old one would notify a destroyed object.
    intro->removeObserver(recorder.get());
    CloseSection();
  }
  void Deploy(const std::string& spec) {
    canned.entries = {{"UVO_TOKEN", vorn_testing::DeploymentBase64(spec), "t"}};
  }
  // An online run of spec, then Store; the archive's path.
  std::string OnlineRunAndStore(const std::string& spec) {
    Deploy(spec);
    RunSection();
    EXPECT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
    // Entering the summary pane is what is expected to show the Store button for an online run, so
    // it comes before the check that the button is visible.
    info->didEnterPane(InstallerDirectionForward);
    EXPECT_FALSE(info->infoStoreButton->isHidden());
    info->infoStoreButton->performClick();
    // A Store that cannot write shows an alert, as the test without a Desktop expects, so an empty
    // list here stands for a Store that succeeded.
    EXPECT_TRUE(host.alerts.empty());
    return dir.file("home/Desktop/vorn_data.zip");
  }
  // A new run with the archive's bytes beside the package; the server
  // answers with the deployment of spec (or with the deployment archive
  // whose Base64 text is base64).
  void OfflineRun(const std::string& archive, const std::string& spec, const std::string& base64 = "") {
    // The order matters: the old section is closed first, the archive is in place before the new
    // one opens, and the deployment is set last because Start() clears the canned entries.
    Stop();
    testsupport::WriteFile(dir.file("pkg/vorn_data.zip"), archive);
    Start();
    // A non-empty base64 wins and spec is then ignored, which is why the string table case can
    // pass an empty spec.
    if (base64.empty())
      Deploy(spec);
    else
      canned.entries = {{"UVO_TOKEN", base64, "t"}};
    RunSection();
  }

  testsupport::TempDir dir;
  std::string package;
  Canned canned;
  // Bound to canned, which must stay declared above it so that it exists first and is destroyed
  // later.
  CannedFactory factory{canned};
  std::shared_ptr<TestIntro> intro;
  std::unique_ptr<Recorder> recorder;
  std::vector<uint64_t> states;

 private:
  std::string m_savedHome;
};

// The archive with one entry's data replaced.
std::string Replaced(const std::string& archive, const std::string& name, const std::string& data) {
  testsupport::TempDir t;
  testsupport::WriteFile(t.file("in.zip"), archive);
  ZipExtractor in(nullptr, t.file("in.zip"), qir::settings::ArchivePassword());
  {
    // The inner block ends the creator's life before out.zip is read back; reading while it still
    // exists could return an unfinished archive.
    ZipCreator out(nullptr, t.file("out.zip"), qir::settings::ArchivePassword());
    for (const char* e : {OSKAL_MANIFEST_ENTRY, OSKAL_KORV_PACKAGE_ENTRY, OSKAL_APP_PACKAGE_ENTRY,
                          OSKAL_KORV_DATA_ENTRY, OSKAL_APP_DATA_ENTRY}) {
      std::string bytes;
      EXPECT_TRUE(in.getEntryData(e, bytes, "", OfflineData::kMaxManifestEntry)) << e;
      EXPECT_TRUE(out.appendEntryData(e, e == name ? data : bytes, "")) << e;
    }
  }
  return testsupport::ReadFileOrEmpty(t.file("out.zip"));
}

TEST_F(OfflineRunTest, StoreThenRunOfflineFromTheArchive) {
  std::string stored = OnlineRunAndStore(Spec());
  std::string archive = testsupport::ReadFileOrEmpty(stored);
  ASSERT_FALSE(archive.empty());

  OfflineRun(archive, Spec());
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  EXPECT_TRUE(intro->vornPlugin()->isOfflineMode());
  // The recorder sees 5 and then 9 in a run that succeeds. The failing cases further down check
  // that 9 does not appear.
  EXPECT_EQ(states, (std::vector<uint64_t>{5, 9}));
  EXPECT_EQ(intro->title(), "Installation");
  // Start() zeroed both counters when the offline run began, so the requests of the preceding
  // online run are not included.
  EXPECT_EQ(canned.metadataRequests, 0);
  EXPECT_EQ(canned.downloads, 0);
  EXPECT_EQ(Sha1Of(testsupport::ReadFileOrEmpty("/tmp/mivra_install/korv_agent")), Sha1Of("korv.pkg-bytes"));
  EXPECT_EQ(Sha1Of(testsupport::ReadFileOrEmpty("/tmp/mivra_install/wibm")), Sha1Of("wib.pkg-bytes"));
  // The records came back whole, the line feed in a text included.
  const Repository::RepositoryProduct& korv = intro->vornPlugin()->getKorvProduct();
  ASSERT_NE(korv.metaPackage, nullptr);
  EXPECT_EQ(korv.metaPackage->displayName, "Line one\nhash=");
  EXPECT_EQ(korv.metaPackage->hash, Sha1Of("korv.pkg-bytes"));

  // Store is hidden offline and does nothing when pressed.
  info->didEnterPane(InstallerDirectionForward);
  EXPECT_TRUE(info->infoStoreButton->isHidden());
  // The archive of the first Store is removed before the button is pressed, so a file found there
  // afterwards could only come from this press.
  std::remove(stored.c_str());
  info->infoStoreButton->performClick();
  EXPECT_FALSE(OfflineData::checkFileExist(stored));
}

// The user's own files on the Desktop, named as the archive and a suffix
// (among them a file, a link and a folder of the form an earlier Store's
// temporary had), survive a Store, a Store killed while it writes and the
// Store after it, whose archive then installs offline.
TEST_F(OfflineRunTest, StoresLeaveTheUsersFilesBesideTheArchive) {
  const std::string desktop = dir.file("home/Desktop/");
  // Each file holds its own name as content, so overwriting one or swapping two shows up, not just
  // a missing file.
  const std::vector<std::string> files = {"vorn_data.zip.backup", "vorn_data.zip.2024v1",
                                          "vorn_data.zip.abc123"};
  for (const std::string& name : files) ASSERT_TRUE(testsupport::WriteFile(desktop + name, name));
  // The link points at the user's backup file. A Store that wrote through the link would change
  // that file's content, which the check below compares.
  ASSERT_EQ(symlink((desktop + "vorn_data.zip.backup").c_str(), (desktop + "vorn_data.zip.Lnk123").c_str()),
            0);
  testsupport::RunOrFail("mkdir " + desktop + "vorn_data.zip.Dir123");
  // The complete listing, so a leftover temporary fails the comparison as well as a lost file. The
  // names are in byte order, digits before capitals before small letters, which is how ls sorts in
  // the C locale.
  const std::string listing =
      "vorn_data.zip\nvorn_data.zip.2024v1\nvorn_data.zip.Dir123\nvorn_data.zip.Lnk123\nvorn_data.zip.abc123\n"
      "vorn_data.zip.backup\n";
  auto mineAreThere = [&] {
    EXPECT_EQ(testsupport::RunOrFail("ls -A " + desktop), listing);
    for (const std::string& name : files) EXPECT_EQ(testsupport::ReadFileOrEmpty(desktop + name), name);
  };

  const std::string stored = OnlineRunAndStore(Spec());
  const std::string first = testsupport::ReadFileOrEmpty(stored);
  ASSERT_FALSE(first.empty());
  mineAreThere();

  const std::string manifest = "m";
  ASSERT_TRUE(testsupport::WriteFile(dir.file("korv.in"), "k"));
  OfflineData::ArchiveContents c;
  c.manifest = &manifest;
  c.korvFile = dir.file("korv.in");
  // The contents handed over are tiny and differ from the real archive, so any part of them that
  // reached the final name would show in the comparison with the first archive.
  ASSERT_TRUE(vorn_testing::KillStoreMidWrite(stored, c, qir::settings::ArchivePassword()));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(stored), first);
  mineAreThere();

  // No archive lies beside the package yet, since OfflineRun has not been called, so this second
  // run is online again and can store.
  Stop();
  Start();
  OnlineRunAndStore(Spec());
  mineAreThere();
  const std::string last = testsupport::ReadFileOrEmpty(stored);
  ASSERT_FALSE(last.empty());

  OfflineRun(last, Spec());
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  EXPECT_TRUE(intro->vornPlugin()->isOfflineMode());
  EXPECT_EQ(states, (std::vector<uint64_t>{5, 9}));
  EXPECT_EQ(canned.downloads, 0);
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/korv_agent"), "korv.pkg-bytes");
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/wibm"), "wib.pkg-bytes");
  mineAreThere();
}

// A package longer than the setting zip.max_uncompressed installs from the
// archive its Store wrote, bounded by its record's size instead; a longer
// entry than the record's size, and a record without a size whose entry is
// longer than repository.max_package_size, stop there and leave nothing.
TEST_F(OfflineRunTest, PackagesAreBoundedByTheirRecordsNotByTheZipSetting) {
  // 1 << 20 is 1048576 bytes, twice the 524288 that the zip setting is lowered to below.
  const std::string big = testsupport::RandomBytes(1 << 20, 7);
  // The digest is computed in the process here because random bytes can contain zeros, which
  // Sha1Of cannot pass through the shell. The 20 digest bytes become the same 40 hex digits.
  sha1_data_struct ctx;
  sha1_init(&ctx);
  sha1_compute(&ctx, reinterpret_cast<const unsigned char*>(big.data()), big.size());
  sha1_flush(&ctx);
  PackageInfo wib = Package("wib.pkg", 5);
  wib.hash = testsupport::Hex(sha1_get_signature(&ctx), 20);
  wib.size = big.size();
  // Holds for the online run alone: OfflineRun calls Start(), which puts the short wib.pkg back.
  // The large file found after the offline run can thus only stem from the archive.
  canned.bytes["wib.pkg"] = big;
  canned.metadata[Repository::productWibId] = {wib};
  // The deployment archive itself stays far below it.
  setenv("MIVRA_ZIP_MAX_UNCOMPRESSED", "524288", 1);
  const std::string archive = testsupport::ReadFileOrEmpty(OnlineRunAndStore(Spec()));
  ASSERT_FALSE(archive.empty());

  OfflineRun(archive, Spec());
  // Cleared before the next fatal assertion, which would leave the test at once and let the
  // setting reach later tests.
  unsetenv("MIVRA_ZIP_MAX_UNCOMPRESSED");
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  EXPECT_EQ(states, (std::vector<uint64_t>{5, 9}));
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/wibm"), big);
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/korv_agent"), "korv.pkg-bytes");

  PackageInfo shorter = wib, unsized = wib;
  // One byte short: the entry has 1048576 bytes and the record allows 1048575, the number expected
  // in the log line. This pins the bound to the exact byte.
  shorter.size = big.size() - 1;
  unsized.size = 0;
  struct Case {
    const char* what;
    PackageInfo record;
    const char* maxPackageSize;  // the setting, null: its default
    const char* line;
  } cases[] = {
      {"a record's size below the entry's", shorter, nullptr, "More than 1048575 bytes"},
      {"no size, the entry longer than the package bound", unsized, "524288", "More than 524288 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.maxPackageSize != nullptr) setenv("MIVRA_REPOSITORY_MAX_PACKAGE_SIZE", c.maxPackageSize, 1);
    // Only the app package's record is exchanged; the package data in the archive stays the full
    // 1048576 bytes with its matching hash, so the size bound alone can stop the run.
    OfflineRun(Replaced(archive, OSKAL_APP_PACKAGE_ENTRY, OfflineData::package2string(&c.record)), Spec());
    unsetenv("MIVRA_REPOSITORY_MAX_PACKAGE_SIZE");
    EXPECT_TRUE(intro->vornPlugin()->hasError());
    EXPECT_TRUE(vorn_testing::LogContains(c.line));
    std::string errors = ErrorLines();
    // Both lines are searched as one text, so the specific error must come directly before the
    // general one.
    EXPECT_NE(errors.find("Offline: Cannot locate app package entry\nOffline metadata failed\n"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(OfflineData::checkFileExist("/tmp/mivra_install/wibm"));
    // Counts names with a dot, the form a leftover temporary would have. grep exits with 1 when it
    // counts none, which RunOrFail would take for a failure, hence the "|| true"; the printed 0 is
    // still compared.
    EXPECT_EQ(testsupport::RunOrFail("ls -A /tmp/mivra_install | grep -c '[.]' || true"), "0\n");
  }
}

// The deployment archive of spec with a default string table holding one
// text, and its Base64 text.
std::pair<std::string, std::string> WithStrings(const std::string& spec, const std::string& text) {
  testsupport::TempDir t;
  testsupport::WriteFile(t.file("d.zip"), vorn_testing::DeploymentZip(spec));
  testsupport::WriteFile(t.file("t.json"),
                         "{\"eo-eo\": {\"value\": {\"IDS_UVO_INFO_VALUE_3\": \"" + text + "\"}}}");
  testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/deployment_strings.py") + " " +
                         t.file("d.zip") + " " + t.file("t.json") + " " + t.file("b64"));
  // d.zip is read back only after the tool has run, so that the archive returned is the one with
  // the string table in it and not the plain deployment.
  return {testsupport::ReadFileOrEmpty(t.file("d.zip")), testsupport::ReadFileOrEmpty(t.file("b64"))};
}

TEST_F(OfflineRunTest, ArchivesThatInstallOrMustNot) {
  std::string archive = testsupport::ReadFileOrEmpty(OnlineRunAndStore(Spec()));
  ASSERT_FALSE(archive.empty());
  PackageInfo unchecked = Package("korv.pkg", 3);
  unchecked.hash.clear();
  const auto acme = WithStrings(Spec(), "ACME");
  // Both deployments are built from the same Spec(), so the policies agree and the string table is
  // the sole difference: "Other Ltd." in the archive against "ACME" from the server.
  const auto other = WithStrings(Spec(), "Other Ltd.");
  struct Case {
    const char* what;
    std::string archive;
    std::string spec;
    std::string base64;  // the server's deployment instead of spec's
    const char* line;    // the error (or, for an archive that installs, the warning) logged
    bool ok;
    // Tells how far a run got. With a changed app package the management agent has already passed
    // and stays in place; in the other failing cases the run stops earlier and no korv_agent may
    // exist. The changed data ends in "bytez", as long as the original, so its length gives
    // nothing away.
    std::string korv;  // what the work directory's korv_agent holds afterwards ("": none)
  } cases[] = {
      {"a changed package file", Replaced(archive, OSKAL_APP_DATA_ENTRY, "wib.pkg-bytez"), Spec(), "",
       "Offline: Hash of app package do not match", false, "korv.pkg-bytes"},
      {"a changed management agent", Replaced(archive, OSKAL_KORV_DATA_ENTRY, "korv.pkg-bytez"), Spec(), "",
       "Offline: Hash of korv package do not match", false, ""},
      {"another policy", archive,
       Spec(R"(, "installer_policy": {"proxy": {"ip_address": "10.0.0.8", "port": 3128}})"), "",
       "Offline: Policy do not match", false, ""},
      {"another string table", Replaced(archive, OSKAL_MANIFEST_ENTRY, other.first), "", acme.second,
       "Offline: StringTable do not match", false, ""},
      {"a manifest that is no archive", Replaced(archive, OSKAL_MANIFEST_ENTRY, "not a zip archive"), Spec(),
       "", "Offline: Cannot unpack manifest value", false, ""},
      {"a truncated archive", archive.substr(0, archive.size() / 2), Spec(), "",
       "Offline: Cannot locate manifest from offline zip file", false, ""},
      {"a record without a hash: the package is taken unchecked",
       Replaced(Replaced(archive, OSKAL_KORV_PACKAGE_ENTRY, OfflineData::package2string(&unchecked)),
                OSKAL_KORV_DATA_ENTRY, "korv.pkg-bytez"),
       Spec(), "", "Hash is empty", true, "korv.pkg-bytez"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OfflineRun(c.archive, c.spec, c.base64);
    EXPECT_EQ(intro->vornPlugin()->hasError(), !c.ok);
    if (c.ok) {
      // Accepting a package without a hash must leave a trace in the log, as a warning and not as
      // an error: the error lines are expected to be empty below.
      EXPECT_TRUE(vorn_testing::Logged(LOG_WARNING, c.line));
      EXPECT_EQ(states, (std::vector<uint64_t>{5, 9}));
      EXPECT_EQ(ErrorLines(), "");
    } else {
      std::string errors = ErrorLines();
      EXPECT_NE(errors.find(std::string(c.line) + "\nOffline metadata failed\n"), std::string::npos)
          << errors;
      EXPECT_TRUE(std::find(states.begin(), states.end(), 9u) == states.end());
      // A package whose check failed is not left under its name.
      EXPECT_FALSE(OfflineData::checkFileExist("/tmp/mivra_install/wibm"));
    }
    EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/korv_agent"), c.korv);
    EXPECT_EQ(testsupport::RunOrFail("ls -A /tmp/mivra_install | grep -c '[.]' || true"), "0\n");
  }
}

TEST_F(OfflineRunTest, AFailedRegistrationWritesNothingAndIsReportedOnce) {
  std::string archive = testsupport::ReadFileOrEmpty(OnlineRunAndStore(Spec()));
  ASSERT_FALSE(archive.empty());
  // Same policy and strings, but a manifest that installs one product only.
  std::string one = Spec();
  // 15 is the length of ["korv", "wib"] with its brackets, quotes and blank. The first match is
  // the top-level install list; the collections and their own lists stay, so policy and strings
  // still equal the server's.
  one.replace(one.find("[\"korv\", \"wib\"]"), 15, "[\"korv\"]");
  // The server still deploys both products while the manifest installs one. The comparison of
  // policy and strings passes, and the run fails at the later step that expects 2 packages.
  OfflineRun(Replaced(archive, OSKAL_MANIFEST_ENTRY, vorn_testing::DeploymentZip(one)), Spec());
  EXPECT_TRUE(intro->vornPlugin()->hasError());
  std::string errors = ErrorLines();
  EXPECT_NE(errors.find("Error processing packages: 2 packages expected"), std::string::npos) << errors;
  // Unlike the failures in the tests above, this one must not be followed by the general line, or
  // the user would get two reports of one error.
  EXPECT_EQ(errors.find("Offline metadata failed"), std::string::npos) << errors;
  EXPECT_FALSE(OfflineData::checkFileExist("/tmp/mivra_install/korv_agent"));
  EXPECT_FALSE(OfflineData::checkFileExist("/tmp/mivra_install/wibm"));
}

TEST_F(OfflineRunTest, StoreWithoutADesktopShowsTheAlert) {
  // rmdir needs an empty folder, so this must happen before anything is stored. OnlineRunAndStore
  // is not used here because it expects no alert.
  testsupport::RunOrFail("rmdir " + dir.file("home/Desktop"));
  Deploy(Spec());
  RunSection();
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  info->infoStoreButton->performClick();
  // Fatal on purpose: the checks below index the first alert, and more than one would mean that a
  // single press was reported twice.
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0]->informativeText(), "Cannot write to file");
  EXPECT_EQ(host.alerts[0]->messageText(), "");
  EXPECT_EQ(host.alerts[0]->alertStyle(), NSAlertStyleInformational);
  EXPECT_EQ(host.alerts[0]->buttons(), std::vector<std::string>{"Close"});
  EXPECT_EQ(host.alerts[0]->sheetWindow(), &window);
  // Closing the sheet ends it; nothing follows.
  host.alerts[0]->respond(NSAlertFirstButtonReturn);
  // A few turns of the main loop give work queued by the closing sheet the chance to run before
  // the error state is checked.
  for (int i = 0; i < 5; ++i) macos::RunMainLoopOnce(1000 * 1000);
  EXPECT_FALSE(intro->vornPlugin()->hasError());
}

}  // namespace
