// Background tasks: every progress report applied on the main thread in
// order and before the finish, the progress sum's nil maximum, the token
// request's proxy retry rule and its private cache folder, the metadata
// request against a signed repository, and the package download into the
// work directory's files (the name taken only once the hash and the size
// hold, progress reported, a link at the target not followed) against nginx.
// ctest-property: LABELS tsan
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "macos/AppKit.h"
#include "macos/NSFileManager.h"
#include "macos/dispatch_queue.h"
#include "plugin/log/log_object.h"
#include "plugin/tasks/async_task.h"
#include "plugin/tasks/tasks.h"
#include "testsupport/http_peers.h"
#include "testsupport/testsupport.h"

namespace {

// Runs the main loop until done() or a bound of rounds.
template <typename F>
bool RunUntil(F done) {
  // The blocks of the main queue run on this thread inside RunMainLoopOnce, so done() may read
  // plain variables that a finish block sets. The bound keeps a lost finish from hanging the test;
  // done() is then still false, and that is what the caller gets.
  for (int i = 0; i < 2000 && !done(); ++i) macos::RunMainLoopOnce(5 * 1000 * 1000);
  return done();
}

// Reports 100 of 1001, 200 of 1002 and so on up to 1000 of 1010. Both numbers change each time, so
// a value left from an earlier report can be told from the last one.
class Reporter : public BlockingTask {
 public:
  bool start(std::unique_ptr<ProgressCallback>&& progress) override {
    for (uint64_t i = 1; i <= 10; ++i) progress->update_progress(i * 100, 1000 + i);
    return true;
  }
};

// Throws from start itself, on the task's thread, where an exception that nothing catches would
// end the process.
class Thrower : public BlockingTask {
 public:
  bool start(std::unique_ptr<ProgressCallback>&&) override { throw std::bad_alloc(); }
};

class TasksTest : public ::testing::Test {
 protected:
  // The main loop belongs to the process, so each test starts and ends with it reset, and no block
  // of one test runs during the next.
  void SetUp() override { macos::ResetMainLoop(); }
  void TearDown() override { macos::ResetMainLoop(); }
};

TEST_F(TasksTest, FinishSeesTheLastProgressReport) {
  // The task's thread and the main thread race, so one good round would prove little.
  for (int round = 0; round < 20; ++round) {
    bool finished = false;
    // Declared ahead of the spawn because the finish block reads it by reference. That block runs
    // only within RunUntil, when the assignment is long done.
    std::shared_ptr<AsyncTask> runner;
    uint64_t seen = 0;
    macos::Value seen_max;
    runner = AsyncTask::spawnTask(std::make_shared<Reporter>(), [&](bool ok) {
      EXPECT_TRUE(ok);
      seen = runner->progress();
      seen_max = runner->valueForKey("progress_max");
      finished = true;
    });
    ASSERT_TRUE(runner);
    // Still nil even if the task has already reported everything, because reports are applied by
    // the main loop, and it has not run yet.
    EXPECT_TRUE(macos::IsNil(runner->valueForKey("progress_max")));
    ASSERT_TRUE(RunUntil([&] { return finished; }));
    EXPECT_EQ(seen, 1000u);
    EXPECT_EQ(macos::TextOf(seen_max), "1010");
  }
}

// A task whose reports all come before the main thread runs any block: it
// waits for nothing, and the test drains the main queue only once start has
// returned.
class ManyReports : public BlockingTask {
 public:
  static constexpr uint64_t kReports = 2048;
  bool start(std::unique_ptr<ProgressCallback>&& progress) override {
    // Each report has a pair of its own, so a lost, merged, repeated or mixed-up report shows. The
    // total is 8388608 + i: report 1 is 4097 of 8388609, and report 8 is 32769 of 8388616.
    for (uint64_t i = 1; i <= kReports; ++i) progress->update_progress(i * 4096 + i % 7, kReports * 4096 + i);
    // Set after the loop, so a reader that sees true knows that all the reports were made.
    returned = true;
    return true;
  }
  // Written on the task's thread and read on the test's, hence atomic.
  std::atomic<bool> returned{false};
};

// Writes down each change of a runner's pair as the main thread applies it,
// and the finish as the last entry.
class ProgressLog : public NSObject {
 public:
  void observeValueForKeyPath(const std::string& key, NSObject* object, bool prior, void*) override {
    // Notices sent ahead of a change are skipped, and of the two keys only the maximum is
    // followed, which gives one entry for each report. The progress read along with it has to be
    // the new one by then.
    if (prior || key != "progress_max") return;
    // The cast holds only while this observer is registered with AsyncTask objects and nothing
    // else.
    auto* runner = static_cast<AsyncTask*>(object);
    entries.push_back({runner->progress(), runner->progress_max().value_or(0)});
  }
  std::vector<std::pair<uint64_t, uint64_t>> entries;
};

// Holds the main loop back until the task has made all its reports, then drains it, so the whole
// queue of 2048 reports and the finish has to come out complete and in order.
TEST_F(TasksTest, EveryReportReachesTheMainThreadWithItsOwnNumbersBeforeTheFinish) {
  auto task = std::make_shared<ManyReports>();
  ProgressLog log;
  bool finished = false;
  std::shared_ptr<AsyncTask> runner = AsyncTask::spawnTask(task, [&](bool ok) {
    EXPECT_TRUE(ok);
    log.entries.push_back({0, 0});  // the finish
    finished = true;
  });
  ASSERT_TRUE(runner);
  // Registering after the spawn misses nothing, since no report is applied before the main loop
  // runs.
  runner->addObserver(&log, "progress_max", 0, nullptr);
  // Waits by sleeping, not through RunUntil, which would already apply reports. The wait is
  // limited to 2000 sleeps of a millisecond.
  for (int i = 0; i < 2000 && !task->returned; ++i) usleep(1000);
  ASSERT_TRUE(task->returned);
  ASSERT_TRUE(RunUntil([&] { return finished; }));
  // The runner must not keep a pointer to log, which is a local of this test.
  runner->removeObserver(&log);

  std::vector<std::pair<uint64_t, uint64_t>> expected;
  for (uint64_t i = 1; i <= ManyReports::kReports; ++i)
    expected.push_back({i * 4096 + i % 7, ManyReports::kReports * 4096 + i});
  // The finish entry cannot be taken for a report, because i starts at 1 and so no report is 0 of
  // 0.
  expected.push_back({0, 0});
  EXPECT_EQ(log.entries, expected);
}

TEST_F(TasksTest, AnExceptionInATaskIsAFailure) {
  int calls = 0;
  // Starts as true, so the false checked below can only have come from the finish block.
  bool result = true;
  auto runner = AsyncTask::spawnTask(std::make_shared<Thrower>(), [&](bool ok) {
    result = ok;
    ++calls;
  });
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  EXPECT_FALSE(result);
  EXPECT_EQ(calls, 1);
}

TEST_F(TasksTest, ProgressSumIsNilUntilBothMaximaExist) {
  // Neither task is started; setProgress is called directly on this thread, so each change reaches
  // the sum and the bar at once.
  AsyncTask a, b;
  auto sum = ProgressSum::progressSumWithProgressA(&a, &b);
  // What the pane does: its maximum shows 100 while the sum has none.
  NSProgressIndicator bar;
  NSBindingOptions placeholder;
  // Without a placeholder the bar would have no number to show for a nil maximum.
  placeholder.nullPlaceholder = uint64_t(100);
  macos::Bind(&bar, "maxValue", sum.get(), "progress_max", placeholder);
  macos::Bind(&bar, "value", sum.get(), "progress");

  EXPECT_TRUE(macos::IsNil(sum->valueForKey("progress_max")));
  // One maximum is not enough: the progress already adds up to 10, but the sum's maximum stays nil
  // and the bar keeps its 100.
  a.setProgress(10, 400);
  EXPECT_EQ(sum->progress(), 10u);
  EXPECT_FALSE(sum->progress_max().has_value());
  EXPECT_EQ(bar.maxValue(), 100);
  EXPECT_EQ(bar.doubleValue(), 10);
  // Now both maxima exist: 10 + 5 is 15 of 400 + 600, and the bar changes from the placeholder to
  // 1000.
  b.setProgress(5, 600);
  EXPECT_EQ(sum->progress(), 15u);
  EXPECT_EQ(sum->progress_max().value_or(0), 1000u);
  EXPECT_EQ(bar.maxValue(), 1000);
  EXPECT_EQ(bar.doubleValue(), 15);
  // The sum wraps as unsigned numbers do.
  a.setProgress(UINT64_MAX, UINT64_MAX);
  // Adding UINT64_MAX has the effect of subtracting 1, so b's 5 gives 4 and its 600 gives 599.
  EXPECT_EQ(sum->progress(), 4u);
  EXPECT_EQ(sum->progress_max().value_or(0), 599u);
  macos::Unbind(&bar, std::string());
}

// --- the token request

struct Script {
  std::vector<uint32_t> statuses;  // answers in order
  bool proxyReadable = true;
  // An empty optional stands for a key missing from the system's settings, which is not the same
  // as false, 0 or "".
  std::optional<bool> enabled;
  std::optional<uint16_t> port;
  std::optional<std::string> address, user, passwd;
  // What the communicator saw.
  std::vector<std::string> calls;
};

// Answers from the script and writes down each call. The calls go into the Script, not into the
// client, since the task gets the client and the test reads the record after the run.
class FakeClient : public ManagementClient {
 public:
  explicit FakeClient(Script& s) : m_s(s) {}
  void setPkiCacheDirectory(const char* folder) override {
    struct stat st;
    // Looked at when the folder is handed over, so it has to exist by then and have exactly the
    // mode 0700.
    bool private_dir = stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
    m_s.calls.push_back(std::string("cache:") + (private_dir ? "0700" : "bad"));
    // Keeps the test from leaving folders behind; rmdir removes the folder only while it is empty.
    rmdir(folder);
  }
  wyr::BasicCommunicator::TokenRelatedData getTokenRelatedData(const std::string& token) override {
    wyr::BasicCommunicator::TokenRelatedData r;
    size_t n = m_requests++;
    // A request beyond the script gets status 2, which is not a success, so an unplanned retry
    // cannot pass unnoticed.
    r.status = n < m_s.statuses.size() ? m_s.statuses[n] : 2;
    // The code is the number of the request, counted from 0, and tells the test which answer the
    // task kept.
    r.code = static_cast<uint32_t>(n);
    m_s.calls.push_back("request:" + token);
    return r;
  }
  void setProxyServer(const char* host, unsigned port) override {
    m_s.calls.push_back("proxy:" + std::string(host) + ":" + std::to_string(port));
  }
  void setProxyAuth(const char* user, const char* password) override {
    // A missing password is written as "(null)", to tell it from an empty one.
    m_s.calls.push_back("auth:" + std::string(user) + ":" + (password ? password : "(null)"));
  }

 private:
  Script& m_s;
  size_t m_requests = 0;
};

class FakeProxy : public HttpsProxySettings {
 public:
  explicit FakeProxy(const Script& s) : m_s(s) {}
  std::optional<bool> IsEnabled() const override { return m_s.enabled; }
  std::optional<uint16_t> GetPort() const override { return m_s.port; }
  std::optional<std::string> GetAddress() const override { return m_s.address; }
  std::optional<std::string> GetUser() const override { return m_s.user; }
  std::optional<std::string> GetPasswd() const override { return m_s.passwd; }

 private:
  const Script& m_s;
};

class FakeAccess : public ManagementAccess {
 public:
  explicit FakeAccess(Script& s) : m_s(s) {}
  std::unique_ptr<ManagementClient> makeClient() override { return std::make_unique<FakeClient>(m_s); }
  std::unique_ptr<HttpsProxySettings> systemHttpsProxy() override {
    // Null stands for system settings that could not be read at all, unlike settings that lack
    // single keys.
    if (!m_s.proxyReadable) return nullptr;
    return std::make_unique<FakeProxy>(m_s);
  }

 private:
  Script& m_s;
};

// A failed first request is repeated once, and only if the proxy is enabled and has an address
// that is not empty; otherwise the first status stands. In the last case, request 0 gets 2, the
// proxy p:3128 and the user without a password are set, and request 1 gets 5, which is the result.
TEST(TokenTaskTest, ProxyRetryRule) {
  struct Case {
    const char* name;
    Script script;
    bool result;
    uint32_t status;
    std::vector<std::string> calls;
  };
  // The arguments follow the Script's fields: the statuses, whether the settings can be read, then
  // enabled, port, address, user and password.
  auto S = [](std::vector<uint32_t> st, bool readable, std::optional<bool> en, std::optional<uint16_t> port,
              std::optional<std::string> addr, std::optional<std::string> user,
              std::optional<std::string> pw) {
    Script s;
    s.statuses = st;
    s.proxyReadable = readable;
    s.enabled = en;
    s.port = port;
    s.address = addr;
    s.user = user;
    s.passwd = pw;
    return s;
  };
  const std::string req = "request:tok\x01";
  std::vector<Case> cases = {
      {"success at once", S({0}, true, true, 8080, "proxy", "u", "pw"), true, 0, {"cache:0700", req}},
      {"retry-after, no proxy settings", S({4}, false, {}, {}, {}, {}, {}), false, 4, {"cache:0700", req}},
      {"proxy without address", S({3}, true, true, 8080, {}, {}, {}), false, 3, {"cache:0700", req}},
      {"proxy with empty address", S({3}, true, true, 8080, "", {}, {}), false, 3, {"cache:0700", req}},
      {"proxy disabled", S({1}, true, false, 8080, "proxy", {}, {}), false, 1, {"cache:0700", req}},
      {"no enable key", S({1}, true, {}, 8080, "proxy", {}, {}), false, 1, {"cache:0700", req}},
      {"no port, no user: 443 without auth",
       S({4, 0}, true, true, {}, "proxy.lan", {}, {}),
       true,
       0,
       {"cache:0700", req, "proxy:proxy.lan:443", req}},
      {"port, user and keychain password",
       S({2, 0}, true, true, 3128, "10.0.0.1", "alice", "s3cret"),
       true,
       0,
       {"cache:0700", req, "proxy:10.0.0.1:3128", "auth:alice:s3cret", req}},
      {"user without keychain item",
       S({2, 5}, true, true, 3128, "p", "alice", {}),
       false,
       5,
       {"cache:0700", req, "proxy:p:3128", "auth:alice:(null)", req}},
  };
  // Not const, because the fakes write their calls into the case's own script.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto access = std::make_shared<FakeAccess>(c.script);
    // The length is given so that the token is exactly 4 bytes, the control character included;
    // req expects it to arrive unchanged.
    GetTokenRelatedDataTask task(std::string("tok\x01", 4), access, nullptr);
    // Runs on this thread and without a progress callback, so the task has to do without one.
    EXPECT_EQ(task.start(nullptr), c.result);
    EXPECT_EQ(task.result.status, c.status);
    // The order counts: the cache folder is set before the first request, and the proxy and its
    // user before the second.
    EXPECT_EQ(c.script.calls, c.calls);
    // The answer kept is the last one asked for.
    size_t requests = std::count(c.calls.begin(), c.calls.end(), req);
    // One request leaves code 0, and a retry leaves code 1.
    EXPECT_EQ(task.result.code, requests - 1);
  }
}

TEST(TokenTaskTest, CacheFolderIsPrivateAndUnderTheTemporaryFolder) {
  testsupport::TempDir tmp;
  const char* old = getenv("TMPDIR");
  // A copy, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string a = GetTokenRelatedDataTask::makePkiCacheDirectory();
  std::string b = GetTokenRelatedDataTask::makePkiCacheDirectory();
  // Put back before the assertions: a fatal one returns at once and would leave TMPDIR pointing to
  // a folder that goes with this test.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // The slash makes sure that the folder is inside the temporary folder and does not just share
  // the start of its name.
  EXPECT_EQ(a.rfind(tmp.path() + "/", 0), 0u) << a;
  struct stat st;
  // lstat does not follow links, so a link to a folder would fail the next check.
  ASSERT_EQ(lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TokenTaskTest, NoCommunicatorIsAFailure) {
  GetTokenRelatedDataTask task(std::string("t"), nullptr, nullptr);
  EXPECT_FALSE(task.start(nullptr));
  // Status 0 means success, so a task that never got to ask must not leave it there.
  EXPECT_NE(task.result.status, 0u);
}

// --- the package download

class Collect : public ProgressCallback {
 public:
  void update_progress(uint64_t done, uint64_t total) override { seen.emplace_back(done, total); }
  std::vector<std::pair<uint64_t, uint64_t>> seen;
};

class DownloadTest : public ::testing::Test {
 protected:
  // The signed repository and the server are made once for all the tests of the suite. The steps
  // depend on each other: the hash is taken from the package written before, and SignRepository
  // puts it into the metadata.
  static void SetUpTestSuite() {
    s_dir = new testsupport::FixtureDir("download");
    std::string tree = s_dir->file("tree");
    testsupport::RunOrFail("mkdir -p " + tree + "/repo/apps/wib");
    // 716805 bytes, which is no multiple of 1024, so the download also has a partial block at its
    // end.
    s_package = testsupport::RandomBytes(700 * 1024 + 5, 7);
    testsupport::WriteFile(tree + "/repo/apps/wib/pkg.bin", s_package);
    // sha1sum prints the 40 hexadecimal digits first and the file name after them.
    s_hash = testsupport::RunOrFail("sha1sum " + tree + "/repo/apps/wib/pkg.bin").substr(0, 40);
    SignRepository(tree + "/repo");
    testsupport::NginxPeer::Options o;
    o.root = tree;
    s_nginx = new testsupport::NginxPeer;
    // Only noted here; SetUp turns it into a failure of each test.
    s_up = s_nginx->Start(s_dir->file("nginx"), o);
  }
  static void TearDownTestSuite() {
    // The server goes first, since it serves from the folder that is deleted next.
    delete s_nginx;
    delete s_dir;
    // The key settings are environment variables and would otherwise reach later tests in this
    // process.
    for (const char* v : kKeyVariables) unsetenv(v);
  }
  void SetUp() override {
    ASSERT_TRUE(s_up) << "nginx did not start";
    ASSERT_TRUE(s_signed) << "the repository could not be signed";
  }

  // The catalogue and the security product's metadata, signed by GnuPG with
  // the repository test keys, which the settings then name as the root.
  static void SignRepository(const std::string& repo) {
    const std::string tool = testsupport::PythonTool("repository/tools/repo_fixtures.py");
    const std::string keys = testsupport::BinaryDir() + "/test-fixtures/repository-keys";
    testsupport::NameFixturesOnFailure(keys);
    // Any step that fails returns early and leaves s_signed false; the tool's output goes to the
    // error stream.
    if (testsupport::Run(tool + " keys " + keys + " >&2") != 0) return;
    std::istringstream root(testsupport::ReadFileOrEmpty(keys + "/root.txt"));
    for (const char* v : kKeyVariables) {
      std::string value;
      // root.txt holds the values separated by white space, in the order of kKeyVariables; a
      // missing one ends the set-up.
      if (!(root >> value)) return;
      setenv(v, value.c_str(), 1);
    }
    const std::string plain = s_dir->file("plain");
    // The catalogue leads from the product's id to its metadata file. The package's path,
    // apps/wib, is the folder of that file.
    testsupport::WriteFile(plain, "{\"" + Repository::productWibId + "\": \"apps/wib/metadata\"}");
    if (testsupport::Run(tool + " sign " + keys + " " + plain + " " + repo + "/info.meta >&2") != 0) return;
    testsupport::WriteFile(plain, R"({"configuration": {"version": "1"},
 "switch": {"conditionID": "Platform", "alternatives": [
    {"condition": {"operatorID": "=", "operands": ["x64"]}, "info": {"severity": 1, "reference": [0]}}]},
 "info": [{"Version": "2.0.0", "Path": "pkg.bin", "Hash": ")" +
                                      s_hash + R"(", "VersionID": 200}]})");
    if (testsupport::Run(tool + " sign " + keys + " " + plain + " " + repo + "/apps/wib/metadata >&2") != 0)
      return;
    s_signed = true;
  }
  // The order has to match the values in root.txt, as they are assigned one after the other.
  static constexpr const char* kKeyVariables[] = {"MIVRA_REPOSITORY_ROOT_KEY_ID",
                                                  "MIVRA_REPOSITORY_ROOT_KEY_CREATED",
                                                  "MIVRA_REPOSITORY_ROOT_KEY_MODULUS",
                                                  "MIVRA_REPOSITORY_ROOT_KEY_EXPONENT"};

  std::shared_ptr<Repository::RepositoryAgent> Agent() {
    Repository::Config c;
    // The port is known only once the server has started, so the address is put together for each
    // agent.
    c.init("http://127.0.0.1:" + std::to_string(s_nginx->port()) + "/repo");
    c.timeout = 5;
    return std::make_shared<Repository::RepositoryAgent>(m_log, c);
  }
  Repository::PackageInfo Record(const std::string& hash) {
    Repository::PackageInfo p;
    p.path = "pkg.bin";
    p.hash = hash;
    return p;
  }

  LogObject m_log{LogObject::kError};
  static testsupport::FixtureDir* s_dir;
  static testsupport::NginxPeer* s_nginx;
  static bool s_up;
  static bool s_signed;
  static std::string s_package, s_hash;
};
testsupport::FixtureDir* DownloadTest::s_dir = nullptr;
testsupport::NginxPeer* DownloadTest::s_nginx = nullptr;
bool DownloadTest::s_up = false;
bool DownloadTest::s_signed = false;
std::string DownloadTest::s_package, DownloadTest::s_hash;

// The metadata request as the workflow makes it, against the signed
// repository: the catalogue's path and the records its metadata selects.
TEST_F(DownloadTest, MetaDataTaskFindsThePathAndThePackages) {
  struct Case {
    const char* name;
    std::string id;
    bool ok;
    std::string path;
    size_t packages;
  };
  // A product missing from the catalogue is not a failure: its path is made from the id, and
  // finding no metadata there gives an empty list. Only an empty id makes the task fail.
  const std::vector<Case> cases = {
      {"listed in the catalogue", Repository::productWibId, true, "apps/wib", 1},
      {"not listed: the id as the path, without metadata there", Repository::productPikId, true,
       "com/tavrin/apps/business/yorl/mac", 0},
      {"no id: no path", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repository::RepositoryProduct product("wib", "wib", c.id, {});
    auto task = GetTaskFactory().productMetaDataTask(Agent(), product);
    EXPECT_EQ(task->start(std::make_unique<Collect>()), c.ok);
    EXPECT_EQ(task->path, c.path);
    // Fatal, because the first package is used below.
    ASSERT_EQ(task->packages.size(), c.packages);
    if (c.packages != 0) {
      EXPECT_EQ(task->packages[0].path, "pkg.bin");
      EXPECT_EQ(task->packages[0].hash, s_hash);
    }
  }
}

// A sink that also notes whether the target's name was taken while the
// bytes were still arriving.
class Watch : public Collect {
 public:
  explicit Watch(std::string target) : m_target(std::move(target)) {}
  void update_progress(uint64_t done, uint64_t total) override {
    Collect::update_progress(done, total);
    struct stat st;
    // lstat counts whatever has the name, even a link that leads nowhere.
    if (lstat(m_target.c_str(), &st) == 0) early = true;
  }
  bool early = false;

 private:
  std::string m_target;
};

// Downloads over an earlier file of the same name and checks both the outcome and the time at
// which the name appears.
TEST_F(DownloadTest, PackageTakesItsNameOnlyOnceChecked) {
  struct Case {
    const char* name;
    std::string hash;
    uint64_t size;  // the record's size, 0: none given
    bool ok;
  };
  // The digits of the record's hash may be in either case.
  std::string upper = s_hash;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  std::string wrong = s_hash;
  // Changes one digit to another valid one, so the hash is well formed and only its value is
  // wrong.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const uint64_t whole = s_package.size();
  // In the last case the hash is right and the record says 716804 bytes for a package of 716805.
  // It must still be refused, so the size is checked on its own and not only through the hash.
  const std::vector<Case> cases = {{"hash", s_hash, 0, true},
                                   {"upper-case hash and the exact size", upper, whole, true},
                                   {"empty hash: no check", "", 0, true},
                                   {"wrong hash", wrong, 0, false},
                                   {"package larger than its record says", s_hash, whole - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::string target = dir.file("wibm");
    // An earlier file under the name does not survive the new download.
    testsupport::WriteFile(target, "earlier");
    Repository::PackageInfo record = Record(c.hash);
    record.size = c.size;
    auto storage = GetTaskFactory().packageStorage(m_log, target, record);
    auto task = GetTaskFactory().repoDownloadTask(Agent(), storage, "apps/wib", record,
                                                  Repository::PackageInfoItem::Path);
    auto watch = std::make_unique<Watch>(target);
    // Read after start has returned, so the callback has to stay alive until the end of the round,
    // held by sink or by the task.
    Watch* seen = watch.get();
    std::unique_ptr<ProgressCallback> sink(std::move(watch));
    EXPECT_EQ(task->start(std::move(sink)), c.ok);
    storage.reset();
    ASSERT_FALSE(seen->seen.empty());
    // As a file already had the name before the download, this also shows that it was gone by the
    // first report.
    EXPECT_FALSE(seen->early);
    if (c.ok) {
      // The reports went to the sink, the last one whole.
      EXPECT_EQ(seen->seen.back(), std::make_pair(whole, whole));
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      // Only the owner may read or write the finished package.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(testsupport::ReadFileOrEmpty(target), s_package);
      // ls -A also lists names that start with a dot, so a temporary file left beside the package
      // would show.
      EXPECT_EQ(testsupport::RunOrFail("ls -A " + dir.path()), "wibm\n");
    } else {
      // Nothing is left: neither the name nor the file it was written to.
      EXPECT_EQ(testsupport::RunOrFail("ls -A " + dir.path()), "");
    }
  }
}

TEST_F(DownloadTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  testsupport::TempDir dir;
  std::string victim = dir.file("victim");
  testsupport::WriteFile(victim, "keep");
  std::string target = dir.file("korv_agent");
  // Writing through this link would change victim, and the name would stay a link.
  ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
  auto storage = GetTaskFactory().packageStorage(m_log, target, Record(s_hash));
  auto task = GetTaskFactory().repoDownloadTask(Agent(), storage, "apps/wib", Record(s_hash),
                                                Repository::PackageInfoItem::Path);
  EXPECT_TRUE(task->start(std::make_unique<Collect>()));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(victim), "keep");
  struct stat st;
  // stat would follow the link and report a regular file in either case; only lstat shows what the
  // name itself is.
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(target), s_package);
}

TEST_F(DownloadTest, AFileThatCannotBeMadeDoesNotCount) {
  // No folder to make the file in, or a path under something that is no folder.
  for (const char* path : {"/nonexistent-folder/wibm", "/dev/null/x"}) {
    SCOPED_TRACE(path);
    // Making the storage does not report the failure; it shows when start returns false.
    auto storage = GetTaskFactory().packageStorage(m_log, path, Record(s_hash));
    auto task = GetTaskFactory().repoDownloadTask(Agent(), storage, "apps/wib", Record(s_hash),
                                                  Repository::PackageInfoItem::Path);
    EXPECT_FALSE(task->start(std::make_unique<Collect>()));
  }
  // Any other storage of the package gets the record's hash checked around it.
  auto memory = std::make_shared<Repository::DownloaderMemoryStorage>(m_log);
  std::string wrong = s_hash;
  // Again one digit replaced by another valid one, so only the comparison with the downloaded
  // bytes can fail.
  wrong[1] = wrong[1] == '0' ? '1' : '0';
  EXPECT_FALSE(
      GetTaskFactory()
          .repoDownloadTask(Agent(), memory, "apps/wib", Record(wrong), Repository::PackageInfoItem::Path)
          ->start(std::make_unique<Collect>()));
  // Items other than the package, eula and changelog ask for nothing.
  auto storage = std::make_shared<Repository::DownloaderMemoryStorage>(m_log);
  // The path and the hash are good here, so the refusal comes from the kind of item alone.
  auto task = GetTaskFactory().repoDownloadTask(Agent(), storage, "apps/wib", Record(s_hash),
                                                Repository::PackageInfoItem::VersionID);
  EXPECT_FALSE(task->start(std::make_unique<Collect>()));
}

}  // namespace
