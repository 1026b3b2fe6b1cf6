// The PE reader: the first block of the file, the certificate table and the
// image digest. PE offsets and sizes are 32-bit fields of the file; every
// "offset plus size" is computed in 64 bits so that no pair wraps.
#include <cstring>

#include "crypto/asn1/asn1_tags.h"
#include "crypto/authenticode/authenticode.h"
#include "platform/contract_check.h"

// Finds the embedded signature of a PE image and digests the parts of the image it covers. Open
// binds a stream and clears the state; the first call that needs the header loads the first block
// through ReadFirstBlock, which leaves the offsets that GetSecurityEntry and GetHash work from.
// m_state tells that a load was tried, a nonzero m_entryOffset that a usable header was found.
// GetHash reads the rest of the file through the same buffer and then sets m_blockReused.
// Irregular table layouts are noted in m_tableAnomaly for the derived class to judge.
const char* const AuthenticodeBase::spcIndirectDataContext = "1.3.6.1.4.1.311.2.1.4";

namespace {

const uint32_t kPeSignature = 0x00004550;
// The farthest header field read, the PE32+ security entry, ends at 0xA8 + 8 = 176 bytes, so one
// check against this size covers the header reads.
const uint32_t kHeaderNeeded = 264;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads count octets in full (a stream may hand out fewer at a time).
bool ReadFull(IAuthStream* stream, unsigned char* buffer, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    const long n = stream->Read(buffer + done, static_cast<size_t>(count - done));
    // Running out of data is a failure here, unlike in ReadFirstBlock, where a file shorter than
    // the block is normal.
    if (n <= 0 || static_cast<uint64_t>(n) > count - done) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

AuthenticodeBase::AuthenticodeBase()
    : m_fileSize(0),
      m_state(0),
      m_firstBlockRead(0),
      m_peOffset(0),
      m_tableOffset(0),
      m_tableSize(0),
      m_checksumOffset(0),
      m_entryOffset(0),
      m_tableAnomaly(false),
      m_forceIntegrity(false),
      m_driver(false),
      m_blockReused(false),
      m_stream(nullptr) {}

bool AuthenticodeBase::Open(IAuthStream* stream) {
  QIR_CONTRACT(stream != nullptr, "__null != stream");
  m_state = 0;
  m_firstBlockRead = 0;
  m_peOffset = m_tableOffset = m_tableSize = m_checksumOffset = m_entryOffset = 0;
  m_tableAnomaly = m_forceIntegrity = m_driver = m_blockReused = false;
  if (stream->Seek(0, 0) != 0) return false;
  // The buffer is allocated once and kept for later calls of Open.
  if (m_firstBlock.Length() != kFirstBlockSize && !m_firstBlock.SetSize(kFirstBlockSize)) return false;
  m_stream = stream;
  m_fileSize = GetFileSize(stream);
  return true;
}

uint64_t AuthenticodeBase::GetFileSize(IAuthStream* stream) {
  if (!stream) return 0;
  const long n = stream->Length();
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// Expects the stream at offset 0, where Open and GetHash put it. Once reading has begun, m_state
// is set even if the read or the header check fails, so the load is not repeated; after a failed
// first load, callers recognise it by m_entryOffset being 0.
bool AuthenticodeBase::ReadFirstBlock() {
  if (!m_stream) return false;
  unsigned char* block = m_firstBlock.GetData();
  if (!block) return false;
  uint64_t got = 0;
  while (got < static_cast<uint64_t>(kFirstBlockSize)) {
    const long n = m_stream->Read(block + got, static_cast<size_t>(kFirstBlockSize - got));
    if (n < 0 || static_cast<uint64_t>(n) > kFirstBlockSize - got) {
      m_state = 1;
      m_firstBlockRead = got;
      return false;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  m_firstBlockRead = got;
  m_state = 1;

  if (got < 64 || block[0] != 'M' || block[1] != 'Z') return false;
  const uint32_t pe = Le32(block + 0x3C);
  if (pe > m_fileSize || pe >= got || static_cast<uint64_t>(pe) + kHeaderNeeded > got) return false;
  const unsigned char* h = block + pe;
  if (Le32(h) != kPeSignature || Le16(h + 0x14) == 0) return false;
  // The magic tells PE32 (0x10B) from PE32+ (0x20B), whose data directories start 16 bytes later.
  // The security entry has index 4 at 8 bytes each: 0x78 + 32 = 0x98, or 0x88 + 32 = 0xA8.
  const uint16_t magic = Le16(h + 0x18);
  uint32_t rvaCount = 0, entry = 0;
  if (magic == 0x10B) {
    rvaCount = Le32(h + 0x74);
    entry = 0x98;
  } else if (magic == 0x20B) {
    rvaCount = Le32(h + 0x84);
    entry = 0xA8;
  } else {
    return false;
  }
  // Index 4 exists only if at least five directories are declared.
  if (rvaCount < 5) return false;
  m_peOffset = pe;
  // Unlike the other directories, this one holds a file offset and not a virtual address, so it
  // can be used for seeking as it stands.
  m_tableOffset = Le32(h + entry);
  m_tableSize = Le32(h + entry + 4);
  m_checksumOffset = 0x58;
  m_entryOffset = entry;
  const uint16_t subsystem = Le16(h + 0x5C);
  m_driver = subsystem == 1 || subsystem == 8;
  m_forceIntegrity = (Le16(h + 0x5E) & 0x0080) != 0;
  return true;
}

uint32_t AuthenticodeBase::PEOffset() {
  if (m_state == 0) ReadFirstBlock();
  return m_peOffset;
}

// Walks the table entry by entry, each starting with 8 bytes of length, revision and type, up to
// the first entry of type 2, and returns that entry's content without its header.
bool AuthenticodeBase::GetSecurityEntry(ByteArray& out) {
  if (m_state == 0 && !ReadFirstBlock()) return false;
  if (m_entryOffset == 0) return false;  // the first block did not hold a usable header
  // Nine bytes are the least that can hold an entry header and some content.
  if (m_tableSize < 9 || m_tableSize > kMaxTableSize) return false;
  if (static_cast<uint64_t>(m_tableOffset) + m_tableSize > m_fileSize) return false;
  if (m_stream->Seek(m_tableOffset, 0) != static_cast<long>(m_tableOffset)) return false;

  uint64_t position = m_tableOffset;
  uint64_t left = m_tableSize;
  for (;;) {
    unsigned char header[8];
    if (!ReadFull(m_stream, header, sizeof header)) return false;
    const uint32_t length = Le32(header);
    const uint16_t type = Le16(header + 6);
    if (length == 0 || length > left) return false;
    if (type == 2) {
      if (length != m_tableSize) m_tableAnomaly = true;
      if (length < 9 || length > kMaxTableSize) return false;
      const long n = static_cast<long>(length - 8);
      if (!out.SetSize(n)) return false;
      return ReadFull(m_stream, out.GetData(), static_cast<uint64_t>(n));
    }
    // Entries start on 8-byte boundaries, so a length of 13 advances by 16. Comparing step with
    // left first keeps the subtraction from wrapping.
    const uint64_t step = (static_cast<uint64_t>(length) + 7) & ~static_cast<uint64_t>(7);
    if (step >= left || left - step < 9) return false;
    left -= step;
    position += step;
    if (m_stream->Seek(static_cast<int64_t>(position), 0) != static_cast<long>(position)) return false;
  }
}

// Digests the image up to the certificate table, or to the end of the file if there is none. The 4
// checksum bytes and the 8-byte security entry are left out, because attaching a signature changes
// them.
bool AuthenticodeBase::GetHash(HashAlgorithm* hash, ByteArray& out) {
  QIR_CONTRACT(hash != nullptr);
  if (m_blockReused) {
    // An earlier digest read through the buffer: fetch the start again.
    if (!m_stream || m_stream->Seek(0, 0) != 0) return false;
    m_blockReused = false;
    m_state = 0;
  }
  if (m_state == 0 && !ReadFirstBlock()) return false;
  if (m_entryOffset == 0 || !m_stream) return false;
  // GetSecurityEntry may have moved the stream. Reading goes on from here because the block in
  // memory already holds what comes before.
  if (m_stream->Seek(static_cast<int64_t>(m_firstBlockRead), 0) != static_cast<long>(m_firstBlockRead))
    return false;

  const bool hasTable = m_tableOffset != 0 && m_tableSize != 0;
  uint64_t firstEnd = m_firstBlockRead;
  uint64_t following = 0;
  uint64_t padding = 0;
  if (hasTable) {
    if (m_tableOffset > m_fileSize) return false;
    if (m_tableOffset < firstEnd)
      firstEnd = m_tableOffset;
    else
      following = m_tableOffset - firstEnd;
  } else {
    if (m_fileSize > firstEnd) following = m_fileSize - firstEnd;
    // A file without a table is digested as if filled up with zeros to a multiple of 8: 1001 bytes
    // get 7 more, 1000 get none.
    padding = (8 - m_fileSize % 8) % 8;
  }
  const uint64_t checksum = static_cast<uint64_t>(m_peOffset) + m_checksumOffset;
  const uint64_t entry = static_cast<uint64_t>(m_peOffset) + m_entryOffset;
  // The two tests keep the excluded fields inside the first hashed range, so firstEnd - entry - 8
  // below cannot wrap.
  if (hasTable && m_tableOffset < entry + 8) return false;
  if (entry + 8 > firstEnd) return false;

  const unsigned char* block = m_firstBlock.GetData();
  hash->Initialize();
  hash->TransformBlock(block, 0, static_cast<unsigned long>(checksum));
  hash->TransformBlock(block, static_cast<unsigned long>(checksum + 4),
                       static_cast<unsigned long>(entry - checksum - 4));
  hash->TransformBlock(block, static_cast<unsigned long>(entry + 8),
                       static_cast<unsigned long>(firstEnd - entry - 8));

  // The rest of the hashed part in pieces through the first-block buffer.
  unsigned char* buffer = m_firstBlock.GetData();
  while (following > 0) {
    const uint64_t piece = following < static_cast<uint64_t>(kFirstBlockSize) ? following : kFirstBlockSize;
    if (!ReadFull(m_stream, buffer, piece)) return false;
    hash->TransformBlock(buffer, 0, static_cast<unsigned long>(piece));
    following -= piece;
  }
  static const unsigned char kZeros[8] = {0};
  hash->TransformFinalBlock(kZeros, 0, static_cast<unsigned long>(padding));
  // The buffer may now hold a later piece of the file, so IsItCatalogFile refuses it and the next
  // GetHash loads the start again.
  m_blockReused = true;

  // Bytes behind the table enter no digest, so a table that does not end exactly with the file is
  // marked.
  if (hasTable && static_cast<uint64_t>(m_tableOffset) + m_tableSize != m_fileSize) m_tableAnomaly = true;
  return out.CopyData(hash->HashSize(), hash->Hash());
}

bool AuthenticodeBase::IsItCatalogFile() {
  // The result can be ignored: a catalog is no PE image, yet the block and its byte count are
  // filled before the header is checked.
  if (m_state == 0) ReadFirstBlock();
  if (m_firstBlockRead < 7 || m_blockReused) return false;
  const unsigned char* block = m_firstBlock.GetData();
  if (block[0] != ASN1Tag::kSequence) return false;
  unsigned long length = 0;
  const unsigned char* end = nullptr;
  if (!ASN1::ParseLength(block + 1, static_cast<unsigned long>(m_firstBlockRead - 1), &length, &end))
    return false;
  // The outer SEQUENCE has to span the whole file: a 4-byte header with a length of 1000 fits only
  // a file of 1004 bytes.
  const uint64_t header = static_cast<uint64_t>(end - block);
  return header + length == m_fileSize;
}
