// Shared test helpers: temporary and fixture folders, running tools, files, hex.
#include "testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qirtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
  }
  m_path = buf.data();
}

TempDir::~TempDir() {
  if (!m_path.empty()) Run("rm -rf " + ShellQuote(m_path));
}

namespace {

// Lists the fixture folders of a failed test after its failures: those of
// its suite's set-up and its own.
class FixtureReporter : public ::testing::EmptyTestEventListener {
 public:
  // The one reporter, installed with the first folder named.
  static FixtureReporter& Get() {
    static FixtureReporter* reporter = [] {
      auto* r = new FixtureReporter();
      ::testing::UnitTest::GetInstance()->listeners().Append(r);  // owned by gtest from here
      return r;
    }();
    return *reporter;
  }

  void Add(const std::string& path) {
    std::vector<std::string>& to = ::testing::UnitTest::GetInstance()->current_test_info() ? m_test : m_suite;
    if (std::find(to.begin(), to.end(), path) == to.end()) to.push_back(path);
  }

  void OnTestSuiteStart(const ::testing::TestSuite&) override { m_suite.clear(); }
  void OnTestStart(const ::testing::TestInfo&) override { m_test.clear(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    Print(m_suite);
    Print(m_test);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    if (suite.ad_hoc_test_result().Failed()) Print(m_suite);
  }

 private:
  static void Print(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) printf("[ FIXTURES ] %s\n", p.c_str());
    fflush(stdout);
  }

  std::vector<std::string> m_suite, m_test;
};

// A test or suite name as one folder name.
std::string FolderName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// <Suite>.<Test> of the running test; in a suite's set-up, that of the one
// test of the suite that runs in this process, or <Suite> when several do.
std::string RunningTestName() {
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  if (const ::testing::TestInfo* t = unit->current_test_info())
    return FolderName(t->test_suite_name()) + "." + FolderName(t->name());
  const ::testing::TestSuite* suite = unit->current_test_suite();
  if (!suite) return "global";
  const ::testing::TestInfo* only = nullptr;
  int running = 0;
  for (int i = 0; i < suite->total_test_count(); ++i) {
    const ::testing::TestInfo* t = suite->GetTestInfo(i);
    if (t->should_run()) {
      only = t;
      ++running;
    }
  }
  if (running == 1) return FolderName(suite->name()) + "." + FolderName(only->name());
  return FolderName(suite->name());
}

// The folder of a test's fixtures that this process holds: <root>/<test>, or
// <root>/<test>.run2, .run3, ... while other processes hold the ones before
// (two test runs of one build tree at the same time). Held by a lock on
// <folder>/.held that stays taken until the process ends, so no other process
// empties a folder this one uses, and a folder is used again once its holder
// has ended. "" when no folder can be locked.
std::string HeldFolder(const std::string& root, const std::string& test) {
  static std::mutex lock;
  static std::map<std::string, std::string>* held = new std::map<std::string, std::string>;
  std::lock_guard<std::mutex> g(lock);
  auto it = held->find(test);
  if (it != held->end()) return it->second;
  for (int run = 1; run <= 64; ++run) {
    std::string folder = root + "/" + test + (run == 1 ? "" : ".run" + std::to_string(run));
    if (Run("mkdir -p " + ShellQuote(folder)) != 0) return "";
    int fd = open((folder + "/.held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "";
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (*held)[test] = folder;  // fd stays open: the lock lasts as long as the process
      return folder;
    }
    close(fd);
  }
  return "";
}

}  // namespace

FixtureDir::FixtureDir(const std::string& name) {
  std::string folder = HeldFolder(BinaryDir() + "/test-fixtures/" + program_invocation_short_name,
                                  RunningTestName());
  if (folder.empty()) {
    ADD_FAILURE() << "no fixture folder of this test could be taken for " << name;
    folder = BinaryDir() + "/test-fixtures/" + program_invocation_short_name + "/unheld";
  }
  m_path = folder + "/" + name;
  if (Run("rm -rf " + ShellQuote(m_path) + " && mkdir -p " + ShellQuote(m_path)) != 0)
    ADD_FAILURE() << "cannot make the fixture folder " << m_path;
  NameFixturesOnFailure(m_path);
}

void NameFixturesOnFailure(const std::string& path) { FixtureReporter::Get().Add(path); }

int Run(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) data.append(buf, n);
  int status = pclose(p);
  if (out) *out = data;
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string RunOrFail(const std::string& command) {
  std::string out;
  int rc = Run(command, &out);
  EXPECT_EQ(rc, 0) << "command failed: " << command;
  return out;
}

std::string ShellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

bool ReadFile(const std::string& path, std::string* data) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *data = ss.str();
  return true;
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::string d;
  ReadFile(path, &d);
  return d;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string r;
  r.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    r += digits[p[i] >> 4];
    r += digits[p[i] & 15];
  }
  return r;
}

std::string Hex(const std::string& data) { return Hex(data.data(), data.size()); }

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> r;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    int v = val(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      r.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return r;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string r(size, '\0');
  for (auto& c : r) c = static_cast<char>(gen() & 0xff);
  return r;
}

void RunOnStack(size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstacksize(&attr, stackBytes));
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(0, rc);
  pthread_join(thread, nullptr);
}

std::string SourceDir() { return QIR_SOURCE_DIR; }
std::string BinaryDir() { return QIR_BINARY_DIR; }

std::string Python() {
  if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

std::string PythonTool(const std::string& script) {
  return Python() + " " + ShellQuote(SourceDir() + "/tests/" + script);
}

}  // namespace testsupport
