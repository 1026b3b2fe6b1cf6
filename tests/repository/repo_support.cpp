// Shared helpers of the repository download tests (see repo_support.h).
#include "repo_support.h"

#include <cstdlib>
#include <sstream>

#include "net/transport/http_client_error.h"
#include "testsupport/testsupport.h"

namespace repotest {

namespace {

// The order is fixed: the constructor writes the id, creation time, modulus and exponent from
// root.txt to indexes 0 to 3.
const char* const kVariables[] = {"MIVRA_REPOSITORY_ROOT_KEY_ID", "MIVRA_REPOSITORY_ROOT_KEY_CREATED",
                                  "MIVRA_REPOSITORY_ROOT_KEY_MODULUS", "MIVRA_REPOSITORY_ROOT_KEY_EXPONENT"};

std::string Tool() { return testsupport::PythonTool("repository/tools/repo_fixtures.py"); }

}  // namespace

TestRootKey::TestRootKey() {
  for (const char* v : kVariables) {
    const char* old = getenv(v);
    // "\x01" stands for a variable that was unset, so the destructor can tell it from one set to
    // an empty string and unset it again.
    m_saved.emplace_back(v, old ? old : "\x01");
  }
  m_dir = testsupport::BinaryDir() + "/test-fixtures/repository-keys";
  testsupport::NameFixturesOnFailure(m_dir);
  // On a failed run or a root.txt with fewer than four fields the constructor returns before the
  // first setenv, and ok() stays false.
  if (testsupport::Run(Tool() + " keys " + testsupport::ShellQuote(m_dir) + " >&2") != 0) return;
  std::istringstream in(testsupport::ReadFileOrEmpty(m_dir + "/root.txt"));
  std::string id, created, modulus, exponent;
  if (!(in >> id >> created >> modulus >> exponent)) return;
  setenv(kVariables[0], id.c_str(), 1);
  setenv(kVariables[1], created.c_str(), 1);
  setenv(kVariables[2], modulus.c_str(), 1);
  setenv(kVariables[3], exponent.c_str(), 1);
  m_ok = true;
}

TestRootKey::~TestRootKey() {
  for (const auto& s : m_saved) {
    if (s.second == "\x01")
      unsetenv(s.first.c_str());
    else
      setenv(s.first.c_str(), s.second.c_str(), 1);
  }
}

// The tool reads the content from the .plain file and writes the message to out, which is read
// back. A failed write or a non-zero exit gives "".
std::string TestRootKey::Sign(const std::string& dir, const std::string& name,
                              const std::string& content) const {
  std::string plain = dir + "/" + name + ".plain", out = dir + "/" + name;
  if (!testsupport::WriteFile(plain, content)) return "";
  if (testsupport::Run(Tool() + " sign " + testsupport::ShellQuote(m_dir) + " " +
                       testsupport::ShellQuote(plain) + " " + testsupport::ShellQuote(out) + " >&2") != 0)
    return "";
  return testsupport::ReadFileOrEmpty(out);
}

FakeHttp::FakeHttp() { m_before = Repository::detail::SetDownloaderHttp(this); }

FakeHttp::~FakeHttp() { Repository::detail::SetDownloaderHttp(m_before); }

int FakeHttp::Open(const Repository::Config& config, const std::string& fullPath,
                   const std::string& headerLines, void*, void** handle, unsigned* status) {
  // Recorded before the lookup, so requests that end in 404 or an openError are counted as well.
  requests.push_back({fullPath, headerLines, config.ssl});
  *handle = nullptr;
  auto it = files.find(fullPath);
  if (it == files.end()) {
    *status = 404;
    return HTTP_CLIENT_ERROR_STATUS;
  }
  if (it->second.openError != HTTP_CLIENT_SUCCESS) return it->second.openError;
  *status = 200;
  *handle = new Handle{&it->second, 0};
  // The new handle points into the files map, so its entry must stay there until Close.
  ++openHandles;
  return HTTP_CLIENT_SUCCESS;
}

int FakeHttp::OutputSize(void* handle, uint64_t* size) {
  const File* f = static_cast<Handle*>(handle)->file;
  *size = f->announceLength ? f->body.size() : ~uint64_t(0);
  return HTTP_CLIENT_SUCCESS;
}

int FakeHttp::Read(void* handle, char* buffer, size_t size, size_t* got) {
  Handle* h = static_cast<Handle*>(handle);
  readSizes.push_back(size);
  *got = 0;
  // Read adds at most the remaining length to position, so this subtraction cannot wrap below
  // zero.
  size_t left = h->file->body.size() - h->position;
  if (left == 0) {
    if (h->file->announceLength) ++readsPastEnd;
    return HTTP_CLIENT_ERROR_END_OF_DATA;
  }
  size_t n = size < left ? size : left;
  // The smallest of the buffer, the rest of the body and shortReads wins: with 10000 bytes left, a
  // 4096-byte buffer and shortReads of 1000, the read returns 1000.
  if (h->file->shortReads != 0 && n > h->file->shortReads) n = h->file->shortReads;
  h->file->body.copy(buffer, n, h->position);
  h->position += n;
  *got = n;
  return HTTP_CLIENT_SUCCESS;
}

void FakeHttp::Close(void* handle) {
  delete static_cast<Handle*>(handle);
  --openHandles;
}

}  // namespace repotest
