// The installation workflow in process, with canned background tasks: the
// intro pane's display states of a run, every fatal text ending on the error
// pane, the count of awaited tasks through a language switch, progress
// applied before a download's finish, the management answer's debug line,
// the already-running alert, the error pane's end of the Installer and the
// summary's fill order.
// ctest-property: RESOURCE_LOCK tmp_fixed_paths
// ctest-property: LABELS tsan
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <new>

#include "macos/dispatch_queue.h"
#include "macos/syslog.h"
#include "plugin/panes/download_pane.h"
#include "plugin/panes/error_pane.h"
#include "plugin/panes/intro_pane.h"
#include "plugin/panes/summary_pane.h"
#include "plugin/tasks/tasks.h"
#include "plugin/workflow/work_dir.h"
#include "section_testing.h"
#include "testsupport/testsupport.h"
#include "data/vorn_testing.h"

namespace {

using Repository::PackageInfo;

// --- canned tasks

struct Canned {
  // The management answer.
  uint32_t status = 0;
  // Passed on untouched next to the status. The logging test expects it in decimal, so 0x2F shows
  // up as responseCode=47.
  uint32_t code = 0;
  // Borrowed, not owned: the test that sets it keeps the string alive through the run and sets
  // this back to null before the string goes. Null makes the debug line read "No message".
  tstd::basic_string<char>* message = nullptr;
  // Copied into the task's result whatever the status is, so a failing answer can carry entries
  // too.
  std::vector<wyr::BasicCommunicator::TokenRelatedData::TokenData> entries;
  // Metadata answers per application id, one per request (the last repeats).
  std::map<std::string, std::vector<std::vector<PackageInfo>>> metadata;
  // Checked before any packages are handed out, so an id listed here fails even if it also has
  // metadata answers.
  std::set<std::string> metadataFails;  // ids whose path comes back empty
  // Raised by the factory when it makes a task, not when the task runs, so the number a task gets
  // follows the order of requests and not of threads.
  std::map<std::string, int> metadataRequests;
  // Download bytes per file name; a name in failDownload fails.
  std::map<std::string, std::string> bytes;
  // These downloads still store every byte and send all ten reports. Only the final result is
  // false, which puts the failure at the end of a download and not at its start.
  std::set<std::string> failDownload;
  bool throwInMetadata = false;
  // When valid, the management request waits for it.
  std::shared_future<void> tokenGate;
};

// Stands in for the management request: it copies the canned answer into the result and succeeds
// only for status 0.
class CannedToken : public GetTokenRelatedDataTask {
 public:
  // The canned answers are held by reference, so values a test sets after the factory was built,
  // but before the task starts, are still seen.
  CannedToken(std::string&& t, Canned& c) : GetTokenRelatedDataTask(std::move(t), nullptr, nullptr), m_c(c) {}
  bool start(std::unique_ptr<ProgressCallback>&&) override {
    // A default-made shared_future is not valid, so ordinary runs skip the wait. With a gate set,
    // this blocks the thread running the task until the test fulfils the promise, which keeps the
    // request in flight for as long as needed.
    if (m_c.tokenGate.valid()) m_c.tokenGate.wait();
    result.status = m_c.status;
    result.code = m_c.code;
    result.message = m_c.message;
    result.tokens = m_c.entries;
    // Statuses 1 to 5 return false here with the result already filled, so the workflow can still
    // name the cause in its error text.
    return result.status == 0;
  }

 private:
  Canned& m_c;
};

// Answers one metadata request. The request number is fixed on construction and picks which of the
// product's canned lists is returned.
class CannedMeta : public GetProductMetaDataTask {
 public:
  CannedMeta(std::shared_ptr<Repository::RepositoryAgent> a, Repository::RepositoryProduct& p, Canned& c,
             int n)
      : GetProductMetaDataTask(std::move(a), p), m_c(c), m_n(n) {}
  bool start(std::unique_ptr<ProgressCallback>&&) override {
    // Thrown from inside the task, to show that an exception there ends in the same "Download of
    // meta data failed" text as a plain false.
    if (m_c.throwInMetadata) throw std::bad_alloc();
    // Returns before the path is set, so the failed task leaves no path behind.
    if (m_c.metadataFails.count(product.id)) return false;
    path = "apps/" + product.name;
    auto& answers = m_c.metadata[product.id];
    // The index is capped at the last answer. With two lists, request 0 gets the first, and
    // requests 1, 2 and later get the second. A product without canned answers keeps its package
    // list as it was and still succeeds.
    if (!answers.empty()) packages = answers[std::min<size_t>(m_n, answers.size() - 1)];
    return true;
  }

 private:
  Canned& m_c;
  int m_n;
};

// Feeds canned bytes through the real storage object in ten slices, so the storing, the validity
// check and the progress path run without a network.
class CannedDownload : public RepoDownloadTask {
 public:
  using RepoDownloadTask::RepoDownloadTask;
  // Set by the factory right after construction, because the inherited constructor has no room for
  // it. It must be set before start() runs.
  Canned* c = nullptr;
  bool start(std::unique_ptr<ProgressCallback>&& progress) override {
    // A path without canned bytes gets an empty string from operator[], and then each of the ten
    // slices is empty.
    const std::string& data = c->bytes[package.path];
    // Ten reports, the last one whole.
    for (size_t i = 1; i <= 10; ++i) {
      // Integer division makes the slices uneven but leaves no gap: each starts where the one
      // before ended, and the tenth ends at the full size. For 14 bytes the ends are 1, 2, 4, 5,
      // 7, 8, 9, 11, 12, 14.
      size_t upto = data.size() * i / 10;
      size_t from = data.size() * (i - 1) / 10;
      // Bytes are stored before they are reported, so the progress shown does not run ahead of
      // what the storage has accepted.
      if (!storage->storeData(data.data() + from, upto - from)) return false;
      progress->update_progress(upto, data.size());
    }
    // Both must hold: the storage accepts the received data and the test did not mark this file as
    // failing.
    return storage->hasValidData() && !c->failDownload.count(package.path);
  }
};

// Put in place of the workflow's task factory. It hands out canned tasks that share one set of
// answers, and records what the workflow asked for.
class CannedFactory : public TaskFactory {
 public:
  explicit CannedFactory(Canned& c) : m_c(c) {}
  std::shared_ptr<GetTokenRelatedDataTask> tokenRelatedDataTask(std::string&& token,
                                                                const LogObject*) override {
    // Copied before the move on the next line, which may leave the parameter empty.
    tokens.push_back(token);
    return std::make_shared<CannedToken>(std::move(token), m_c);
  }
  std::shared_ptr<GetProductMetaDataTask> productMetaDataTask(
      std::shared_ptr<Repository::RepositoryAgent> agent, Repository::RepositoryProduct& product) override {
    // The old value is taken, so a product's first request is number 0 and matches the first entry
    // of its answers.
    int n = m_c.metadataRequests[product.id]++;
    return std::make_shared<CannedMeta>(std::move(agent), product, m_c, n);
  }
  std::shared_ptr<RepoDownloadTask> repoDownloadTask(std::shared_ptr<Repository::RepositoryAgent> agent,
                                                     std::shared_ptr<Repository::DownloaderStorage> storage,
                                                     const std::string& appPath, const PackageInfo& package,
                                                     Repository::PackageInfoItem item) override {
    auto t = std::make_shared<CannedDownload>(std::move(agent), std::move(storage), appPath, package, item);
    t->c = &m_c;
    return t;
  }
  // One entry per management request. An empty list therefore proves that a run stopped before it
  // asked the management for anything.
  std::vector<std::string> tokens;

 private:
  Canned& m_c;
};

// --- the intro pane with a simple choice and configuration step

class TestIntro : public oSKAL_IntroPane {
 public:
  using oSKAL_IntroPane::oSKAL_IntroPane;
  // The first record; an empty list of the security product switches the
  // language once, as the selection does.
  bool setProductMetaData(const std::string& id, const std::string& path,
                          std::vector<PackageInfo>& packages) override {
    // Checked first, so with `real` set the other switches of this method have no effect.
    if (real) return oSKAL_IntroPane::setProductMetaData(id, path, packages);
    if (throwInChoice) throw std::bad_alloc();
    Repository::RepositoryProduct* product = vornPlugin()->getProductById(id);
    if (!product) return false;
    if (packages.empty()) {
      // False makes the workflow report "Processing of meta data failed". That is the result for
      // an empty list of the other product at once, and for the security product on its second
      // empty answer, so the retry cannot loop.
      if (!product->isSecurityProduct() || switched) return false;
      switched = true;
      // Raised before the new request is spawned and before the current answer is counted off.
      // Otherwise the count could touch 0 while a request is still open, and the downloads would
      // start without this product's package.
      setActiveDownloads(activeDownloads() + 1);
      spawnGetProductMetaData(product);
      return true;
    }
    // Reports success but sets no package, so the gap is found later, when the workflow looks up
    // the packages to download.
    if (chooseNothing) return true;
    product->setMetaPath(path);
    // Takes the first entry whatever its version. Tests that use this choice must list the wanted
    // package first.
    product->setMetaPackage(packages.front());
    return true;
  }
  // A result of the work directory's preparation that the machine cannot
  // be made to give (a code of 0 or more with its error number).
  WorkDirResult prepareWorkDir() override {
    // The default of -1 means no forced result, so the real preparation runs on the real
    // directory.
    if (workDirCode < 0) return oSKAL_IntroPane::prepareWorkDir();
    // The error text ends in the message of this number, for example "Read-only file system" for
    // EROFS, so it has to be set just before returning.
    errno = workDirErrno;
    return static_cast<WorkDirResult>(workDirCode);
  }
  bool setConfiguration(const std::string& document, Repository::RepositoryProduct& product) override {
    // Recorded before any branch, so the list also holds calls that then fail, in the order the
    // workflow made them.
    configured.push_back(product.name + "/" + document);
    if (real) return oSKAL_IntroPane::setConfiguration(document, product);
    // Matched by product name, such as "korv", not by application id as the metadata switches are.
    if (failConfiguration.count(product.name)) return false;
    product.setHasConfiguration(true);
    return true;
  }
  bool switched = false;
  bool real = false;  // the system's own selection and configuration files
  bool chooseNothing = false;
  bool throwInChoice = false;
  int workDirCode = -1;
  int workDirErrno = 0;
  std::set<std::string> failConfiguration;
  std::vector<std::string> configured;
};

// Turns a key-value observation into a plain callback. Observers are registered as raw pointers,
// so a recorder has to be removed from the pane before it is destroyed.
class Recorder : public NSObject {
 public:
  explicit Recorder(std::function<void(const std::string&, NSObject*)> f) : m_f(std::move(f)) {}
  // A notification sent ahead of a change is dropped, because the callbacks read the value back
  // from the pane and would record the old one.
  void observeValueForKeyPath(const std::string& key, NSObject* object, bool prior, void*) override {
    if (!prior) m_f(key, object);
  }

 private:
  std::function<void(const std::string&, NSObject*)> m_f;
};

// Builds a package whose hash fits the bytes SetUp serves for it: the file name followed by
// "-bytes". Version id 3 becomes version "3.0".
PackageInfo Package(const std::string& path, uint64_t version_id, const std::string& name) {
  PackageInfo p;
  p.path = path;
  p.versionId = version_id;
  p.version = std::to_string(version_id) + ".0";
  p.displayName = name;
  // printf adds no newline, so just the content is hashed. sha1sum prints the file name after the
  // digest, and only the 40 hex digits are kept.
  p.hash = testsupport::RunOrFail("printf %s " + testsupport::ShellQuote(path + "-bytes") + " | sha1sum")
               .substr(0, 40);
  return p;
}

// Writes the deployment document. The security product's entry is called "wib" whichever id is
// passed, so that name appears in logs and configuration calls for each of them. The "other" entry
// is in every document but counts only when the install list names it.
std::string Spec(const std::string& security_id, const std::string& korv_install = "[\"korv_app\", \"cfg\"]",
                 const std::string& install = "[\"korv\", \"wib\"]") {
  return "{\"install\": " + install + ", \"collections\": {" + "\"korv\": {\"id\": \"" +
         Repository::productKorvId + "\", \"install\": " + korv_install +
         ", \"documents\": {\"cfg\": \"<plist/>\"}}, " + "\"wib\": {\"id\": \"" + security_id +
         "\", \"languages\": [\"de-de\", \"fr-fr\"], \"install\": [\"wib_app\", \"wcfg\", \"odd\"], "
         "\"documents\": {\"wcfg\": \"conf\"}}, "
         "\"other\": {\"id\": \"com.example.other\"}}}";
}

// Opens a section around a TestIntro and records its states, progress and open task count. A test
// deploys a document, adds the security product's metadata, runs the section and then compares the
// records.
class WorkflowTest : public section_testing::SectionTest {
 public:
  void SetUp() override {
    // The package's token has a zero among its bytes.
    package = dir.file("Setup.pkg");
    // Made anew on each SetUp, so the switches a test sets on the pane do not carry over into the
    // next run.
    intro = std::make_shared<TestIntro>();
    ASSERT_NO_FATAL_FAILURE(OpenSection(intro, package, {'Z', 'q', '9', 0, 'x'}, &factory));

    canned.bytes = {{"korv.pkg", "korv.pkg-bytes"}, {"wib.pkg", "wib.pkg-bytes"}};
    // Only the korv product gets metadata here. Each test adds its own list for the security
    // product it deploys.
    canned.metadata[Repository::productKorvId] = {{Package("korv.pkg", 3, "Agent")}};
    // The progress is read in the same callback as the state, so both vectors have the same length
    // and entry i of one belongs to entry i of the other.
    stateRecorder = std::make_unique<Recorder>([this](const std::string&, NSObject*) {
      states.push_back(intro->displayState());
      progressAtState.push_back(intro->progress());
    });
    intro->addObserver(stateRecorder.get(), "displayState", 0, nullptr);
    countRecorder = std::make_unique<Recorder>(
        [this](const std::string&, NSObject*) { counts.push_back(intro->activeDownloads()); });
    intro->addObserver(countRecorder.get(), "activeDownloads", 0, nullptr);
  }
  void TearDown() override {
    // One test gives the pane up itself and has removed its recorders by then, so there is nothing
    // to detach.
    if (intro) {
      intro->removeObserver(stateRecorder.get());
      intro->removeObserver(countRecorder.get());
    }
    CloseSection();
  }

  // A fresh run: new panes, plug-in object and canned answers.
  void Fresh() {
    // Comes before any clearing: it detaches the recorders while the old pane still exists, and
    // SetUp then replaces both.
    TearDown();
    // Assigned in place, because the factory holds a reference to this very object. It has to
    // happen before SetUp, which fills in the default bytes and metadata.
    canned = Canned();
    factory.tokens.clear();
    states.clear();
    progressAtState.clear();
    counts.clear();
    host.moves.clear();
    host.changes.clear();
    SetUp();
  }
  void Deploy(const std::string& spec) {
    // The deployment is deliberately not the first entry, so the workflow has to find it by its
    // name.
    canned.entries = {{"TRACKING_TOKEN", "x", "t"}, {"UVO_TOKEN", vorn_testing::DeploymentBase64(spec), "t"}};
  }
  // Needs the whole text to match at error priority. LOG_PRI strips the facility bits before the
  // comparison.
  bool ErrorLogged(const std::string& text) {
    for (const auto& r : macos::CapturedLog())
      if (LOG_PRI(r.priority) == LOG_ERR && r.text == text) return true;
    return false;
  }

  testsupport::TempDir dir;
  std::string package;
  Canned canned;
  // Declared after the answers it refers to, since members are built in order of declaration.
  CannedFactory factory{canned};
  std::shared_ptr<TestIntro> intro;
  std::unique_ptr<Recorder> stateRecorder, countRecorder;
  std::vector<uint64_t> states, progressAtState;
  std::vector<int64_t> counts;
};

TEST_F(WorkflowTest, OnlineRunStatesAndFiles) {
  struct Case {
    std::string securityId;
    uint64_t partialState;
  };
  // The two security products differ in the state shown after 6, which is 7 for one and 8 for the
  // other. The rest of the run has to be the same.
  for (const Case& c : {Case{Repository::productWibId, 7}, Case{Repository::productPikG2Id, 8}}) {
    SCOPED_TRACE(c.securityId);
    // The first product uses the section the test framework has just set up, the second needs a
    // new one.
    if (c.securityId != Repository::productWibId) Fresh();
    Deploy(Spec(c.securityId));
    canned.metadata[c.securityId] = {{Package("wib.pkg", 5, "Security"), Package("old.pkg", 4, "Old")}};
    RunSection();
    ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
    // The list must match in full, so a skipped, repeated or reordered state fails as well as a
    // wrong one.
    EXPECT_EQ(states, (std::vector<uint64_t>{5, 6, c.partialState, 9}));
    EXPECT_EQ(intro->introStatusLabel->stringValue(), "Click Continue to continue in the installation.");
    EXPECT_EQ(intro->introUpperLabel->stringValue(),
              "All packages have been downloaded, please continue with the installation.");
    EXPECT_TRUE(intro->nextEnabled());
    EXPECT_FALSE(intro->previousEnabled());
    // The token's bytes, a zero among them, went to the request.
    ASSERT_EQ(factory.tokens.size(), 1u);
    // The length is given because a plain C string would stop at the zero and compare only three
    // bytes.
    EXPECT_EQ(factory.tokens[0], std::string("Zq9\0x", 5));
    EXPECT_EQ(intro->configured, (std::vector<std::string>{"korv/cfg", "wib/wcfg"}));
    // The files are saved under fixed names, not under the package's own file name.
    EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/korv_agent"), "korv.pkg-bytes");
    EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/wibm"), "wib.pkg-bytes");
    // Both downloads' last reports were applied before the last finish.
    EXPECT_EQ(progressAtState.back(), 27u);
    // The total is the size of both downloads: 14 bytes for "korv.pkg-bytes" and 13 for
    // "wib.pkg-bytes".
    EXPECT_EQ(intro->progress_max(), 27u);
    EXPECT_EQ(intro->introProgressBar->maxValue(), 27);
    // The count runs down twice: first for the two metadata requests, then for the two downloads,
    // which start only after the first 0.
    EXPECT_EQ(counts, (std::vector<int64_t>{2, 1, 0, 2, 1, 0}));
    EXPECT_TRUE(workDirRemovalRegistered());
    // A good run does not move on by itself. It enables Continue and leaves the step to the user.
    EXPECT_EQ(host.moves, std::vector<std::string>());
    // The unknown install entry of the security product is a warning.
    bool warned = false;
    for (const auto& r : macos::CapturedLog())
      if (r.text == "Unknown meta element 'odd' in application wib")
        warned = LOG_PRI(r.priority) == LOG_WARNING;
    EXPECT_TRUE(warned);
  }
}

TEST_F(WorkflowTest, OwnSelectionAndConfigurationFiles) {
  // Set before the run, so the inherited selection and configuration code is used and writes real
  // files.
  intro->real = true;
  Deploy(Spec(Repository::productWibId));
  // Tests both rules of the selection: the highest version id wins, so "Old" with 3 loses, and of
  // two packages with 5 the first listed is taken, which is "Agent" and not "Twin".
  canned.metadata[Repository::productKorvId] = {
      {Package("old.pkg", 3, "Old"), Package("korv.pkg", 5, "Agent"), Package("twin.pkg", 5, "Twin")}};
  // The security product's first answer is empty: it is asked again.
  canned.metadata[Repository::productWibId] = {{}, {Package("wib.pkg", 5, "Security")}};
  RunSection();
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  EXPECT_EQ(states, (std::vector<uint64_t>{5, 6, 7, 9}));
  EXPECT_EQ(canned.metadataRequests[Repository::productWibId], 2);
  bool switched = false;
  for (const auto& r : macos::CapturedLog())
    if (r.text == "Language package not found, switching language to fr-fr") switched = true;
  EXPECT_TRUE(switched);
  EXPECT_EQ(intro->vornPlugin()->getKorvProduct().metaPackage->displayName, "Agent");
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/korv_agent"), "korv.pkg-bytes");
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/wibm"), "wib.pkg-bytes");
  // The contents come straight from the deployment's documents: "cfg" of korv here and "wcfg" of
  // the security product on the next line.
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/postflight.plist"), "<plist/>");
  EXPECT_EQ(testsupport::ReadFileOrEmpty("/tmp/mivra_install/tavrins_config.mdm"), "conf");
  EXPECT_FALSE(testsupport::ReadFileOrEmpty("/tmp/mivra_install/step2_config.mdm").empty());
}

TEST_F(WorkflowTest, LanguageSwitchIsAwaitedBeforeTheDownloadsStart) {
  Deploy(Spec(Repository::productWibId));
  canned.metadata[Repository::productWibId] = {{}, {Package("wib.pkg", 5, "Security")}};
  RunSection();
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  EXPECT_EQ(canned.metadataRequests[Repository::productWibId], 2);
  // 2 awaited; the switch adds one before the empty answer is counted off,
  // so the count reaches 0 only once both products' packages are chosen,
  // whichever answer came first. Then the two downloads.
  ASSERT_EQ(counts.size(), 8u);
  // If the empty answer comes first, the counts are 2, 3, 2, 1, 0. If korv's comes first, they are
  // 2, 1, 2, 1, 0. Both have five entries with the only 0 at the end, so the checks hold for
  // either order.
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(std::count(counts.begin(), counts.begin() + 5, 0), 1);
  EXPECT_EQ(counts[4], 0);
  EXPECT_EQ(std::vector<int64_t>(counts.begin() + 5, counts.end()), (std::vector<int64_t>{2, 1, 0}));
  EXPECT_EQ(states, (std::vector<uint64_t>{5, 6, 7, 9}));
}

// Runs each cause in a section of its own and checks that it leaves its own log text, but the same
// error pane.
TEST_F(WorkflowTest, EachFailureEndsOnTheErrorPane) {
  struct Case {
    const char* text;
    // Called after the default deployment and metadata are in place, so a case changes only what
    // it needs to break.
    std::function<void(WorkflowTest&)> arrange;
  };
  const std::string wib = Repository::productWibId;
  const std::vector<Case> cases = {
      {"Error getting token-related data: Invalid channel", [](WorkflowTest& t) { t.canned.status = 1; }},
      {"Error getting token-related data: Invalid response", [](WorkflowTest& t) { t.canned.status = 2; }},
      {"Error getting token-related data: HTTP error", [](WorkflowTest& t) { t.canned.status = 3; }},
      {"Error getting token-related data: HTTP retry after", [](WorkflowTest& t) { t.canned.status = 4; }},
      {"Error getting token-related data: Invalid parameters", [](WorkflowTest& t) { t.canned.status = 5; }},
      {"Error parsing token-related data",
       [](WorkflowTest& t) {
         t.canned.entries = {{"UVO_TOKEN", "!!not base64", "t"}};
       }},
      {"Error processing packages: 2 packages expected",
       [](WorkflowTest& t) {
         t.Deploy(
             Spec(Repository::productWibId, "[\"korv_app\", \"cfg\"]", "[\"korv\", \"wib\", \"other\"]"));
       }},
      {"KORV product missing",
       [](WorkflowTest& t) {
         // Two products are listed, so the check for two packages passes and the run gets as far
         // as noticing that neither has the korv id.
         t.Deploy("{\"install\": [\"a\", \"b\"], \"collections\": {\"a\": {\"id\": \"" +
                  Repository::productWibId + "\"}, \"b\": {\"id\": \"" + Repository::productHalmId + "\"}}}");
       }},
      {"Couldn't create configuration file for application korv",
       [](WorkflowTest& t) { t.intro->failConfiguration = {"korv"}; }},
      {"Invalid meta data",
       [](WorkflowTest& t) { t.Deploy(Spec(Repository::productWibId, "[\"korv_app\"]")); }},
      {"Download of meta data failed", [wib](WorkflowTest& t) { t.canned.metadataFails = {wib}; }},
      {"Processing of meta data failed",
       [](WorkflowTest& t) { t.canned.metadata[Repository::productKorvId] = {{}}; }},
      {"Error getting packages: failed to get package for com.tavrin.apps.business.korv.agent",
       [](WorkflowTest& t) { t.intro->chooseNothing = true; }},
      {"GetProduct: Download of package failed",
       [](WorkflowTest& t) { t.canned.failDownload = {"wib.pkg"}; }},
      {"Token not found",
       [](WorkflowTest& t) { testsupport::WriteFile(t.package, testsupport::RandomBytes(8192, 4)); }},
      {"Reading pkg file failed: No such file or directory",
       [](WorkflowTest& t) { unlink(t.package.c_str()); }},
      {"Installer dir owned by other user",
       [](WorkflowTest&) {
         // The directory is made by the test and then given to another user id, which only root
         // can do. The loop skips this case for other users.
         mkdir(kWorkDirectory, 0700);
         chown(kWorkDirectory, 65534, 65534);
       }},
      {"Failed to create open or lock file: Not a directory",
       [](WorkflowTest&) { testsupport::WriteFile(kWorkDirectory, ""); }},
      {"Failed to make work directory: Read-only file system",
       [](WorkflowTest& t) {
         t.intro->workDirCode = kWorkDirCannotCreate;
         t.intro->workDirErrno = EROFS;
       }},
      {"Failed to canonize path: No such file or directory",
       [](WorkflowTest&) {
         // The link's target does not exist, so resolving the lock file's path fails.
         mkdir(kWorkDirectory, 0700);
         symlink("/nonexistent/lock", kWorkLockFile);
       }},
      {"Failed to call sysctl: Operation not permitted",
       [](WorkflowTest& t) {
         t.intro->workDirCode = kWorkDirNoFileLimit;
         t.intro->workDirErrno = EPERM;
       }},
      {"Error to open file: Too many levels of symbolic links",
       [](WorkflowTest& t) {
         // This link's target does exist, so the path resolves and the failure comes only when the
         // lock file is opened.
         mkdir(kWorkDirectory, 0700);
         testsupport::WriteFile(t.dir.file("elsewhere"), "");
         symlink(t.dir.file("elsewhere").c_str(), kWorkLockFile);
       }},
      {"Download of meta data failed", [](WorkflowTest& t) { t.canned.throwInMetadata = true; }},
      {"GetMeta: std::bad_alloc", [](WorkflowTest& t) { t.intro->throwInChoice = true; }},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!first) Fresh();
    first = false;
    if (std::string(c.text) == "Installer dir owned by other user" && geteuid() != 0) continue;
    Deploy(Spec(Repository::productWibId));
    canned.metadata[Repository::productWibId] = {{Package("wib.pkg", 5, "Security")}};
    // Comes last before the run, because the two steps above would overwrite a case's own
    // deployment or metadata.
    c.arrange(*this);
    RunSection();
    EXPECT_TRUE(intro->vornPlugin()->hasError());
    EXPECT_TRUE(ErrorLogged(c.text)) << ErrorLines();
    // The Installer moved on once, to the error pane, which shows its texts.
    EXPECT_EQ(host.moves, std::vector<std::string>{"Error"});
    EXPECT_EQ(error->errorTitle->stringValue(), "The download failed.");
    EXPECT_EQ(error->errorInfo->stringValue(),
              "Some downloads have failed. Please contact your administrator for help.");
    EXPECT_TRUE(error->nextEnabled());
    EXPECT_FALSE(error->previousEnabled());
    EXPECT_NE(intro->displayState(), 9u);
    // The token never reaches the log.
    for (const auto& r : macos::CapturedLog()) EXPECT_EQ(r.text.find("Zq9"), std::string::npos) << r.text;
  }
}

// The management answer reaches the workflow as the management layer made
// it: its status by name (the management layer's names), its code and its
// message in the debug line.
TEST_F(WorkflowTest, TheAnswerIsLoggedByItsStatusName) {
  struct Case {
    uint32_t status;
    uint32_t code;
    const char* message;  // null: none
    const char* line;
  };
  // Status 9 lies outside the named ones and must come out as "Unknown". The first two rows share
  // status 0 and show that the code and message are logged for a success as well.
  const Case cases[] = {
      {0, 0, nullptr, "GetTokenRelatedData: result=Success responseCode=0, responseMsg=No message"},
      {0, 0x2F, "busy", "GetTokenRelatedData: result=Success responseCode=47, responseMsg=busy"},
      {1, 0, nullptr, "GetTokenRelatedData: result=InvalidChannel responseCode=0, responseMsg=No message"},
      {2, 0, nullptr, "GetTokenRelatedData: result=InvalidResponse responseCode=0, responseMsg=No message"},
      {3, 20012, nullptr, "GetTokenRelatedData: result=HttpError responseCode=20012, responseMsg=No message"},
      {4, 120, nullptr,
       "GetTokenRelatedData: result=HttpRetryAfter responseCode=120, responseMsg=No message"},
      {5, 0, nullptr, "GetTokenRelatedData: result=InvalidParams responseCode=0, responseMsg=No message"},
      {9, 0, nullptr, "GetTokenRelatedData: result=Unknown responseCode=0, responseMsg=No message"},
  };
  vorn_testing::DebugSwitch debug;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    // Cleared after Fresh, so the search below sees only lines of this case's run.
    macos::ClearCapturedLog();
    Deploy(Spec(Repository::productWibId));
    canned.metadata[Repository::productWibId] = {{Package("wib.pkg", 5, "Security")}};
    // Lives for one round of the loop. The canned pointer to it is set back to null at the end of
    // the round, before the string is destroyed.
    tstd::basic_string<char> message;
    if (c.message != nullptr) {
      ASSERT_TRUE(message.assign(c.message));
      canned.message = &message;
    }
    canned.status = c.status;
    canned.code = c.code;
    RunSection();
    bool logged = false;
    for (const auto& r : macos::CapturedLog())
      logged = logged || (LOG_PRI(r.priority) == LOG_DEBUG && r.text == c.line);
    EXPECT_TRUE(logged) << ErrorLines();
    canned.message = nullptr;
  }
}

TEST_F(WorkflowTest, PaneLetGoWhileItsTaskRunsLivesUntilTheFinishBlockHasRun) {
  Deploy(Spec(Repository::productWibId));
  // A failing answer is enough here: the finish block then moves the Installer on, which gives the
  // test a visible sign that it ran.
  canned.status = wyr::InvalidChannel;
  std::promise<void> gate;
  // If the check below ends the test early, the promise's destructor makes the future ready, so
  // the waiting task is released anyway.
  canned.tokenGate = gate.get_future().share();
  // Entered by hand instead of through RunSection, so control returns while the task still waits
  // at the gate.
  intro->willEnterPane(InstallerDirectionForward);
  intro->didEnterPane(InstallerDirectionForward);
  ASSERT_EQ(factory.tokens.size(), 1u) << ErrorLines();
  // The management request is in flight when the pane's owner lets it go.
  intro->removeObserver(stateRecorder.get());
  // Has to be done while the pane is still reachable, since TearDown skips the removal once
  // `intro` is empty.
  intro->removeObserver(countRecorder.get());
  // Watches the pane without keeping it alive, so from here on only the workflow's own references
  // count.
  std::weak_ptr<TestIntro> watch = intro;
  intro.reset();
  EXPECT_FALSE(watch.expired()) << "the finish block keeps its pane";
  gate.set_value();
  // A deadline, so that a finish block that does not come fails the checks below and does not hang
  // the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (host.moves.empty() && std::chrono::steady_clock::now() < until) macos::RunMainLoopOnce(1000 * 1000);
  // The block ran on the pane: the cause logged, on to the error pane.
  EXPECT_TRUE(ErrorLogged("Error getting token-related data: Invalid channel")) << ErrorLines();
  EXPECT_EQ(host.moves, std::vector<std::string>{"Error"});
  // With the block gone, so is the pane.
  for (int i = 0; i < 200 && !watch.expired(); ++i) macos::RunMainLoopOnce(1000 * 1000);
  EXPECT_TRUE(watch.expired());
}

TEST_F(WorkflowTest, LeavingTheErrorPaneEndsTheInstaller) {
  // No run has brought the error pane up here, so it is given the plug-in object by hand.
  error->setPlugin(intro->vornPlugin());
  // A simulated pass must leave the main loop running. It is tried first, because the loop would
  // already count as stopped after the real exit.
  error->setIsSimulationActive(true);
  error->willExitPane(InstallerDirectionForward);
  EXPECT_FALSE(macos::MainLoopStopped());
  error->setIsSimulationActive(false);
  error->willExitPane(InstallerDirectionForward);
  int status = 0;
  EXPECT_TRUE(macos::MainLoopStopped(&status));
  EXPECT_EQ(status, kApplicationTerminatedStatus);
}

TEST_F(WorkflowTest, AlreadyRunningShowsTheAlertAndKeepsTheDirectory) {
  ASSERT_EQ(mkdir(kWorkDirectory, 0700), 0);
  // An open descriptor on the lock file plays the other installation. It stays open until the run
  // is over, and without it the workflow would find nobody using the directory.
  int holder = open(kWorkLockFile, O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  // The host answers the modal alert with its only button.
  class Answer : public section_testing::Host {
   public:
    // Reads the alert's texts before answering it, and answers from within the callback, so the
    // run can go on without a user.
    void alertShown(NSAlert* alert) override {
      Host::alertShown(alert);
      seen = {alert->messageText(), alert->informativeText(),
              alert->buttons().empty() ? "" : alert->buttons()[0]};
      alert->respond(NSAlertFirstButtonReturn);
    }
    std::vector<std::string> seen;
  } answer;
  macos::SetUiHost(&answer);
  Deploy(Spec(Repository::productWibId));
  RunSection();
  close(holder);
  EXPECT_EQ(answer.seen, (std::vector<std::string>{
                             "Another installation already running",
                             "Another installation of VORN Live Installer is already running. Only one "
                             "instance is allowed to run at a time. Click Exit to end this installation.",
                             "Exit"}));
  int status = 0;
  EXPECT_TRUE(macos::MainLoopStopped(&status));
  EXPECT_EQ(status, kApplicationTerminatedStatus);
  // The run ended before the management request, so a second instance does not use the token.
  EXPECT_TRUE(factory.tokens.empty());
  // The directory belongs to the other installation. Registering its removal here would delete
  // files that one still needs.
  EXPECT_FALSE(workDirRemovalRegistered());
  struct stat st;
  EXPECT_EQ(lstat(kWorkDirectory, &st), 0);
}

TEST_F(WorkflowTest, SummaryFillsInOrderFromTheStringTable) {
  // The deployment with its string table.
  testsupport::TempDir tmp;
  std::string zip = tmp.file("d.zip");
  testsupport::WriteFile(zip, vorn_testing::DeploymentZip(Spec(Repository::productPikId)));
  // Leaves out the keys IDS_UVO_INFO_KEY_3 for the company's label on purpose, while its value is
  // present, so that one field keeps its fixed text next to a filled one.
  testsupport::WriteFile(tmp.file("t.json"), R"({"eo-eo": {"value": {
      "IDS_UVO_INFO_KEY_0": "Server", "IDS_UVO_INFO_VALUE_0": "mgmt.example",
      "IDS_UVO_INFO_KEY_1": "Group", "IDS_UVO_INFO_VALUE_1": "Lab",
      "IDS_UVO_INFO_VALUE_3": "ACME",
      "IDS_UVO_BUNDLE_KEY_1": "Agent config", "IDS_UVO_BUNDLE_VALUE_1": "default",
      "IDS_UVO_BUNDLE_KEY_4": "Product config", "IDS_UVO_BUNDLE_VALUE_4": "strict"}}})");
  testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/deployment_strings.py") + " " + zip + " " +
                         tmp.file("t.json") + " " + tmp.file("b64"));
  // Set directly and not through Deploy, which encodes a bare document and would lose the string
  // table.
  canned.entries = {{"UVO_TOKEN", testsupport::ReadFileOrEmpty(tmp.file("b64")), "t"}};
  canned.metadata[Repository::productPikId] = {{Package("wib.pkg", 5, "Yorl 5")}};
  RunSection();
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();

  // Drops the writes made during the run, so only those of the summary pane are compared.
  host.changes.clear();
  info->willEnterPane(InstallerDirectionForward);
  info->didEnterPane(InstallerDirectionForward);
  EXPECT_EQ(info->displayState(), 2u);
  EXPECT_EQ(info->title(), "Download Summary");
  // The fill's writes, in order (the fixed texts before it left out).
  std::vector<std::string> fill;
  // Turns true at the first write to the store button, which marks the end of the fixed texts.
  // Writes to the button itself are left out of the list wherever they occur.
  bool after = false;
  for (const std::string& ch : host.changes) {
    if (ch == "infoStoreButton.hidden" || ch == "infoStoreButton.toolTip")
      after = true;
    else if (after)
      fill.push_back(ch);
  }
  // The titles and values come first and all tool tips after them. The company's label is absent
  // because its key is missing from the table.
  EXPECT_EQ(fill,
            (std::vector<std::string>{"infoVornServer.stringValue",        "infoVornServerValue.stringValue",
                                      "infoVornGroup.stringValue",         "infoVornGroupValue.stringValue",
                                      "infoVornCompanyValue.stringValue",  "infoAgentTitle.stringValue",
                                      "infoAgentVersionValue.stringValue", "infoAgentConfig.stringValue",
                                      "infoAgentConfigValue.stringValue",  "infoWib6mTitle.stringValue",
                                      "infoWib6mVersionValue.stringValue", "infoWib6mConfig.stringValue",
                                      "infoWib6mConfigValue.stringValue",  "infoVornServerValue.toolTip",
                                      "infoVornGroupValue.toolTip",        "infoVornCompanyValue.toolTip",
                                      "infoAgentVersionValue.toolTip",     "infoAgentConfigValue.toolTip",
                                      "infoWib6mVersionValue.toolTip",     "infoWib6mConfigValue.toolTip"}));
  // A key missing from the table keeps the fixed text.
  EXPECT_EQ(info->field("infoVornServer")->stringValue(), "Server");
  EXPECT_EQ(info->field("infoVornServerValue")->stringValue(), "mgmt.example");
  EXPECT_EQ(info->field("infoVornCompany")->stringValue(), "Company:");
  EXPECT_EQ(info->field("infoVornCompanyValue")->stringValue(), "ACME");
  EXPECT_EQ(info->field("infoAgentTitle")->stringValue(), "Agent");
  EXPECT_EQ(info->field("infoAgentVersionValue")->stringValue(), "3.0");
  // Title and version come from the chosen package, not from the string table.
  EXPECT_EQ(info->field("infoWib6mTitle")->stringValue(), "Yorl 5");
  EXPECT_EQ(info->field("infoWib6mConfigValue")->toolTip(), "strict");
  EXPECT_FALSE(info->infoStoreButton->isHidden());
  EXPECT_NE(info->infoStoreButton->toolTip().find("The 'vorn_data.zip' will be saved to  your desktop."),
            std::string::npos);
  // No pane follows the summary.
  EXPECT_EQ(info->nextPane(), nullptr);
}

// Deploys the document without a string table, so the summary finds no texts for its language.
TEST_F(WorkflowTest, SummaryWithoutTheLanguageKeepsItsFixedTexts) {
  Deploy(Spec(Repository::productPikId));
  canned.metadata[Repository::productPikId] = {{Package("wib.pkg", 5, "Yorl 5")}};
  RunSection();
  ASSERT_FALSE(intro->vornPlugin()->hasError()) << ErrorLines();
  // Drops the lines of the run, so the count below covers only what entering the summary logs.
  macos::ClearCapturedLog();
  info->didEnterPane(InstallerDirectionForward);
  // The chosen package is named "Yorl 5", yet the title stays fixed: without the language's table
  // even the fields that take package data are left alone.
  EXPECT_EQ(info->field("infoWib6mTitle")->stringValue(), "Tavrin Yorl Antivirus");
  EXPECT_EQ(info->field("infoWib6mVersionValue")->stringValue(), "Undefined");
  int warnings = 0;
  for (const auto& r : macos::CapturedLog())
    if (r.text == "Language 'eo-eo' not found in strings" && LOG_PRI(r.priority) == LOG_WARNING) ++warnings;
  // Exactly one, so the missing language is reported once for the pane and not once per field.
  EXPECT_EQ(warnings, 1);
}

}  // namespace
