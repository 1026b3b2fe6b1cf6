// ZipExtractor over minizip's raw entries, the ZIP cipher and zlib's inflate.
#include "plugin/archive/zip_extractor.h"

#include <stdarg.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <optional>

#include "archive/zip_cipher.h"
#include "platform/zip/ioapi_mem.h"
#include "plugin/log/log_object.h"

using qir::plugin::detail::ZipCipher;

namespace {

constexpr unsigned kPiece = 4096;

}  // namespace

// State of the entry being read, from openEntry to closeEntry. crc and size cover the plain bytes
// produced so far and are compared with the expected pair at the end.
struct ZipExtractor::Entry {
  int method = 0;
  std::optional<ZipCipher> cipher;
  z_stream stream{};
  bool inflating = false;
  uLong expectedCrc = 0;
  uint64_t expectedSize = 0;
  uLong crc = 0;
  uint64_t size = 0;
  // Set when minizip has no more bytes for the entry, whereas done means that the plain data is
  // complete and further reads give 0.
  bool inputEnded = false;
  bool done = false;
  int failure = 0;  // the first error code met, 0 while none
  unsigned char in[kPiece];
  ~Entry() {
    if (inflating) inflateEnd(&stream);
  }
};

ZipExtractor::ZipExtractor(LogObject* logger, std::string path, std::string defaultPassword)
    : m_logger(logger), m_unz(nullptr), m_defaultPassword(std::move(defaultPassword)) {
  m_unz = unzOpen64(path.c_str());
}

ZipExtractor::ZipExtractor(LogObject* logger, const void* data, size_t length, std::string defaultPassword)
    : m_logger(logger), m_unz(nullptr), m_defaultPassword(std::move(defaultPassword)) {
  m_unz = unzOpenBuffer(data, length);
}

ZipExtractor::~ZipExtractor() {
  m_entry.reset();
  if (m_unz != nullptr) {
    unzCloseCurrentFile(static_cast<unzFile>(m_unz));
    unzClose(static_cast<unzFile>(m_unz));
  }
}

void ZipExtractor::logAt(LogObject::Level level, const char* format, ...) const {
  if (m_logger == nullptr) return;
  va_list args;
  va_start(args, format);
  m_logger->logv(level, format, args);
  va_end(args);
}

// A hit also makes the entry minizip's current one, which getEntryInfo relies on.
bool ZipExtractor::isLocatedEntry(const std::string& name) {
  if (m_unz == nullptr) return false;
  // 2: ASCII letters without regard to case (0 would mean case-sensitive here).
  return unzLocateFile(static_cast<unzFile>(m_unz), name.c_str(), 2) == UNZ_OK;
}

unz_global_info64 ZipExtractor::getGlobalInfo() {
  unz_global_info64 info;
  std::memset(&info, 0, sizeof info);
  if (m_unz == nullptr || unzGetGlobalInfo64(static_cast<unzFile>(m_unz), &info) != UNZ_OK)
    std::memset(&info, 0, sizeof info);
  return info;
}

unz_file_info64 ZipExtractor::getEntryInfo(const std::string& name) {
  unz_file_info64 info;
  std::memset(&info, 0, sizeof info);
  if (!isLocatedEntry(name)) return info;
  int rc = unzGetCurrentFileInfo64(static_cast<unzFile>(m_unz), &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) {
    logAt(LogObject::kWarning, "[%d] Cannot get entry info '%s'", rc, name.c_str());
    std::memset(&info, 0, sizeof info);
  }
  return info;
}

bool ZipExtractor::openEntry(const std::string& name, const std::string& password) {
  // Closed before the lookup, so the previous entry is gone even when the new one cannot be
  // opened.
  if (m_entry) closeEntry();
  if (m_unz == nullptr) {
    logAt(LogObject::kWarning, "[%d] Cannot locate entry '%s'", UNZ_PARAMERROR, name.c_str());
    return false;
  }
  unzFile unz = static_cast<unzFile>(m_unz);
  int rc = unzLocateFile(unz, name.c_str(), 2);
  if (rc != UNZ_OK) {
    logAt(LogObject::kWarning, "[%d] Cannot locate entry '%s'", rc, name.c_str());
    return false;
  }
  unz_file_info64 info;
  rc = unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) {
    logAt(LogObject::kWarning, "[%d] Cannot open entry '%s'", rc, name.c_str());
    return false;
  }
  const std::string& pw = password.empty() ? m_defaultPassword : password;
  bool encrypted = (info.flag & 1u) != 0;
  // Stored and deflated data only; an encrypted entry needs a password.
  if ((info.compression_method != 0 && info.compression_method != Z_DEFLATED) || (encrypted && pw.empty())) {
    logAt(LogObject::kWarning, "[%d] Cannot open entry '%s'", UNZ_BADZIPFILE, name.c_str());
    return false;
  }
  std::unique_ptr<Entry> e(new (std::nothrow) Entry);
  if (!e) {
    logAt(LogObject::kWarning, "[%d] Cannot open entry '%s'", UNZ_INTERNALERROR, name.c_str());
    return false;
  }
  // These values come from the central directory, which has them even where the local header
  // leaves CRC and size to a descriptor behind the data.
  e->method = static_cast<int>(info.compression_method);
  e->expectedCrc = info.crc;
  e->expectedSize = info.uncompressed_size;
  e->crc = crc32(0L, Z_NULL, 0);
  if (e->method == Z_DEFLATED) {
    if (inflateInit2(&e->stream, -MAX_WBITS) != Z_OK) {
      logAt(LogObject::kWarning, "[%d] Cannot open entry '%s'", UNZ_INTERNALERROR, name.c_str());
      return false;
    }
    e->inflating = true;
  }
  int method = 0, level = 0;
  // The last argument asks for raw bytes: minizip then neither inflates nor checks the CRC, so
  // decrypting, inflating and checking are done in fillInput and getEntryChunk.
  rc = unzOpenCurrentFile2(unz, &method, &level, 1);
  if (rc != UNZ_OK) {
    logAt(LogObject::kWarning, "[%d] Cannot open entry '%s'", rc, name.c_str());
    return false;
  }
  if (encrypted) {
    // The header's check bytes are not compared: the archives this reader is
    // made for carry them as for a CRC of 0.
    e->cipher.emplace(pw);
    unsigned char header[ZipCipher::kHeaderSize];
    size_t got = 0;
    while (got < sizeof header) {
      int n = unzReadCurrentFile(unz, header + got, static_cast<unsigned>(sizeof header - got));
      // Zero means that the entry ended inside its 12-byte header, say after 5 bytes, and is
      // reported as UNZ_BADZIPFILE; a negative n keeps its own code.
      if (n <= 0) {
        logAt(LogObject::kWarning, "[%d] Cannot open entry '%s'", n < 0 ? n : UNZ_BADZIPFILE, name.c_str());
        // m_entry is not set yet, so closeEntry would not reach minizip's open file.
        unzCloseCurrentFile(unz);
        return false;
      }
      got += static_cast<size_t>(n);
    }
    // The decrypted header is not used; the call moves the keys past its 12 bytes to where the
    // data starts.
    e->cipher->decrypt(header, sizeof header);
  }
  m_entry = std::move(e);
  return true;
}

// Refills the input buffer from minizip and decrypts it in place. It overwrites the previous
// input, so it may run only when inflate has used that up. Returns the byte count, 0 at the end,
// or a negative error.
int ZipExtractor::fillInput() {
  Entry& e = *m_entry;
  int n = unzReadCurrentFile(static_cast<unzFile>(m_unz), e.in, sizeof e.in);
  if (n < 0) return n;
  if (n == 0) e.inputEnded = true;
  if (e.cipher) e.cipher->decrypt(e.in, static_cast<size_t>(n));
  e.stream.next_in = e.in;
  e.stream.avail_in = static_cast<uInt>(n);
  return n;
}

// Gives the next plain bytes, at most size of them: a positive count, 0 at the end or for a size
// of 0, or an error code. An error met while reading is kept in failure and returned by later
// calls, because the cipher and inflate states cannot be picked up again after it.
int ZipExtractor::getEntryChunk(char* buffer, unsigned int size) {
  if (!m_entry) return UNZ_PARAMERROR;
  Entry& e = *m_entry;
  if (e.failure != 0) return e.failure;
  if (e.done || size == 0) return 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
  unsigned produced = 0;
  if (e.method == 0) {
    int n = unzReadCurrentFile(static_cast<unzFile>(m_unz), out, size);
    if (n < 0) return e.failure = n;
    if (e.cipher) e.cipher->decrypt(out, static_cast<size_t>(n));
    // A stored entry shows its end only by a read of 0 bytes: 5000 bytes read through a 4096-byte
    // buffer come as 4096, 904 and 0, and the last call makes the final check.
    if (n == 0) e.done = true;
    produced = static_cast<unsigned>(n);
  } else {
    e.stream.next_out = out;
    e.stream.avail_out = size;
    // Runs until at least one byte comes out, because a return of 0 would tell the caller that the
    // entry has ended. inflate may take input, such as a block header, without giving output.
    while (e.stream.avail_out == size) {
      if (e.stream.avail_in == 0 && !e.inputEnded) {
        int n = fillInput();
        if (n < 0) return e.failure = n;
      }
      int zrc = inflate(&e.stream, Z_NO_FLUSH);
      if (zrc == Z_STREAM_END) {
        e.done = true;
        break;
      }
      // No input left, none to come and no end of stream: the data is cut short, and without this
      // return the loop would spin. Any other Z_BUF_ERROR only asks for more input.
      if (zrc == Z_BUF_ERROR && e.stream.avail_in == 0 && e.inputEnded) return e.failure = kDataError;
      if (zrc != Z_OK && zrc != Z_BUF_ERROR) return e.failure = kDataError;
    }
    produced = size - e.stream.avail_out;
  }
  e.crc = crc32(e.crc, out, produced);
  e.size += produced;
  // Checked after each piece, so an entry that inflates past its declared size stops at the first
  // excess bytes; the limit in readEntry rests on this.
  if (e.size > e.expectedSize) return e.failure = kCrcError;
  if (e.done && (e.crc != e.expectedCrc || e.size != e.expectedSize)) return e.failure = kCrcError;
  return static_cast<int>(produced);
}

bool ZipExtractor::closeEntry() {
  if (!m_entry) {
    logAt(LogObject::kError, "[%d] Cannot close entry", UNZ_PARAMERROR);
    return false;
  }
  // Saved before reset frees it. Closing an entry before its end can still succeed, as the CRC is
  // compared only once the end is reached.
  int failure = m_entry->failure;
  m_entry.reset();
  int rc = unzCloseCurrentFile(static_cast<unzFile>(m_unz));
  if (failure == 0) failure = rc;
  if (failure != UNZ_OK) {
    logAt(LogObject::kError, "[%d] Cannot close entry", failure);
    return false;
  }
  return true;
}

// Needs an open entry and leaves closing it to the caller. The sink gets 1 to 4096 bytes at a time
// and stops the reading by returning false; it must log its own reason, as none is logged here.
bool ZipExtractor::readEntry(const std::string& name, uint64_t limit,
                             const std::function<bool(const char*, size_t)>& sink) {
  // The entry's own size bounds what it gives (a longer one fails its
  // check), so one that declares more than the bound is refused unread.
  if (m_entry->expectedSize > limit) {
    logAt(LogObject::kError, "Entry '%s' holds more than %llu bytes", name.c_str(),
          static_cast<unsigned long long>(limit));
    return false;
  }
  char buffer[kPiece];
  for (;;) {
    int n = getEntryChunk(buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      logAt(LogObject::kWarning, "[%d] Cannot read from entry", n);
      return false;
    }
    if (!sink(buffer, static_cast<size_t>(n))) return false;
  }
}

bool ZipExtractor::getEntryData(const std::string& name, std::string& out, const std::string& password,
                                uint64_t maxSize) {
  if (!openEntry(name, password)) return false;
  bool ok = readEntry(name, maxSize, [&](const char* data, size_t size) {
    try {
      // Appends, so what out held before stays, and after a failure it may also hold part of the
      // entry.
      out.append(data, size);
      return true;
    } catch (const std::bad_alloc&) {
      // Caught inside the sink so that the closeEntry below still runs.
      logAt(LogObject::kError, "Entry '%s': out of memory", name.c_str());
      return false;
    }
  });
  // A read that failed has logged its cause; the close then reports it too.
  if (!closeEntry()) return false;
  return ok;
}

bool ZipExtractor::getEntryFile(const std::string& name, Repository::DownloaderPackageStorage& target,
                                const std::string& password) {
  if (!openEntry(name, password)) return false;
  // The target bounds the file: by its record's size, or by the package bound.
  bool ok = readEntry(name, UINT64_MAX, [&](const char* data, size_t size) {
    if (target.storeData(data, size)) return true;
    logAt(LogObject::kError, "Cannot write to data file '%s'", target.path().c_str());
    return false;
  });
  if (ok && !target.finish()) {
    logAt(LogObject::kError, "Cannot write to data file '%s'", target.path().c_str());
    ok = false;
  }
  // The entry's own check (CRC and size) comes first, then the target's.
  if (!closeEntry()) return false;
  // hasValidData is asked only after finish succeeded and the entry passed its own check.
  return ok && target.hasValidData();
}
