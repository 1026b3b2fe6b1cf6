// Small helpers shared by the unit tests: temporary and fixture folders,
// running the independent tools that make fixtures (openssl, gpg, zip,
// python3), files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it: for
// what a test or the code under test writes, and for paths that must be short
// (socket paths). Material made by independent tools goes in a FixtureDir.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A folder under the build tree for the material a test has independent
// tools make (keys, signed messages, archives, what a python3 oracle wrote):
//   <build>/test-fixtures/<program>/<Suite>.<Test>/<name>/
// It is emptied when made and left in place afterwards, and a failed test
// lists it at its end, so a failure can be looked at and re-run on the same
// material. Made in a suite's set-up it belongs to the suite: named after
// the one test of the suite this process runs (as under ctest), else after
// the suite alone. The <Suite>.<Test> folder belongs to this process until it
// ends: while another process (a second test run of the same build tree)
// holds it, this one takes <Suite>.<Test>.run2 (.run3, ...) instead.
class FixtureDir {
 public:
  explicit FixtureDir(const std::string& name);
  FixtureDir(const FixtureDir&) = delete;
  FixtureDir& operator=(const FixtureDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Names a folder of fixtures in the report of a failure of the running test
// (or, outside a test, of the tests of the running suite). FixtureDir names
// its own; this is for folders shared across tests, such as the caches of
// keys made once per build tree.
void NameFixturesOnFailure(const std::string& path);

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

// Runs fn on a thread of its own with a stack of stackBytes and waits for it:
// code that recurses too deep for a worker thread's stack crashes the test.
void RunOnStack(size_t stackBytes, const std::function<void()>& fn);

// Source tree and build tree of this build.
std::string SourceDir();
std::string BinaryDir();

// Debian's python3 (with python3-cryptography), not a separate install on PATH.
std::string Python();

// The command that runs a fixture maker of the source tree with Python():
// PythonTool("crypto/tools/asn1_crl.py") runs tests/crypto/tools/asn1_crl.py.
std::string PythonTool(const std::string& script);

}  // namespace testsupport
