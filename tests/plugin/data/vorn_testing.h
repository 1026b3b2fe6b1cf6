// Helpers of the plug-in object's tests: a created plug-in object, deployment
// archives built by python3, and questions to the captured log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/archive/offline_data.h"
#include "plugin/data/tr_vorn_plugin.h"
#include "plugin/core/tr_installer_pane.h"
#include "wyr/comm/basic_communicator.h"

namespace vorn_testing {

// One management-answer entry as the management client delivers it.
using Entry = wyr::BasicCommunicator::TokenRelatedData::TokenData;
// A successful management answer with these entries.
wyr::BasicCommunicator::TokenRelatedData Answer(const std::vector<Entry>& entries);

// A plug-in object created for a pane of its own; the base creation finds no
// package path, which does not stop the steps of this layer.
struct Plugin {
  Plugin();
  ~Plugin();
  TRInstallerPane pane;
  std::shared_ptr<TRVornPlugin> plugin;
};

// The deployment archive that tests/plugin/tools/deployment_zip.py builds
// from the JSON description spec, as its Base64 text (python3's base64).
std::string DeploymentBase64(const std::string& spec);
// The same archive's bytes.
std::string DeploymentZip(const std::string& spec);
// A plug-in object that has loaded that deployment (the test fails when not).
void Load(TRVornPlugin& plugin, const std::string& spec);

// Captured log lines of the plug-in's logger, oldest first: "<priority> <text>".
std::vector<std::string> LogLines();
// True when a line with this bare priority (LOG_ERR, ...) and text was logged.
bool Logged(int priority, const std::string& text);
// True when any captured line contains part.
bool LogContains(const std::string& part);
void ClearLog();

// A Store of contents to path in a child process, killed with SIGKILL while
// it writes: the security product's package file is a pipe that this
// process fills with 1 MiB (read by the child's Store) and leaves open. True
// when the child was killed in the middle of its Store.
bool KillStoreMidWrite(const std::string& path, OfflineData::ArchiveContents contents,
                       const std::string& password);

// The debug switch (a fixed path under /tmp: its tests take the lock
// tmp_fixed_paths) in place while the object lives.
class DebugSwitch {
 public:
  DebugSwitch();
  ~DebugSwitch();
};

}  // namespace vorn_testing
