// Helpers of the plug-in object's tests.

#include "vorn_testing.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include "macos/syslog.h"
#include "plugin/core/host_distribution_path.h"
#include "testsupport/testsupport.h"

namespace vorn_testing {

Plugin::Plugin() {
  HostViewDistributionPath::resetPackagePathForTesting();
  macos::ClearCapturedLog();
  plugin = TRVornPlugin::pluginWithPane(&pane);
}

Plugin::~Plugin() {
  plugin.reset();
  HostViewDistributionPath::resetPackagePathForTesting();
}

namespace {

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

void Load(TRVornPlugin& plugin, const std::string& spec) {
  ASSERT_TRUE(plugin.setTokenRelatedData(Answer({{"UVO_TOKEN", DeploymentBase64(spec), "t"}})));
}

std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  for (const macos::LogRecord& r : macos::CapturedLog())
    if (r.ident == "VornLiveInstaller") lines.push_back(std::to_string(LOG_PRI(r.priority)) + " " + r.text);
  return lines;
}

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

DebugSwitch::DebugSwitch() { EXPECT_TRUE(testsupport::WriteFile(TRVornPlugin::kDebugSwitchPath, "")); }
DebugSwitch::~DebugSwitch() { unlink(TRVornPlugin::kDebugSwitchPath); }

}  // namespace vorn_testing
