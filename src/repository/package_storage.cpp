// Repository::DownloaderPackageStorage: a package file written under a
// temporary name beside its path, checked, and only then renamed onto it.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/os/memory.h"
#include "platform/os/settings.h"
#include "repository/download_storage.h"

namespace Repository {

// Streams a package into a temporary file while hashing it, and gives it the final name only after
// the digest check. Chunks enter through storeData, finish writes out the rest and closes the
// file, and hasValidData calls finish, checks and renames. The first failure is remembered,
// removes the temporary file and makes later chunks be refused. This constructor delegates with an
// empty check and then installs a SHA-1 comparison against the expected text.
DownloaderPackageStorage::DownloaderPackageStorage(Logger& logger, const std::string& path,
                                                   const std::string& expectedHash, uint64_t maxSize)
    : DownloaderPackageStorage(logger, path, DigestCheck(), maxSize) {
  try {
    std::string expected = expectedHash;
    // The check captures this, so it must not be used beyond the storage's lifetime.
    m_check = [this, expected](sha1_data_struct* digest) {
      return detail::CheckSha1Text(m_logger, expected, digest);
    };
  } catch (...) {  // std::bad_alloc
    // An empty check counts as passed in hasValidData, so failing to install this one has to fail
    // the storage.
    fail(Failure::Create);
  }
}

DownloaderPackageStorage::DownloaderPackageStorage(Logger& logger, const std::string& path, DigestCheck check,
                                                   uint64_t maxSize)
    : DownloaderStorage(logger),
      // A record without a size gives 0; such a package is bounded all the same.
      m_maxSize(maxSize != 0
                    ? maxSize
                    : static_cast<uint64_t>(std::max(0L, qir::settings::RepositoryMaxPackageSize()))),
      m_block(new (std::nothrow) char[kBlockSize]) {
  sha1_init(&m_sha1);
  try {
    m_check = std::move(check);
    m_path = path;
    // mkostemp replaces the six X characters with a unique suffix. Staying in the target's
    // directory keeps the final rename within one file system.
    std::string temp = path + ".XXXXXX";
    // The path names this storage's checked bytes or nothing: an earlier
    // file (or a link) there goes now. A directory stays and fails the
    // rename at the end.
    ::unlink(path.c_str());
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
      // Saved at once, because the logging call may change errno.
      int err = errno;
      m_logger.Error("PackageStorage: Cannot create file '%s': %s", temp.c_str(), strerror(err));
      m_failure = Failure::Create;
      return;
    }
    m_fd = fd;
    m_temp = temp;
  } catch (...) {  // std::bad_alloc
    fail(Failure::Create);
  }
}

DownloaderPackageStorage::~DownloaderPackageStorage() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
}

// Keeps the first reason and can be called repeatedly, since the descriptor and name are reset.
// Callers log before it because it clears m_temp.
void DownloaderPackageStorage::fail(Failure why) {
  if (m_failure == Failure::None) m_failure = why;
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temp.empty()) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
  }
}

bool DownloaderPackageStorage::flushBlock() {
  size_t used = m_used;
  m_used = 0;
  if (used == 0 || writefull(m_fd, m_block.get(), used) >= 0) return true;
  int err = errno;
  m_logger.Error("PackageStorage: Cannot write file '%s': %s", m_temp.c_str(), strerror(err));
  fail(Failure::Write);
  return false;
}

bool DownloaderPackageStorage::storeData(const char* data, size_t size) {
  if (m_failure != Failure::None || m_finished || m_fd < 0) return false;
  // Subtracting keeps the test from overflowing, as m_size never exceeds m_maxSize. With a limit
  // of 10 and 8 bytes stored, a chunk of 3 is refused because only 2 remain.
  if (size > m_maxSize - m_size) {
    m_logger.Warning("PackageStorage: More than %llu bytes for '%s'",
                     static_cast<unsigned long long>(m_maxSize), m_path.c_str());
    fail(Failure::TooLarge);
    return false;
  }
  // The digest takes its length as unsigned long, which holds any size_t here.
  sha1_compute(&m_sha1, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
  m_size += size;
  // The block is allocated without throwing; if that failed, each chunk is written directly.
  if (!m_block) {
    if (writefull(m_fd, data, size) >= 0) return true;
    int err = errno;
    m_logger.Error("PackageStorage: Cannot write file '%s': %s", m_temp.c_str(), strerror(err));
    fail(Failure::Write);
    return false;
  }
  while (size > 0) {
    size_t take = size < kBlockSize - m_used ? size : kBlockSize - m_used;
    memcpy(m_block.get() + m_used, data, take);
    m_used += take;
    data += take;
    size -= take;
    // Flushing as soon as the block is full leaves room for the next round, so take is never 0
    // inside the loop.
    if (m_used == kBlockSize && !flushBlock()) return false;
  }
  return true;
}

bool DownloaderPackageStorage::finish() {
  if (m_finished) return m_failure == Failure::None;
  m_finished = true;
  if (m_failure != Failure::None || m_fd < 0) return false;
  if (!flushBlock()) return false;
  int fd = m_fd;
  m_fd = -1;
  // The descriptor is given up before the call and an interrupted close is not retried, since its
  // number may already belong to another file.
  if (::close(fd) != 0 && errno != EINTR) {
    int err = errno;
    m_logger.Error("PackageStorage: Cannot write file '%s': %s", m_temp.c_str(), strerror(err));
    fail(Failure::Close);
    return false;
  }
  return true;
}

bool DownloaderPackageStorage::hasValidData() {
  // The digest can be closed and the file renamed only once; later calls just repeat the verdict.
  if (!m_checked) {
    m_checked = true;
    if (finish()) {
      sha1_flush(&m_sha1);
      if (m_check && !m_check(&m_sha1)) {
        fail(Failure::Digest);
      } else if (::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        int err = errno;
        m_logger.Error("PackageStorage: Cannot rename '%s' to '%s': %s", m_temp.c_str(), m_path.c_str(),
                       strerror(err));
        fail(Failure::Rename);
      } else {
        // The temporary name no longer exists after the rename, so the destructor has nothing to
        // remove.
        m_temp.clear();
      }
    }
  }
  bool valid = m_failure == Failure::None;
  m_logger.Debug("PackageStorage: hasValidData? %s", valid ? "true" : "false");
  return valid;
}

}  // namespace Repository
