// Small helpers shared by the unit tests: temporary folders, running the
// independent tools that make fixtures (openssl, gpg, zip, python3), files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; returns its exit status (-1 when it could not run).
// Standard output is stored in *out when given; standard error passes through.
int Run(const std::string& command, std::string* out = nullptr);

// Runs a shell command and fails the current test when it exits non-zero.
std::string RunOrFail(const std::string& command);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& s);

// Whole-file helpers; ReadFile returns false when the file cannot be read.
bool ReadFile(const std::string& path, std::string* data);
std::string ReadFileOrEmpty(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

std::string Hex(const void* data, size_t size);
std::string Hex(const std::string& data);
std::vector<uint8_t> FromHex(const std::string& hex);

// Deterministic pseudo-random bytes for fixtures.
std::string RandomBytes(size_t size, uint32_t seed);

// Source tree and build tree of this build.
std::string SourceDir();
std::string BinaryDir();

// Debian's python3 (with python3-cryptography), not a separate install on PATH.
std::string Python();

}  // namespace testsupport
