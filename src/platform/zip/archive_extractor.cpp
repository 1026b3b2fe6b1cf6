// ArchiveExtractor: loading an archive from memory or a file, the member list,
// the name filters and the extraction of members.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/zip/ioapi_mem.h"
#include "platform/text/maskutils.h"
#include "platform/os/qir_file.h"
#include "platform/os/settings.h"
#include "platform/text/tutils.h"
#include "platform/zip/archive_extractor.h"

namespace {

// The walk's name buffer; a member name that does not fit is refused.
const size_t kNameBuffer = 1024;
// Members of 2^31 bytes or more are not extracted.
const uint64_t kMaxMember = 0x7FFFFFFFull;
// Deflate cannot expand data by more than about 1032:1.
const uint64_t kMaxDeflateRatio = 1032;
// Bytes of a local file header before the member's name.
const uint64_t kLocalHeader = 30;

// The bytes of the archive that one central directory entry claims, from its
// local header to the end of its data, and where the entry is in the
// directory.
struct Span {
  // Offsets from the start of the archive, half open: end is the first byte after the data, so the
  // next span may begin exactly there.
  uint64_t begin;
  uint64_t end;
  // Lets CheckLayout return to the entry for its name, and its num_of_file orders spans that begin
  // at the same offset.
  unz64_file_pos entry;
};

// The name of the central directory entry at pos, for a refusal; leaves the
// handle on that entry.
std::string EntryName(unzFile handle, const unz64_file_pos& pos) {
  char name[kNameBuffer];
  unz_file_info64 info;
  if (unzGoToFilePos64(handle, &pos) != UNZ_OK ||
      unzGetCurrentFileInfo64(handle, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
    return "?";
  // size_filename is the full length in the directory, even when the copy was cut. A 2000-byte
  // name keeps its first 1023 bytes and the terminator goes at index 1023.
  name[info.size_filename < sizeof name - 1 ? info.size_filename : sizeof name - 1] = 0;
  return name;
}

}  // namespace

ArchiveExtractor::ArchiveExtractor()
    : m_ownedCopy(nullptr),
      m_sourceData(nullptr),
      m_sourceLength(0),
      m_sourceKind(SOURCE_MEMORY),
      m_mode(MODE_NONE),
      m_found(false),
      m_target(nullptr),
      m_targetBuffer(nullptr),
      m_targetSize(0),
      m_currentName(nullptr),
      m_currentIsFolder(false),
      m_currentSize(0) {}

// Frees only entries still in the list and the copy made by LoadFile. Bytes given to LoadMemory
// belong to the caller, as do entries taken out with Detach.
ArchiveExtractor::~ArchiveExtractor() {
  for (ArchiveEntry* e : m_entries) delete e;
  delete[] m_ownedCopy;
}

// Every pointer to a listed entry dangles after this. The include and exclude masks are kept and
// apply to the next load.
void ArchiveExtractor::Clear() {
  delete[] m_ownedCopy;
  m_ownedCopy = nullptr;
  m_sourceData = nullptr;
  m_sourceLength = 0;
  m_sourcePath.clear();
  m_sourceKind = SOURCE_MEMORY;
  for (ArchiveEntry* e : m_entries) delete e;
  m_entries.clear();
  m_mode = MODE_NONE;
  m_found = false;
  m_target = nullptr;
  m_targetBuffer = nullptr;
  m_targetSize = 0;
  m_currentName = nullptr;
  m_currentIsFolder = false;
  m_currentSize = 0;
}

// The bytes are borrowed, not copied. With keep, only names and sizes are listed and the caller
// must keep the bytes alive, because each later extraction walks them again. Without keep, every
// accepted member is extracted now, since the source is forgotten on return.
bool ArchiveExtractor::LoadMemory(const void* data, uint64_t length, bool keep) {
  if (data == nullptr || length == 0) return false;
  m_sourceData = static_cast<const unsigned char*>(data);
  m_sourceLength = length;
  m_sourceKind = SOURCE_MEMORY;
  m_mode = keep ? MODE_LIST : MODE_LIST_DATA;
  bool ok = ProcessArchive();
  m_mode = MODE_NONE;
  if (!keep) {
    m_sourceData = nullptr;
    m_sourceLength = 0;
  }
  return ok;
}

// Reads the whole file into m_ownedCopy and then walks it as a memory source. A failure before the
// new buffer exists leaves the previous source untouched.
bool ArchiveExtractor::LoadFile(const char* path, bool keep) {
  if (path == nullptr) return false;
  _qir_file_t_* f = qir_file_open(path, nullptr, QIR_FILE_READ, QIR_FILE_OPEN_EXISTING);
  if (f == nullptr) return false;
  // The position at the end serves as the size; the second seek returns to the start so that
  // reading begins at byte 0.
  int64_t size = qir_file_seek(f, 0, 2);
  if (size < 0 || qir_file_seek(f, 0, 0) != 0 || static_cast<uint64_t>(size) > SIZE_MAX) {
    qir_file_close(f);
    return false;
  }
  unsigned char* copy = new (std::nothrow) unsigned char[size ? size : 1];
  if (copy == nullptr) {
    qir_file_close(f);
    return false;
  }
  // The source may point into the copy about to be freed, so it is forgotten first. A source
  // borrowed through LoadMemory is left alone.
  if (m_sourceData == m_ownedCopy) {
    m_sourceData = nullptr;
    m_sourceLength = 0;
  }
  delete[] m_ownedCopy;
  m_ownedCopy = copy;
  uint64_t got = 0;
  // A read may deliver less than was asked, so it is repeated until the file is complete. An early
  // end or an error leaves got short, which is refused below.
  while (got < static_cast<uint64_t>(size)) {
    int64_t r = qir_file_read(f, copy + got, static_cast<uint64_t>(size) - got);
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  qir_file_close(f);
  if (got != static_cast<uint64_t>(size) || size == 0) {
    delete[] m_ownedCopy;
    m_ownedCopy = nullptr;
    return false;
  }
  m_sourceData = m_ownedCopy;
  m_sourceLength = static_cast<uint64_t>(size);
  m_sourceKind = SOURCE_MEMORY;
  m_mode = keep ? MODE_LIST : MODE_LIST_DATA;
  bool ok = ProcessArchive();
  m_mode = MODE_NONE;
  // A walk that could not open the archive has already run Clear, so m_ownedCopy may be null here,
  // which delete[] accepts.
  if (!keep) {
    delete[] m_ownedCopy;
    m_ownedCopy = nullptr;
    m_sourceData = nullptr;
    m_sourceLength = 0;
  }
  return ok;
}

// Stores just the path, and each walk opens the file anew, so the file must still be there for
// later extractions. Here keep only chooses between listing and extracting at once; the path stays
// either way.
bool ArchiveExtractor::ReadFile(const char* path, bool keep) {
  if (path == nullptr) return false;
  try {
    m_sourcePath = path;
  } catch (...) {
    return false;
  }
  m_sourceKind = SOURCE_PATH;
  m_mode = keep ? MODE_LIST : MODE_LIST_DATA;
  bool ok = ProcessArchive();
  m_mode = MODE_NONE;
  return ok;
}

bool ArchiveExtractor::Extract(ArchiveEntry* entry) {
  if (entry == nullptr || entry->IsExtracted()) return false;
  return WalkForTarget(MODE_EXTRACT, entry, nullptr, 0);
}

// An entry that already holds its data is served from memory without opening the archive.
// Otherwise the member is read straight into the buffer and the entry itself stays unextracted.
bool ArchiveExtractor::ExtractTo(ArchiveEntry* entry, void* buffer, uint64_t size) {
  if (entry == nullptr) return false;
  if (entry->IsExtracted()) {
    if (buffer == nullptr) return false;
    // A short buffer is no failure on this path: 10 bytes of room for a 100-byte entry receive the
    // first 10 bytes and the result is true.
    uint64_t n = size < entry->Size() ? size : entry->Size();
    if (n != 0) memcpy(buffer, entry->Data(), n);
    return true;
  }
  if (buffer == nullptr) return false;
  return WalkForTarget(MODE_EXTRACT_TO, entry, buffer, size);
}

// Hands the target to the EntryMatch methods through members, because ProcessArchive takes no
// arguments, and resets them so that no pointer to the caller's entry or buffer outlives the call.
bool ArchiveExtractor::WalkForTarget(int32_t mode, ArchiveEntry* entry, void* buffer, uint64_t size) {
  m_mode = mode;
  m_target = entry;
  m_targetBuffer = buffer;
  m_targetSize = size;
  bool ok = ProcessArchive();
  m_mode = MODE_NONE;
  // A leftover true would end the next walk at its first accepted member.
  m_found = false;
  m_target = nullptr;
  m_targetBuffer = nullptr;
  m_targetSize = 0;
  return ok;
}

// Takes effect at the next walk and does not touch entries already listed. Extraction walks are
// filtered too, so a mask added after listing can keep Extract from finding a listed entry.
void ArchiveExtractor::IncludeFilter(const char* mask) {
  if (mask == nullptr) return;
  try {
    m_include.push_back(mask);
  } catch (...) {
  }
}

void ArchiveExtractor::ExcludeFilter(const char* mask) {
  if (mask == nullptr) return;
  try {
    m_exclude.push_back(mask);
  } catch (...) {
  }
}

void ArchiveExtractor::ClearFilters() {
  m_include.clear();
  m_exclude.clear();
}

// Matches against Path and returns the first hit in list order; FilesByMask matches against Name
// instead. The entry remains owned by the extractor.
ArchiveEntry* ArchiveExtractor::FileByMask(const char* mask) const {
  if (mask == nullptr) return nullptr;
  try {
    for (ArchiveEntry* e : m_entries) {
      if (TestFileMaskICaseA(e->Path().c_str(), static_cast<uint64_t>(-1), mask)) return e;
    }
  } catch (...) {
  }
  return nullptr;
}

// Appends to out without clearing it. If memory runs out midway, the matches already added stay
// and the result still reports them.
bool ArchiveExtractor::FilesByMask(std::vector<ArchiveEntry*>& out, const char* mask) const {
  if (mask == nullptr) return false;
  bool any = false;
  try {
    for (ArchiveEntry* e : m_entries) {
      if (TestFileMaskICaseA(e->Name().c_str(), static_cast<uint64_t>(-1), mask)) {
        out.push_back(e);
        any = true;
      }
    }
  } catch (...) {
  }
  return any;
}

// Passes ownership to the caller: once out of the list, the entry is no longer deleted by Clear or
// the destructor.
bool ArchiveExtractor::Detach(ArchiveEntry* entry) {
  if (entry == nullptr) return false;
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (*it == entry) {
      m_entries.erase(it);
      return true;
    }
  }
  return false;
}

// With no include masks every name passes the first stage. Exclusion is tested last and wins, so a
// name matching both lists is refused.
bool ArchiveExtractor::FilterFile(const char* name) const {
  if (name == nullptr) return false;
  bool accepted = m_include.empty();
  for (const std::string& m : m_include) {
    if (TestFileMaskICaseA(name, static_cast<uint64_t>(-1), m.c_str())) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return false;
  for (const std::string& m : m_exclude) {
    if (TestFileMaskICaseA(name, static_cast<uint64_t>(-1), m.c_str())) return false;
  }
  return true;
}

// Keeps the pointer, not a copy. The name lives in Walk's stack buffer, so m_currentName must be
// reset before Walk's frame is gone.
void ArchiveExtractor::SetCurrentFile(const char* name, uint64_t size) {
  m_currentName = name;
  m_currentSize = size;
  size_t n = name ? strlen(name) : 0;
  m_currentIsFolder = n > 0 && name[n - 1] == '/';
}

bool ArchiveExtractor::FilterCurrentFile() const { return FilterFile(m_currentName); }

// Returns 0 when the file cannot be examined, which makes CheckLayout refuse any member whose data
// it locates.
uint64_t ArchiveExtractor::SourceSize() const {
  if (m_sourceKind == SOURCE_MEMORY) return m_sourceLength;
  struct stat st;
  if (stat(m_sourcePath.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

ArchiveExtractorZIP::ArchiveExtractorZIP() : m_handle(nullptr), m_currentCompressed(0), m_currentMethod(0) {}

ArchiveExtractorZIP::~ArchiveExtractorZIP() {
  if (m_handle != nullptr) unzClose(m_handle);
}

// The handle reads from the source bytes, so it is closed before the base class frees them.
void ArchiveExtractorZIP::Clear() {
  if (m_handle != nullptr) {
    unzClose(m_handle);
    m_handle = nullptr;
  }
  ArchiveExtractor::Clear();
}

// Allocation failures in the span list or the strings become a plain false here. The handle is
// closed and the current name reset, since Walk's name buffer no longer exists once the exception
// has left it.
bool ArchiveExtractorZIP::ProcessArchive() {
  try {
    return Walk();
  } catch (...) {
    if (m_handle != nullptr) unzClose(m_handle);
    m_handle = nullptr;
    m_currentName = nullptr;
    m_currentIsFolder = false;
    m_currentSize = 0;
    return false;
  }
}

// One pass over the archive for all four modes: open, check the layout, then give each accepted
// member to the method for m_mode. Succeeds only if at least one member that is not a folder
// passed the filters, and, when extracting, only if the target was found.
bool ArchiveExtractorZIP::Walk() {
  m_refusal.clear();
  if (m_sourceKind == SOURCE_MEMORY && (m_sourceData == nullptr || m_sourceLength == 0)) return false;
  if (m_sourceKind == SOURCE_PATH)
    m_handle = unzOpen64(m_sourcePath.c_str());
  else
    m_handle = unzOpenBuffer(m_sourceData, m_sourceLength);
  // Every walk checks the layout again: the source is read anew each time.
  bool opened = m_handle != nullptr && unzGoToFirstFile(m_handle) == UNZ_OK;
  // CheckLayout moves the handle through the directory, so the walk has to return to the first
  // member.
  if (opened) opened = CheckLayout() && unzGoToFirstFile(m_handle) == UNZ_OK;
  if (!opened) {
    if (m_handle != nullptr) unzClose(m_handle);
    m_handle = nullptr;
    // Listing starts afresh; an extraction keeps the listed entries, so that
    // the caller's entry stays valid when the source went bad.
    if (m_mode == MODE_LIST || m_mode == MODE_LIST_DATA) ArchiveExtractor::Clear();
    return false;
  }

  char name[kNameBuffer];
  bool result = false;
  bool accepted = false;
  for (;;) {
    unz_file_info64 info;
    // The directory's full name length is compared, so a cut name is noticed: 1023 bytes is the
    // longest that fits with its terminator.
    if (unzGetCurrentFileInfo64(m_handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof name) {
      result = false;
      break;
    }
    name[info.size_filename] = 0;
    // Must come before SetCurrentFile, which recognises a folder by a trailing '/'.
    strreplacechr(name, '\\', '/');
    SetCurrentFile(name, info.uncompressed_size);
    m_currentCompressed = info.compressed_size;
    m_currentMethod = static_cast<int>(info.compression_method);
    if (!m_currentIsFolder && FilterCurrentFile()) {
      accepted = true;
      bool ok = false;
      switch (m_mode) {
        case MODE_LIST: ok = EntryCreateOnly(); break;
        case MODE_LIST_DATA: ok = EntryCreateExtract(); break;
        case MODE_EXTRACT: ok = EntryMatchExtract(); break;
        case MODE_EXTRACT_TO: ok = EntryMatchExtractTo(); break;
        default: ok = false;
      }
      result = ok;
      // The first failure ends the walk; entries listed before it remain in the list.
      if (!ok) break;
      if (m_found) {
        result = true;
        break;
      }
    }
    if (unzGoToNextFile(m_handle) != UNZ_OK) break;
  }
  unzClose(m_handle);
  m_handle = nullptr;
  m_currentName = nullptr;
  m_currentIsFolder = false;
  m_currentSize = 0;
  if (!accepted) return false;
  // A member that is not the target also reports true, so result alone cannot tell that the target
  // was missing.
  if ((m_mode == MODE_EXTRACT || m_mode == MODE_EXTRACT_TO) && !m_found) return false;
  return result;
}

// Refuses an archive whose members are too large in total, reach past its end or share bytes;
// shared bytes would let a small archive unpack the same data many times over. Expects the handle
// on the first entry and leaves it elsewhere. Folders and filtered members count as well.
bool ArchiveExtractorZIP::CheckLayout() {
  const uint64_t archive = SourceSize();
  const long setting = qir::settings::ZipMaxUncompressed();
  // A setting of zero or less gives a limit of 0, under which only members without content pass.
  const uint64_t limit = setting > 0 ? static_cast<uint64_t>(setting) : 0;
  char text[kNameBuffer * 2 + 160];
  // One span per entry read, never more than the directory holds: the count
  // the archive declares is not trusted.
  std::vector<Span> spans;
  uint64_t total = 0;
  for (int rc = UNZ_OK; rc == UNZ_OK; rc = unzGoToNextFile(m_handle)) {
    unz_file_info64 info;
    Span span;
    if (unzGetCurrentFileInfo64(m_handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(m_handle, &span.entry) != UNZ_OK)
      return false;
    // total never exceeds limit, so the subtraction cannot wrap, whereas adding a huge declared
    // size to total could. With limit 100 and total 70, a member of 40 is refused because 40 > 30.
    if (info.uncompressed_size > limit - total) {
      snprintf(text, sizeof text,
               "the members hold more than %" PRIu64 " bytes uncompressed in all (zip.max_uncompressed)",
               limit);
      m_refusal = text;
      return false;
    }
    total += info.uncompressed_size;
    // Opened raw, minizip reads and checks the local header without setting
    // up decompression; the position it reports is the start of the data.
    int method = 0;
    const int open = unzOpenCurrentFile2(m_handle, &method, nullptr, 1);
    // A local header that does not match its central entry: the member never
    // opens for reading, so its bytes cannot be read twice.
    if (open == UNZ_BADZIPFILE) continue;
    if (open != UNZ_OK) return false;
    const uint64_t data = unzGetCurrentFileZStreamPos64(m_handle);
    // With a null buffer this returns the length of the local extra field, which may differ from
    // the one in the central directory.
    const int extra = unzGetLocalExtrafield(m_handle, nullptr, 0);
    unzCloseCurrentFile(m_handle);
    const uint64_t header = kLocalHeader + info.size_filename + static_cast<uint64_t>(extra > 0 ? extra : 0);
    // The order matters: data >= header keeps the begin offset below from wrapping, and data <=
    // archive does the same for archive - data. For data at 138 with an 8-byte name and no extra
    // field, header is 38 and the span begins at 100.
    if (data < header || data > archive || info.compressed_size > archive - data) {
      snprintf(text, sizeof text, "the data of entry \"%s\" runs past the end of the archive",
               EntryName(m_handle, span.entry).c_str());
      m_refusal = text;
      return false;
    }
    span.begin = data - header;
    span.end = data + info.compressed_size;
    spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.entry.num_of_file < b.entry.num_of_file;
  });
  // Sorted by start, and no span is empty: when any two spans overlap, some
  // span overlaps the one just before it.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) {
      const std::string later = EntryName(m_handle, spans[i].entry);
      const std::string earlier = EntryName(m_handle, spans[i - 1].entry);
      snprintf(text, sizeof text, "entry \"%s\" shares bytes with entry \"%s\" at offset %" PRIu64,
               later.c_str(), earlier.c_str(), spans[i].begin);
      m_refusal = text;
      return false;
    }
  }
  return true;
}

// Checks the declared sizes before a buffer is allocated for them. Stored members must have equal
// sizes; for others, 10 compressed bytes allow at most 10 * 1032 + 1024 = 11344 bytes.
bool ArchiveExtractorZIP::PlausibleSize() const {
  if (m_currentSize > kMaxMember) return false;
  uint64_t archive = SourceSize();
  if (m_currentCompressed > archive) return false;
  if (m_currentMethod == 0) return m_currentSize == m_currentCompressed;
  return m_currentSize <= m_currentCompressed * kMaxDeflateRatio + 1024;
}

// Succeeds only when exactly size bytes arrive; an early end counts as failure, and size 0
// succeeds without reading.
bool ArchiveExtractorZIP::ReadCurrent(unsigned char* dst, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    uint64_t want = size - got;
    // unzReadCurrentFile returns its count as an int, so requests stay at or below 2^30 to keep
    // that count positive.
    if (want > (1u << 30)) want = 1u << 30;
    int r = unzReadCurrentFile(m_handle, dst + got, static_cast<unsigned>(want));
    if (r <= 0) return false;
    got += static_cast<uint64_t>(r);
  }
  return true;
}

bool ArchiveExtractorZIP::EntryCreateOnly() {
  ArchiveEntry* e = new (std::nothrow) ArchiveEntry(m_currentName, m_currentSize);
  if (e == nullptr) return false;
  try {
    m_entries.push_back(e);
  } catch (...) {
    delete e;
    return false;
  }
  return true;
}

bool ArchiveExtractorZIP::EntryCreateExtract() {
  if (!PlausibleSize()) return false;
  if (unzOpenCurrentFile(m_handle) != UNZ_OK) return false;
  ArchiveEntry* e = new (std::nothrow) ArchiveEntry(m_currentName, m_currentSize);
  bool ok = e != nullptr && e->BufferPrepare() && ReadCurrent(e->Data(), m_currentSize);
  // minizip reports a checksum mismatch only on closing a fully read member, so the result of the
  // close counts as well.
  if (unzCloseCurrentFile(m_handle) != UNZ_OK) ok = false;
  if (ok) {
    try {
      m_entries.push_back(e);
    } catch (...) {
      ok = false;
    }
  }
  // The list owns the entry only after a successful push_back; on any failure it is still ours to
  // delete, and it may be null.
  if (!ok) delete e;
  return ok;
}

namespace {

// The path an entry made from this member name reports (a leading '/' of a
// directory-less name is dropped, as the entry does).
bool SameMember(const char* name, const ArchiveEntry* target) {
  // Building a throwaway entry puts the member name through the same normalisation as the target's
  // path.
  std::string path = ArchiveEntry(name, 0).Path();
  return path == target->Path();
}

}  // namespace

// Returning true for another member means "keep walking". Among members with the same path, the
// first one decides, by success or by failure.
bool ArchiveExtractorZIP::EntryMatchExtract() {
  if (!SameMember(m_currentName, m_target)) return true;
  // The buffer is sized from the listed entry, so a member whose size has changed since the
  // listing is refused.
  if (m_currentSize != m_target->Size() || !PlausibleSize()) return false;
  if (unzOpenCurrentFile(m_handle) != UNZ_OK) return false;
  bool ok = m_target->BufferPrepare() && ReadCurrent(m_target->Data(), m_target->Size());
  if (unzCloseCurrentFile(m_handle) != UNZ_OK) ok = false;
  if (!ok) {
    m_target->BufferRelease();
    return false;
  }
  m_found = true;
  return true;
}

// Reads directly into the caller's buffer, so after a failure it may hold part of the member. A
// larger buffer is fine; the bytes beyond the member are not written.
bool ArchiveExtractorZIP::EntryMatchExtractTo() {
  if (!SameMember(m_currentName, m_target)) return true;
  // The buffer must hold the whole member.
  if (m_currentSize > m_targetSize || m_currentSize > kMaxMember) return false;
  if (unzOpenCurrentFile(m_handle) != UNZ_OK) return false;
  bool ok = ReadCurrent(static_cast<unsigned char*>(m_targetBuffer), m_currentSize);
  if (unzCloseCurrentFile(m_handle) != UNZ_OK) ok = false;
  if (!ok) return false;
  m_found = true;
  return true;
}
