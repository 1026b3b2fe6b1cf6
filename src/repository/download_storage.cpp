// The memory, hash and file storages of a repository download.
#include "repository/download_storage.h"
#include "platform/text/tutils.h"

#include <cstring>
#include <new>

namespace Repository {

// ---------------------------------------------------------------- memory

bool DownloaderMemoryStorage::storeData(const char* data, size_t size) {
  try {
    m_data.append(data, size);
  } catch (...) {  // std::bad_alloc, std::length_error
    // The exception ends here, and the caller learns of the failure from the result; Downloader
    // then stops the transfer.
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- hash

DownloaderHashStorage::DownloaderHashStorage(DownloaderStorage& inner, const std::string& expected)
    : DownloaderDataStorage(inner.logger()), m_inner(inner), m_expected(expected) {
  sha1_init(&m_sha1);
}

// The digest takes each piece before the inner storage does, so pieces must arrive in file order.
// None may follow hasValidData, which finishes the digest.
bool DownloaderHashStorage::storeData(const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  // The digest takes its length as unsigned long, which holds any size_t here.
  sha1_compute(&m_sha1, p, static_cast<unsigned long>(size));
  return m_inner.storeData(data, size);
}

bool DownloaderHashStorage::hasValidData() {
  // A second flush would hash the padding again.
  if (!m_flushed) {
    sha1_flush(&m_sha1);
    m_flushed = true;
  }
  bool valid;
  // With no expected hash the inner storage alone decides. On a mismatch its hasValidData is not
  // called, so a file storage beneath is then closed by its destructor.
  if (!m_expected.empty() && !checkHash(m_expected)) {
    valid = false;
  } else {
    valid = m_inner.hasValidData();
  }
  m_logger.Debug("HashStorage: hasValidData? %s", valid ? "true" : "false");
  return valid;
}

const std::string& DownloaderHashStorage::getData() const {
  static const std::string empty;
  // An inner storage need not keep its data in memory: DownloaderFileStorage does not derive from
  // DownloaderDataStorage. The static empty string gives the returned reference something that
  // outlives the call.
  const DownloaderDataStorage* data = dynamic_cast<const DownloaderDataStorage*>(&m_inner);
  return data != nullptr ? data->getData() : empty;
}

int DownloaderHashStorage::hexval(char c) { return qir_hex_digit_value(static_cast<unsigned char>(c)); }

// The mask lets DigestHex pass a whole byte for the second digit: for 0xA7, the shifted value 0x0A
// gives 'a' and 0xA7 itself gives '7'.
char DownloaderHashStorage::valhex(unsigned char value) { return "0123456789abcdef"[value & 0x0F]; }

namespace {

std::string DigestHex(const unsigned char* digest) {
  char text[40];
  for (int i = 0; i < 20; ++i) {
    text[2 * i] = DownloaderHashStorage::valhex(digest[i] >> 4);
    text[2 * i + 1] = DownloaderHashStorage::valhex(digest[i]);
  }
  // text has no terminating NUL, so the length must be given.
  return std::string(text, 40);
}

}  // namespace

// Does not finish the digest itself; hasValidData does that and has to run first for the hash of
// the complete data.
std::string DownloaderHashStorage::getHash() { return DigestHex(sha1_get_signature(&m_sha1)); }

bool DownloaderHashStorage::checkHash(const std::string& expected) {
  return detail::CheckSha1Text(m_logger, expected, &m_sha1);
}

Sha1TextMatch CompareSha1Text(const std::string& expected, const unsigned char* digest) {
  if (expected.empty()) return Sha1TextMatch::Empty;
  // The loop reads indexes 0 to 39, so the length must be settled first.
  if (expected.size() != 40) return Sha1TextMatch::WrongLength;
  unsigned char wanted[20];
  for (int i = 0; i < 20; ++i) {
    int hi = DownloaderHashStorage::hexval(expected[2 * i]);
    int lo = DownloaderHashStorage::hexval(expected[2 * i + 1]);
    if (hi < 0 || lo < 0) return Sha1TextMatch::NotHexadecimal;
    // The digits 'a' and '7' give 10 << 4 | 7, which is 167 or 0xA7.
    wanted[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return std::memcmp(wanted, digest, 20) == 0 ? Sha1TextMatch::Same : Sha1TextMatch::Different;
}

namespace detail {

bool CheckSha1Text(Logger& logger, const std::string& expected, sha1_data_struct* digest) {
  logger.Debug("HashStorage: Hash-check");
  const unsigned char* actual = sha1_get_signature(digest);
  const Sha1TextMatch match = CompareSha1Text(expected, actual);
  switch (match) {
    // An empty text passes with a warning. hasValidData does not get here with one, because it
    // skips the check when m_expected is empty.
    case Sha1TextMatch::Empty: logger.Warning("HashStorage: Hash is empty"); return true;
    case Sha1TextMatch::WrongLength: logger.Warning("HashStorage: Hash insufficient length"); return false;
    case Sha1TextMatch::NotHexadecimal: logger.Warning("HashStorage: Hash invalid value"); return false;
    case Sha1TextMatch::Same:
    case Sha1TextMatch::Different: break;
  }
  const bool same = match == Sha1TextMatch::Same;
  logger.Debug("HashStorage: calculated='%s' expected='%s' result=%d", DigestHex(actual).c_str(),
               expected.c_str(), same ? 1 : 0);
  return same;
}

}  // namespace detail

// ---------------------------------------------------------------- file

DownloaderFileStorage::DownloaderFileStorage(Logger& logger, const std::string& path)
    : DownloaderStorage(logger), m_block(new (std::nothrow) char[kBlockSize]) {
  // A failed open is not reported here; it leaves the stream in a failed state, which storeData
  // and hasValidData turn into false.
  m_file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
}

DownloaderFileStorage::~DownloaderFileStorage() {
  if (!m_closed) {
    // Writes what is still buffered when hasValidData was not called. The result is lost here, so
    // a caller who needs to know must ask hasValidData first.
    writeBlock();
    m_file.close();
  }
}

bool DownloaderFileStorage::writeBlock() {
  if (m_used != 0) m_file.write(m_block.get(), static_cast<std::streamsize>(m_used));
  // The block counts as empty even after a failed write; the bytes are not tried again, and the
  // stream's error state makes later calls fail.
  m_used = 0;
  return !m_file.bad() && !m_file.fail();
}

bool DownloaderFileStorage::storeData(const char* data, size_t size) {
  if (m_closed || !m_file.good()) return false;
  // m_used stays below kBlockSize between calls, so the subtraction cannot wrap, as m_used + size
  // could. Without a block, because its allocation failed, each piece goes straight to the file.
  if (m_block && size <= kBlockSize - m_used) {
    std::memcpy(m_block.get() + m_used, data, size);
    m_used += size;
    return m_used < kBlockSize || writeBlock();
  }
  // Buffered bytes must reach the file before this piece, or the order would change. The piece
  // then bypasses the block.
  if (!writeBlock()) return false;
  m_file.write(data, static_cast<std::streamsize>(size));
  return !m_file.bad() && !m_file.fail();
}

bool DownloaderFileStorage::hasValidData() {
  // The answer covers what is on disk: the last bytes are written and the
  // file flushed and closed first, so a write that fails only then (a full
  // disk) is not reported as a complete file.
  if (!m_closed) {
    bool written = m_file.good() && writeBlock();
    m_file.flush();
    written = written && m_file.good();
    m_file.close();
    // Closing can fail too and sets the stream's fail bit, so the answer is taken after it. Later
    // calls return this stored answer, and storeData refuses more data.
    m_valid = written && !m_file.fail();
    m_closed = true;
  }
  m_logger.Debug("FileStorage: hasValidData? %s", m_valid ? "true" : "false");
  return m_valid;
}

}  // namespace Repository
