// Running a helper command of the configuration writer (openssl, zip) with
// an explicit argument list and environment, its standard input fed from a
// pipe and its standard output on a descriptor of ours. No shell is
// involved, so nothing of the arguments or the environment is ever parsed
// again, and secrets travel only in the child's environment.
#pragma once

#include <string>
#include <vector>

namespace qir::plugin::detail {

// True when the program (looked up in PATH) can be started with args and
// exits with status 0; its output is discarded.
bool CommandSucceeds(const std::vector<std::string>& argv);

enum class PipeResult {
  kOk,      // every byte written, the pipe closed, the command exited with 0
  kNoPipe,  // the pipe could not be made or the command not started
  kFailed,  // a write, the close or the command failed; *cause says which
};

// Starts argv[0] (looked up in PATH) with exactly the environment env
// ("NAME=value" entries), standard input from a pipe, standard output on
// outFd and standard error discarded; writes input into the pipe in pieces
// of at most 4096 bytes, closes it and waits for the command. A broken pipe
// is an error result, never a signal.
PipeResult RunWithInput(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                        const std::string& input, std::string* cause);

}  // namespace qir::plugin::detail
