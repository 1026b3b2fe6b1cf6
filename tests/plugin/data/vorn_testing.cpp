// Helpers of the plug-in object's tests.

#include "vorn_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "macos/syslog.h"
#include "plugin/core/host_distribution_path.h"
#include "testsupport/testsupport.h"

namespace vorn_testing {

// The package path is reset first so that one remembered from an earlier object cannot affect this
// creation. The log is cleared before the creation and keeps its messages; a second Plugin in the
// same test discards the lines of the first.
Plugin::Plugin() {
  HostViewDistributionPath::resetPackagePathForTesting();
  macos::ClearCapturedLog();
  plugin = TRVornPlugin::pluginWithPane(&pane);
}

Plugin::~Plugin() {
  // Released by hand so that the plug-in object goes before the path is reset, and while the pane
  // it was created for still exists.
  plugin.reset();
  HostViewDistributionPath::resetPackagePathForTesting();
}

namespace {

// One run of the tool writes both forms, and base64 picks the one to return. The contents are read
// before the temporary directory goes out of scope.
std::string Build(const std::string& spec, bool base64) {
  testsupport::TempDir dir;
  std::string spec_path = dir.file("spec.json");
  testsupport::WriteFile(spec_path, spec);
  std::string zip = dir.file("deployment.zip");
  std::string b64 = dir.file("deployment.b64");
  testsupport::RunOrFail(testsupport::PythonTool("plugin/tools/deployment_zip.py") + " " +
                         testsupport::ShellQuote(spec_path) + " " + testsupport::ShellQuote(zip) + " " +
                         testsupport::ShellQuote(b64));
  return testsupport::ReadFileOrEmpty(base64 ? b64 : zip);
}

}  // namespace

std::string DeploymentBase64(const std::string& spec) { return Build(spec, true); }
std::string DeploymentZip(const std::string& spec) { return Build(spec, false); }

wyr::BasicCommunicator::TokenRelatedData Answer(const std::vector<Entry>& entries) {
  wyr::BasicCommunicator::TokenRelatedData answer;
  answer.status = wyr::Success;
  answer.tokens = entries;
  return answer;
}

// A failed ASSERT leaves just this function, so the calling test is marked as failed but runs on
// with a plug-in object that has not loaded the deployment.
void Load(TRVornPlugin& plugin, const std::string& spec) {
  ASSERT_TRUE(plugin.setTokenRelatedData(Answer({{"UVO_TOKEN", DeploymentBase64(spec), "t"}})));
}

// Keeps the lines of one logger, while Logged and LogContains search the captured lines of all.
// LOG_PRI strips the facility, so an error line starts with "3 ".
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  for (const macos::LogRecord& r : macos::CapturedLog())
    if (r.ident == "VornLiveInstaller") lines.push_back(std::to_string(LOG_PRI(r.priority)) + " " + r.text);
  return lines;
}

// Compares the whole text, allowing for one trailing newline; part of a line does not match.
bool Logged(int priority, const std::string& text) {
  for (const macos::LogRecord& r : macos::CapturedLog()) {
    if (LOG_PRI(r.priority) != priority) continue;
    if (r.text == text || r.text == text + "\n") return true;
  }
  return false;
}

bool LogContains(const std::string& part) {
  for (const macos::LogRecord& r : macos::CapturedLog())
    if (r.text.find(part) != std::string::npos) return true;
  return false;
}

void ClearLog() { macos::ClearCapturedLog(); }

// EXPECT is used because ASSERT contains a return statement, which a constructor does not allow.
// The file is empty, as its presence is what counts.
DebugSwitch::DebugSwitch() { EXPECT_TRUE(testsupport::WriteFile(TRVornPlugin::kDebugSwitchPath, "")); }
DebugSwitch::~DebugSwitch() { unlink(TRVornPlugin::kDebugSwitchPath); }

bool KillStoreMidWrite(const std::string& path, OfflineData::ArchiveContents contents,
                       const std::string& password) {
  testsupport::TempDir dir;
  const std::string pipe = dir.file("package.pipe");
  if (mkfifo(pipe.c_str(), 0600) != 0) return false;
  // contents is a copy, so the caller keeps its own package path.
  contents.appFile = pipe;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Without a logger: nothing in the child waits on a lock of the parent's threads.
    _exit(OfflineData::storeArchive(nullptr, path, contents, password) ? 0 : 1);
  }
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  // Without this, writing after the child has died would kill the test process. It is set after
  // the fork, so the child does not inherit it.
  sigaction(SIGPIPE, &ignore, &saved);
  // The child opens the pipe once it has written the entries before it.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    // Opening without blocking fails with ENXIO until the child has opened the pipe for reading; a
    // blocking open could hang past the deadline.
    fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENXIO) break;
    if (fd < 0 && waitpid(child, nullptr, WNOHANG) == child) {
      // The child ended early and has been reaped, so its pid must not be signalled below.
      child = -1;
      break;
    }
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool fed = false;
  if (fd >= 0) {
    // Back to blocking writes, so that a full pipe makes write wait instead of giving a short
    // count.
    fcntl(fd, F_SETFL, 0);
    // A write returns once the child has taken all but what the pipe holds.
    const std::string piece(64 * 1024, 'p');
    fed = true;
    for (int i = 0; i < 16 && fed; ++i) fed = write(fd, piece.data(), piece.size()) == ssize_t(piece.size());
  }
  bool killed = false;
  if (child > 0) {
    // The pipe is still open for writing here, so the child cannot reach the end of the package
    // and finish its Store first.
    kill(child, SIGKILL);
    int status = 0;
    killed = waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  if (fd >= 0) close(fd);
  sigaction(SIGPIPE, &saved, nullptr);
  return fed && killed;
}

}  // namespace vorn_testing
