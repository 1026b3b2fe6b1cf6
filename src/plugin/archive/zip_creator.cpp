// ZipCreator over minizip's raw entries, zlib's deflate and the ZIP cipher.
#include "plugin/archive/zip_creator.h"

#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "archive/zip_cipher.h"
#include "plugin/log/log_object.h"

using qir::plugin::detail::MakeCipherHeader;
using qir::plugin::detail::ZipCipher;

namespace {

constexpr size_t kPiece = 4096;
// Sizes stay in the 32-bit fields: the archive has no ZIP64 extra fields.
constexpr uint64_t kMaxEntrySize = 0xFFFFFFFFull;

// minizip's file functions over a stream of a descriptor the caller opened:
// the open function makes the stream from a duplicate of the descriptor that
// opaque points at, so that closing the archive leaves the caller's own.
voidpf ZCALLBACK OpenDescriptor(voidpf opaque, const void*, int) {
  // The duplicate shares its file offset with the caller's descriptor, so writing starts where
  // that one stands; fdopen does not truncate for "wb".
  int fd = ::fcntl(*static_cast<const int*>(opaque), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "wb");
  // fdopen takes over the duplicate only on success; after a failure it must be closed here or it
  // leaks.
  if (f == nullptr) ::close(fd);
  return f;
}
uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<uLong>(std::fread(buf, 1, size, static_cast<FILE*>(stream)));
}
uLong ZCALLBACK WriteStream(voidpf, voidpf stream, const void* buf, uLong size) {
  return static_cast<uLong>(std::fwrite(buf, 1, size, static_cast<FILE*>(stream)));
}
ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream) {
  off_t at = ::ftello(static_cast<FILE*>(stream));
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}
long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
               : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
               : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                  : -1;
  if (whence < 0) return -1;
  return ::fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}
int ZCALLBACK CloseStream(voidpf, voidpf stream) { return std::fclose(static_cast<FILE*>(stream)); }
int ZCALLBACK StreamError(voidpf, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

}  // namespace

// State of the one entry being written, from openEntry to closeEntry: plain bytes are counted in
// size and crc, deflated into out, then encrypted there if cipher is set.
struct ZipCreator::Entry {
  z_stream stream{};
  bool deflating = false;
  std::optional<ZipCipher> cipher;
  uLong crc = 0;
  uint64_t size = 0;
  unsigned char out[kPiece];
  ~Entry() {
    if (deflating) deflateEnd(&stream);
  }
};

ZipCreator::ZipCreator(LogObject* logger, std::string path, std::string defaultPassword)
    : m_logger(logger), m_zip(nullptr), m_defaultPassword(std::move(defaultPassword)) {
  m_zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (m_zip == nullptr) logError("Cannot create archive '%s'", path.c_str());
}

ZipCreator::ZipCreator(LogObject* logger, int fd, const std::string& name, std::string defaultPassword)
    : m_logger(logger), m_zip(nullptr), m_defaultPassword(std::move(defaultPassword)) {
  // Only OpenDescriptor reads opaque, while zipOpen2_64 runs, so the parameter fd need not outlive
  // the constructor.
  zlib_filefunc64_def functions = {OpenDescriptor, ReadStream,  WriteStream, TellStream,
                                   SeekStream,     CloseStream, StreamError, &fd};
  // The name only has to be there; the open function ignores it.
  m_zip = zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (m_zip == nullptr) logError("Cannot create archive '%s'", name.c_str());
}

ZipCreator::~ZipCreator() { close(); }

bool ZipCreator::close() {
  if (m_zip == nullptr) return true;
  // The entry is finished before zipClose because minizip knows neither the CRC nor the plain size
  // of a raw entry; closeEntry hands them over.
  if (m_entry) closeEntry();
  int rc = zipClose(static_cast<zipFile>(m_zip), nullptr);
  // zipClose frees the handle even when it fails, so the pointer is cleared before the check, and
  // a later close, as from the destructor, returns true at once.
  m_zip = nullptr;
  if (rc != ZIP_OK) {
    logError("[%d] Cannot close archive", rc);
    return false;
  }
  return true;
}

void ZipCreator::logError(const char* format, ...) const {
  if (m_logger == nullptr) return;
  va_list args;
  va_start(args, format);
  m_logger->logv(LogObject::kError, format, args);
  va_end(args);
}

bool ZipCreator::openEntry(const std::string& name, const std::string& password) {
  if (m_zip == nullptr) {
    logError("[%d] Cannot open entry '%s'", ZIP_PARAMERROR, name.c_str());
    return false;
  }
  if (m_entry) closeEntry();
  // An empty password means the default; if that is empty too, the entry is written unencrypted.
  const std::string& pw = password.empty() ? m_defaultPassword : password;
  std::unique_ptr<Entry> e(new (std::nothrow) Entry);
  if (!e) {
    logError("[%d] Cannot open entry '%s'", ZIP_INTERNALERROR, name.c_str());
    return false;
  }
  // Negative window bits give raw deflate data without the zlib header and trailer, the form ZIP
  // entries hold.
  if (deflateInit2(&e->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    logError("[%d] Cannot open entry '%s'", ZIP_INTERNALERROR, name.c_str());
    return false;
  }
  e->deflating = true;
  e->crc = crc32(0L, Z_NULL, 0);

  // DOS date and time 0: minizip derives the date from tm_date when dosDate
  // is 0, and a month of -1 makes that 0 as well.
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  info.tmz_date.tm_mon = static_cast<uInt>(-1);
  // Raw: minizip stores what it is given. Bit 0 of the flags marks the entry
  // as encrypted; the header and the data are encrypted here.
  uLong flags = pw.empty() ? 0 : 1;
  int rc = zipOpenNewFileInZip4(static_cast<zipFile>(m_zip), name.c_str(), &info, nullptr, 0, nullptr, 0,
                                nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags);
  if (rc != ZIP_OK) {
    logError("[%d] Cannot open entry '%s'", rc, name.c_str());
    return false;
  }
  // m_entry takes the entry only once minizip has it open as well; on the earlier returns e's
  // destructor ends the deflate stream.
  m_entry = std::move(e);
  if (!pw.empty()) {
    m_entry->cipher.emplace(pw);
    unsigned char header[ZipCipher::kHeaderSize];
    MakeCipherHeader(header);
    // The header shares one cipher object with the data and must go first, since its 12 plain
    // bytes move the keys that the data is then encrypted with.
    m_entry->cipher->encrypt(header, sizeof header);
    rc = zipWriteInFileInZip(static_cast<zipFile>(m_zip), header, sizeof header);
    if (rc != ZIP_OK) {
      logError("[%d] Cannot open entry '%s'", rc, name.c_str());
      // Both halves are dropped, the entry here and minizip's open file, so that the next
      // openEntry does not find one without the other.
      m_entry.reset();
      zipCloseFileInZipRaw(static_cast<zipFile>(m_zip), 0, 0);
      return false;
    }
  }
  return true;
}

// Encrypts data in place, so the caller's buffer no longer holds the deflated bytes afterwards.
// Pieces must arrive in stream order because the cipher's keys run on from one to the next.
int ZipCreator::writeOut(unsigned char* data, size_t n) {
  if (n == 0) return ZIP_OK;
  if (m_entry->cipher) m_entry->cipher->encrypt(data, n);
  return zipWriteInFileInZip(static_cast<zipFile>(m_zip), data, static_cast<unsigned>(n));
}

int ZipCreator::deflateInput(const unsigned char* data, size_t n, int flush) {
  Entry& e = *m_entry;
  e.stream.next_in = const_cast<Bytef*>(data);
  e.stream.avail_in = static_cast<uInt>(n);
  for (;;) {
    e.stream.next_out = e.out;
    e.stream.avail_out = sizeof e.out;
    int zrc = deflate(&e.stream, flush);
    if (zrc == Z_STREAM_ERROR) return ZIP_INTERNALERROR;
    int rc = writeOut(e.out, sizeof e.out - e.stream.avail_out);
    if (rc != ZIP_OK) return rc;
    // A finishing call runs until deflate reports the end. Otherwise the loop stops when the input
    // is used up and the buffer has room left. A buffer filled to exactly 4096 bytes may mean that
    // more output waits, so another round follows; if it yields nothing, Z_BUF_ERROR with 0 bytes
    // ends the loop without an error.
    if (flush == Z_FINISH) {
      if (zrc == Z_STREAM_END) return ZIP_OK;
    } else if (e.stream.avail_in == 0 && e.stream.avail_out != 0) {
      return ZIP_OK;
    }
  }
}

bool ZipCreator::appendEntryChunk(const char* data, unsigned int length) {
  if (!m_entry) {
    logError("[%d] Cannot write to entry", ZIP_PARAMERROR);
    return false;
  }
  if (length == 0) return true;
  // The sum is 64-bit and cannot wrap: at size 0xFFFFFFF0 a length of 15 is accepted and 16 is
  // refused. A refused chunk leaves CRC and size as they were.
  if (m_entry->size + length > kMaxEntrySize) {
    logError("[%d] Cannot write to entry", ZIP_PARAMERROR);
    return false;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  m_entry->crc = crc32(m_entry->crc, p, length);
  m_entry->size += length;
  int rc = deflateInput(p, length, Z_NO_FLUSH);
  if (rc != ZIP_OK) {
    logError("[%d] Cannot write to entry", rc);
    return false;
  }
  return true;
}

bool ZipCreator::appendEntryChunk(const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  // uInt pieces for zlib; the entry limit is checked per piece.
  constexpr size_t kMaxPiece = 1u << 30;
  while (left > 0) {
    // For 2.5 GiB the pieces are 1 GiB, 1 GiB and 0.5 GiB; if a later one fails, the earlier ones
    // are already in the entry.
    unsigned n = static_cast<unsigned>(left < kMaxPiece ? left : kMaxPiece);
    if (!appendEntryChunk(p, n)) return false;
    p += n;
    left -= n;
  }
  return true;
}

bool ZipCreator::closeEntry() {
  if (!m_entry) {
    logError("[%d] Cannot close entry", ZIP_PARAMERROR);
    return false;
  }
  // With no more input, Z_FINISH drives out what deflate still holds; even an entry without data
  // gets its end-of-stream block here.
  int rc = deflateInput(nullptr, 0, Z_FINISH);
  uLong crc = m_entry->crc;
  uLong size = static_cast<uLong>(m_entry->size);
  m_entry.reset();
  int crc_rc = zipCloseFileInZipRaw(static_cast<zipFile>(m_zip), size, crc);
  // The first error is the one reported, but minizip's entry is closed in either case.
  if (rc == ZIP_OK) rc = crc_rc;
  if (rc != ZIP_OK) {
    logError("[%d] Cannot close entry", rc);
    return false;
  }
  return true;
}

bool ZipCreator::appendEntryData(const std::string& name, const std::string& data,
                                 const std::string& password) {
  if (!openEntry(name, password)) return false;
  if (!appendEntryChunk(data)) {
    closeEntry();
    return false;
  }
  return closeEntry();
}

bool ZipCreator::appendEntryFile(const std::string& name, const std::string& path,
                                 const std::string& password) {
  if (!openEntry(name, password)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    logError("Cannot open data file '%s'", path.c_str());
    // The entry was opened before the file, so a path that cannot be opened still leaves an empty
    // entry of that name in the archive.
    closeEntry();
    return false;
  }
  char buffer[kPiece];
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (n > 0 && !appendEntryChunk(buffer, static_cast<unsigned>(n))) {
      ok = false;
      break;
    }
    // A short read is either the end or an error, and ferror tells which. A file of 8192 bytes
    // takes two full reads and a third of 0 bytes that ends the loop.
    if (n < sizeof buffer) {
      if (std::ferror(f)) {
        logError("Cannot read data file '%s'", path.c_str());
        ok = false;
      }
      break;
    }
  }
  std::fclose(f);
  if (!ok) {
    closeEntry();
    return false;
  }
  return closeEntry();
}
