// Files for the benchmarks that time a command-line tool against our code.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// Runs a shell command; a failing command ends the benchmark.
inline void MustRun(const std::string& command) {
  if (system(command.c_str()) != 0) std::abort();
}

// The SHA-1 of a file as sha1sum gives it (40 hex digits).
inline std::string Sha1Of(const std::string& file) {
  FILE* p = popen(("sha1sum " + file).c_str(), "r");
  if (p == nullptr) std::abort();
  char buf[64] = {};
  if (fread(buf, 1, 40, p) != 40) std::abort();
  pclose(p);
  return std::string(buf, 40);
}

// A new folder <prefix>.XXXXXX in $TMPDIR (/tmp when unset), removed with
// its contents at the end.
class TempDir {
 public:
  explicit TempDir(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace bench
