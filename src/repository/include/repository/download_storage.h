// The sinks a repository download writes into chunk by chunk, each of which
// also judges whether what arrived is usable: a memory buffer, a file, a
// SHA-1 check over another storage, a buffer that must hold a message
// signed with the repository key and is then cut down to its payload, and a
// package file that appears under its name only once it is complete and
// checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "crypto/digest/sha1.h"
#include "repository/repository_logger.h"

namespace Repository {

class DownloaderStorage {
 public:
  explicit DownloaderStorage(Logger& logger) : m_logger(logger) {}
  virtual ~DownloaderStorage() = default;
  DownloaderStorage(const DownloaderStorage&) = delete;
  DownloaderStorage& operator=(const DownloaderStorage&) = delete;

  // False refuses the chunk (the download then stops).
  virtual bool storeData(const char* data, size_t size) = 0;
  // Whether everything stored is usable; asked once, after the last chunk.
  virtual bool hasValidData() = 0;

  Logger& logger() const { return m_logger; }

 protected:
  Logger& m_logger;
};

class DownloaderDataStorage : public DownloaderStorage {
 public:
  explicit DownloaderDataStorage(Logger& logger) : DownloaderStorage(logger) {}
  virtual const std::string& getData() const = 0;
};

class DownloaderMemoryStorage : public DownloaderDataStorage {
 public:
  explicit DownloaderMemoryStorage(Logger& logger) : DownloaderDataStorage(logger) {}
  ~DownloaderMemoryStorage() override = default;

  // Appends; false only when memory runs out.
  bool storeData(const char* data, size_t size) override;
  bool hasValidData() override { return true; }
  const std::string& getData() const override { return m_data; }

 protected:
  std::string m_data;
};

// The content must be a one-pass signed message whose signing key travels in
// the message, certified by the repository root key and carrying the
// required user ID (settings repository.root_key_* and
// repository.signer_user_id). After a successful check only the signed
// payload is kept. A file larger than the setting repository.max_signed_size
// is refused while it arrives.
class DownloaderSignedStorage : public DownloaderMemoryStorage {
 public:
  explicit DownloaderSignedStorage(Logger& logger);
  ~DownloaderSignedStorage() override = default;

  bool storeData(const char* data, size_t size) override;
  // Verifies once; a failed verification leaves the storage unchecked, so a
  // later call verifies again.
  bool hasValidData() override;
  // Cuts the buffer to [offset, offset + length) and marks it checked.
  void stripSignature();

 private:
  bool verifySignature();

  size_t m_limit;
  size_t m_offset = 0;
  size_t m_length = 0;
  bool m_checked = false;
  bool m_valid = false;
};

// Hashes every chunk on its way into the inner storage (borrowed) and
// compares the SHA-1 with the expected 40 hexadecimal digits, in either case;
// an empty expected text skips the comparison.
class DownloaderHashStorage : public DownloaderDataStorage {
 public:
  DownloaderHashStorage(DownloaderStorage& inner, const std::string& expected);
  ~DownloaderHashStorage() override = default;

  bool storeData(const char* data, size_t size) override;
  // Finalises the digest (once) and compares.
  bool hasValidData() override;
  // The inner storage's data when it keeps any, else the empty text.
  const std::string& getData() const override;

  bool checkHash(const std::string& expected);
  // The digest as 40 lower-case hexadecimal digits (after hasValidData).
  std::string getHash();
  // 0 to 15 for a hexadecimal digit of either case, else -1.
  static int hexval(char c);
  // The lower-case hexadecimal digit of the low four bits.
  static char valhex(unsigned char value);

 private:
  DownloaderStorage& m_inner;
  sha1_data_struct m_sha1;
  std::string m_expected;
  bool m_flushed = false;
};

// Writes the download into a file, created or truncated at construction.
// Chunks are gathered into blocks of kBlockSize before they are written.
// hasValidData writes the rest, flushes and closes the file and is true only
// when every write, the flush and the close succeeded; the file is complete
// from then on.
class DownloaderFileStorage : public DownloaderStorage {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;

  DownloaderFileStorage(Logger& logger, const std::string& path);
  ~DownloaderFileStorage() override;

  bool storeData(const char* data, size_t size) override;
  bool hasValidData() override;

 private:
  // Writes the gathered bytes; false when the stream fails.
  bool writeBlock();

  std::ofstream m_file;
  std::unique_ptr<char[]> m_block;  // null when it could not be had: chunks go straight through
  size_t m_used = 0;
  bool m_closed = false;
  bool m_valid = false;
};

// A package file that appears under its final name only once it is complete
// and checked. The bytes go to a fresh file beside the path ("<path>.XXXXXX",
// mode 0600), hashed with SHA-1 on their way; an entry already at the path
// is removed when the storage is made. hasValidData writes the rest,
// flushes and closes the file, checks the digest and then renames the file
// onto the path. Every failure, and a storage destroyed before a successful
// hasValidData, removes the temporary file, so nothing unchecked is ever
// found under the path. A chunk that would take the total over maxSize
// (the record's size; 0, a record without one: the setting
// repository.max_package_size) is refused and ends the file.
class DownloaderPackageStorage : public DownloaderStorage {
 public:
  static constexpr size_t kBlockSize = 256 * 1024;

  // Why the file did not appear under its name.
  enum class Failure { None, Create, Write, TooLarge, Close, Digest, Rename };
  // Judges the finished digest; true accepts the file.
  typedef std::function<bool(sha1_data_struct* digest)> DigestCheck;

  // The digest must be the one the 40 hexadecimal digits of expectedHash
  // give (either case); an empty text accepts any, with a warning. Checked
  // and logged as DownloaderHashStorage does.
  DownloaderPackageStorage(Logger& logger, const std::string& path, const std::string& expectedHash,
                           uint64_t maxSize);
  // The digest is judged by check.
  DownloaderPackageStorage(Logger& logger, const std::string& path, DigestCheck check, uint64_t maxSize);
  ~DownloaderPackageStorage() override;

  bool storeData(const char* data, size_t size) override;
  // Once: finish, check the digest, rename. Later calls repeat the answer.
  bool hasValidData() override;
  // Writes the rest, flushes and closes the temporary file (once); false
  // when the file could not be made or a write or the close failed (the
  // file is then removed).
  bool finish();

  Failure failure() const { return m_failure; }
  const std::string& path() const { return m_path; }
  // The temporary file ("" when none could be made).
  const std::string& tempPath() const { return m_temp; }

 private:
  void fail(Failure why);
  bool flushBlock();

  std::string m_path;
  std::string m_temp;
  DigestCheck m_check;
  uint64_t m_maxSize;
  uint64_t m_size = 0;
  int m_fd = -1;
  sha1_data_struct m_sha1;
  std::unique_ptr<char[]> m_block;  // null when it could not be had: chunks go straight through
  size_t m_used = 0;
  Failure m_failure = Failure::None;
  bool m_finished = false;
  bool m_checked = false;
};

// How a finished SHA-1 digest (20 bytes) compares with the text of its
// expected value: the one rule of the package downloads and of the packages
// taken from the offline data archive. The text is 40 hexadecimal digits,
// either case, high digit first; an empty text asks for no check (Empty:
// the package is accepted). The two callers agree on this rule and differ
// in their log lines only: the hash and package storages write
// "HashStorage: Hash is empty" and its kin through the repository logger,
// with both digests at debug level (detail::CheckSha1Text); the offline
// archive's check writes the bare "Hash is empty" and its kin through the
// manifest logger, without the digests (OfflineData::checkHash).
enum class Sha1TextMatch { Same, Different, Empty, WrongLength, NotHexadecimal };
Sha1TextMatch CompareSha1Text(const std::string& expected, const unsigned char* digest);

namespace detail {

// Whether the digest is the one the 40 hexadecimal digits of expected give
// (either case); an empty text is accepted with the warning
// "HashStorage: Hash is empty". Logged as the hash storage's check is.
bool CheckSha1Text(Logger& logger, const std::string& expected, sha1_data_struct* digest);

}  // namespace detail

}  // namespace Repository
