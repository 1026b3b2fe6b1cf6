// Files for the benchmarks that time a command-line tool against our code.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// Runs a shell command; a failing command ends the benchmark.
inline void MustRun(const std::string& command) {
  if (system(command.c_str()) != 0) std::abort();
}

// A new folder /tmp/<prefix>.XXXXXX, removed with its contents at the end.
class TempDir {
 public:
  explicit TempDir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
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
