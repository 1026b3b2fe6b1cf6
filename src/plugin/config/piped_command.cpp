// Helper commands started with posix_spawnp, fed through a pipe.

#include "config/piped_command.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/os/memory.h"

namespace qir::plugin::detail {

namespace {

constexpr size_t kPiece = 4096;

// The status of pid once it ended; -1 when it cannot be had.
int WaitFor(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

bool ExitedWithZero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// argv / envp arrays over the strings (which outlive the call).
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts the command with stdin on inFd, stdout on outFd, stderr to
// /dev/null; 0 and *pid on success, else an errno value.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int inFd, int outFd,
          pid_t* pid) {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  if (inFd >= 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  } else {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) {
    rc = outFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, outFd, 1)
                    : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) {
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    rc = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// While it lives, a broken pipe on this thread gives EPIPE instead of a
// signal; a SIGPIPE that the writes raised is taken back out afterwards.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
  }
  ~SigpipeBlock() {
    if (!m_blocked) return;
    if (!m_wasPending) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }

 private:
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_wasPending = false;
  bool m_blocked = false;
};

}  // namespace

bool CommandSucceeds(const std::vector<std::string>& argv) {
  try {
    std::vector<std::string> env;
    if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
    pid_t pid = 0;
    if (Spawn(argv, env, -1, -1, &pid) != 0) return false;
    return ExitedWithZero(WaitFor(pid));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

PipeResult RunWithInput(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                        const std::string& input, std::string* cause) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return PipeResult::kNoPipe;
  pid_t pid = 0;
  int rc;
  try {
    rc = Spawn(argv, env, fds[0], outFd, &pid);
  } catch (const std::bad_alloc&) {
    rc = ENOMEM;
  }
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return PipeResult::kNoPipe;
  }

  bool written = true;
  int writeErrno = 0;
  {
    SigpipeBlock block;
    for (size_t off = 0; off < input.size(); off += kPiece) {
      if (writefull(fds[1], input.data() + off, std::min(kPiece, input.size() - off)) < 0) {
        writeErrno = errno;
        written = false;
        break;
      }
    }
  }
  // A close interrupted by a signal has closed the descriptor on Linux.
  bool closed = close(fds[1]) == 0 || errno == EINTR;
  int status = WaitFor(pid);

  if (!written) {
    *cause = std::string("writing to the command failed: ") + strerror(writeErrno);
    return PipeResult::kFailed;
  }
  if (!closed) {
    *cause = "closing the pipe failed";
    return PipeResult::kFailed;
  }
  if (!ExitedWithZero(status)) {
    if (status != -1 && WIFEXITED(status)) {
      *cause = "the command exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (status != -1 && WIFSIGNALED(status)) {
      *cause = "the command ended by signal " + std::to_string(WTERMSIG(status));
    } else {
      *cause = "the command's end could not be awaited";
    }
    return PipeResult::kFailed;
  }
  return PipeResult::kOk;
}

}  // namespace qir::plugin::detail
