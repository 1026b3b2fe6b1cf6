// Shared helpers of the repository download tests: files signed at test time
// by GnuPG with a test root (the settings point at that root while a
// TestRootKey lives), and an HTTP stand-in that serves files from memory and
// records what the downloader asked of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "repository/downloader.h"

namespace repotest {

// Makes the test keys once per build tree and points the root-key and
// signer settings at them; the environment is restored when it goes.
class TestRootKey {
 public:
  TestRootKey();
  ~TestRootKey();
  TestRootKey(const TestRootKey&) = delete;
  TestRootKey& operator=(const TestRootKey&) = delete;
  bool ok() const { return m_ok; }
  const std::string& keyDir() const { return m_dir; }
  // Signs content: writes <dir>/<name>.plain, the wrapped message <dir>/<name>
  // and GnuPG's own <dir>/<name>.gpg; returns the wrapped message ("" on
  // failure).
  std::string Sign(const std::string& dir, const std::string& name, const std::string& content) const;

 private:
  bool m_ok = false;
  std::string m_dir;
  std::vector<std::pair<std::string, std::string>> m_saved;  // variable, value ("\x01" when unset)
};

// Serves bodies from a map keyed by full path. Every request and every read
// size is recorded; installed for the downloaders made while it lives.
class FakeHttp : public Repository::detail::DownloaderHttp {
 public:
  struct File {
    std::string body;
    bool announceLength = true;  // else the size is all ones and the end is HTTP_CLIENT_ERROR_END_OF_DATA
    int openError = 0;           // non-zero: Open fails with it
    size_t shortReads = 0;       // when non-zero, no read returns more than this
  };
  struct Request {
    std::string path;
    std::string headerLines;
    bool ssl;
  };

  FakeHttp();
  ~FakeHttp() override;

  std::map<std::string, File> files;
  std::vector<Request> requests;
  std::vector<size_t> readSizes;
  int openHandles = 0;
  // A read after the announced end of a body (which a real peer would make
  // the reader wait for) is counted here and answered HTTP_CLIENT_ERROR_END_OF_DATA.
  int readsPastEnd = 0;

  int Open(const Repository::Config& config, const std::string& fullPath, const std::string& headerLines,
           void* verifyContext, void** handle, unsigned* status) override;
  int OutputSize(void* handle, uint64_t* size) override;
  int Read(void* handle, char* buffer, size_t size, size_t* got) override;
  void Close(void* handle) override;

 private:
  struct Handle {
    const File* file;
    size_t position;
  };
  Repository::detail::DownloaderHttp* m_before;
};

}  // namespace repotest
