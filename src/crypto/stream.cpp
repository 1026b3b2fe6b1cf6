// Byte input streams: the memory stream, the typed big- and little-endian
// reader over another stream, and the copy, drop and skip helpers.
#include "crypto/stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/contract_check.h"

namespace {

// Serves bytes from a memory block or from another stream, either copied into a buffer or handed
// to a writer callback in segments. The memory stream moves a single position over its block, and
// its Read is ReadSegments with a copying writer. The binary reader keeps no position of its own:
// it repeats calls on the stream it wraps until the count is met, nothing more arrives or an error
// stops it, and its typed reads turn a short result into kStreamShortRead. Init or SetInputStream
// has to come before reading.
constexpr size_t kSkipChunk = 4096;

// Forwarding record of BinaryInputStream::ReadSegments.
struct ForwardingRecord {
  // The outer reader, which the writer sees as its source in place of the wrapped stream.
  IInputStream* reader;
  void* closure;
  SegmentWriter writer;
  // Keeps the writer's refusal, because the wrapped stream may still report kStreamOk, as
  // MemoryInputStream does.
  int lastResult;
  // Bytes passed on by the earlier rounds, which is also the base of the next segment's offset.
  size_t delivered;
};

}  // namespace

// ---------------------------------------------------------------------------
// MemoryInputStream

MemoryInputStream::MemoryInputStream() : m_owns(false), m_data(nullptr), m_position(0), m_length(0) {}

MemoryInputStream::~MemoryInputStream() {
  // An owned block is released with free, so it must come from malloc or its relatives.
  if (m_owns) std::free(const_cast<char*>(m_data));
}

void MemoryInputStream::Clear() {
  if (m_owns) {
    std::free(const_cast<char*>(m_data));
    m_data = nullptr;
    m_owns = false;
  }
  m_position = 0;
  m_length = 0;
}

int MemoryInputStream::Init(const char* data, size_t length, bool owns) {
  // Frees an owned block before the new one is looked at: data must not point into it, and a
  // failed Init does not bring the old content back.
  Clear();
  if (!data || length == 0) return kStreamInvalidArgument;
  m_data = data;
  m_length = length;
  m_position = 0;
  m_owns = owns;
  return kStreamOk;
}

int MemoryInputStream::Close() {
  if (m_owns) std::free(const_cast<char*>(m_data));
  m_owns = false;
  m_data = nullptr;
  m_position = 0;
  m_length = 0;
  return kStreamOk;
}

int MemoryInputStream::Available(int64_t* out) {
  if (!m_data) return kStreamNoData;
  if (!out) return kStreamInvalidArgument;
  size_t left = m_length - m_position;
  *out = left > size_t(INT64_MAX) ? INT64_MAX : int64_t(left);
  return kStreamOk;
}

int MemoryInputStream::Read(void* buffer, size_t count, size_t* read) {
  return ReadSegments(CopySegmentToBuffer, buffer, count, read);
}

int MemoryInputStream::ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) {
  if (!m_data) return kStreamNoData;
  if (!read) return kStreamInvalidArgument;
  // The end of the data is a success with zero bytes, and the writer is not called.
  if (m_position == m_length) {
    *read = 0;
    return kStreamOk;
  }
  size_t left = m_length - m_position;
  size_t n = count < left ? count : left;
  *read = 0;
  // The whole request is one segment at offset 0, since the data is contiguous.
  int r = writer(this, closure, m_data + m_position, 0, n, read);
  if (r != 0) return kStreamOk;  // a refusal is the writer's affair
  QIR_CONTRACT(*read <= n, "Writer should not write then it was asked to write");
  // Moves by what the writer took, so the bytes it left are offered again on the next read.
  m_position += *read;
  return kStreamOk;
}

int MemoryInputStream::Seek(int64_t offset, int origin) {
  if (!m_data) return kStreamNoData;
  QIR_CONTRACT(origin >= 0 && origin <= 2, "Invalid origin");
  // Exact arithmetic: neither the base nor the offset can wrap around.
  __int128 base = origin == 0 ? 0 : origin == 1 ? __int128(m_position) : __int128(m_length);
  __int128 pos = base + offset;
  // The end itself is a valid position. With length 10 and position 4, an offset of -5 from the
  // current position gives -1 and is refused, leaving the position at 4.
  if (pos < 0 || pos > __int128(m_length)) return kStreamInvalidArgument;
  m_position = size_t(pos);
  return kStreamOk;
}

int MemoryInputStream::Tell(int64_t* out) {
  if (!m_data) return kStreamNoData;
  if (!out) return kStreamInvalidArgument;
  *out = m_position > size_t(INT64_MAX) ? INT64_MAX : int64_t(m_position);
  return kStreamOk;
}

// ---------------------------------------------------------------------------
// BinaryInputStream

BinaryInputStream::BinaryInputStream() : m_stream(nullptr) {}

// The wrapped stream is neither closed nor freed; it belongs to the caller and must outlive its
// use here.
BinaryInputStream::~BinaryInputStream() { m_stream = nullptr; }

int BinaryInputStream::SetInputStream(IInputStream* stream) {
  m_stream = stream;
  return kStreamOk;
}

int BinaryInputStream::Close() { return m_stream ? m_stream->Close() : kStreamNoInput; }

int BinaryInputStream::Available(int64_t* out) {
  return m_stream ? m_stream->Available(out) : kStreamNoInput;
}

int BinaryInputStream::Seek(int64_t offset, int origin) {
  return m_stream ? m_stream->Seek(offset, origin) : kStreamNoInput;
}

int BinaryInputStream::Tell(int64_t* out) { return m_stream ? m_stream->Tell(out) : kStreamNoInput; }

int BinaryInputStream::Read(void* buffer, size_t count, size_t* read) {
  if (!read) return kStreamInvalidArgument;
  if (!m_stream) {
    *read = 0;
    return kStreamNoInput;
  }
  size_t total = 0;
  char* at = static_cast<char*>(buffer);
  // A stream may deliver less than asked: for 8 bytes it may give 5, and the next round asks for
  // the other 3 at buffer + 5.
  for (;;) {
    size_t got = 0;
    int r = m_stream->Read(at, count, &got);
    if (r != kStreamOk) {
      // Bytes already delivered must not be lost to a stream that would merely block, so they
      // count as a success. With other errors *read still tells how many arrived first.
      if (r == kStreamWouldBlock && total > 0) break;
      *read = total;
      return r;
    }
    if (got > count) got = count;  // a stream never delivers more than asked
    total += got;
    if (got == 0 || got == count) break;
    if (at) at += got;
    count -= got;
  }
  *read = total;
  return kStreamOk;
}

int BinaryInputStream::ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) {
  if (!m_stream) return kStreamNoInput;
  if (!read) return kStreamInvalidArgument;
  ForwardingRecord rec{this, closure, writer, 0, 0};
  for (;;) {
    size_t got = 0;
    int r = m_stream->ReadSegments(ReadSegmentForwardingThunk, &rec, count, &got);
    if (r != kStreamOk) {
      // As in Read, blocking after some progress ends the call successfully; other errors return
      // with *read left as it was.
      if (r == kStreamWouldBlock && rec.delivered > 0) break;
      return r;
    }
    if (got > count) got = count;
    rec.delivered += got;
    // Testing lastResult stops the loop when the writer refused although it had taken some bytes.
    if (got == 0 || got == count || rec.lastResult != 0) break;
    count -= got;
  }
  *read = rec.delivered;
  return kStreamOk;
}

int BinaryInputStream::Read8(uint8_t* out) {
  size_t got = 0;
  int r = Read(out, 1, &got);
  if (r != kStreamOk) return r;
  return got < 1 ? kStreamShortRead : kStreamOk;
}

int BinaryInputStream::Read16le(uint16_t* out) {
  size_t got = 0;
  // The bytes land directly in the integer, which gives the little-endian value on a little-endian
  // host; the wider reads do the same.
  int r = Read(out, 2, &got);
  if (r != kStreamOk) return r;
  return got < 2 ? kStreamShortRead : kStreamOk;
}

int BinaryInputStream::Read32le(uint32_t* out) {
  size_t got = 0;
  int r = Read(out, 4, &got);
  if (r != kStreamOk) return r;
  return got < 4 ? kStreamShortRead : kStreamOk;
}

int BinaryInputStream::Read64le(uint64_t* out) {
  size_t got = 0;
  int r = Read(out, 8, &got);
  if (r != kStreamOk) return r;
  return got < 8 ? kStreamShortRead : kStreamOk;
}

int BinaryInputStream::Read16be(uint16_t* out) {
  int r = Read16le(out);
  // The bytes 12 34 are first read as 0x3412, and the swap makes them 0x1234. After a failed read
  // *out is not swapped.
  if (r == kStreamOk) *out = __builtin_bswap16(*out);
  return r;
}

int BinaryInputStream::Read32be(uint32_t* out) {
  int r = Read32le(out);
  if (r == kStreamOk) *out = __builtin_bswap32(*out);
  return r;
}

int BinaryInputStream::Read64be(uint64_t* out) {
  int r = Read64le(out);
  if (r == kStreamOk) *out = __builtin_bswap64(*out);
  return r;
}

int BinaryInputStream::ReadBoolean(bool* out) {
  uint8_t v = 0;
  int r = Read8(&v);
  // Any nonzero byte counts as true; on failure *out keeps its value.
  if (r == kStreamOk) *out = v != 0;
  return r;
}

// ---------------------------------------------------------------------------
// Helpers

int CopySegmentToBuffer(IInputStream*, void* closure, const char* segment, size_t offset, size_t count,
                        size_t* written) {
  // The closure is the destination buffer. MemoryInputStream::Read into a null buffer therefore
  // reports success with zero bytes.
  if (!closure) return kStreamInvalidArgument;
  if (count) std::memcpy(static_cast<char*>(closure) + offset, segment, count);
  *written = count;
  return kStreamOk;
}

int DiscardSegment(IInputStream*, void*, const char*, size_t, size_t count, size_t* written) {
  *written = count;
  return kStreamOk;
}

int ReadSegmentForwardingThunk(IInputStream*, void* closure, const char* segment, size_t offset, size_t count,
                               size_t* written) {
  ForwardingRecord* rec = static_cast<ForwardingRecord*>(closure);
  // The wrapped stream starts its offsets again at each call. After 5 delivered bytes, a segment
  // at offset 0 is passed on at offset 5, so a copying writer does not overwrite the first ones.
  rec->lastResult = rec->writer(rec->reader, rec->closure, segment, offset + rec->delivered, count, written);
  return rec->lastResult;
}

int DiscardBytesFromInputStream(IInputStream* stream, size_t count) {
  if (!stream) return kStreamInvalidArgument;
  if (count == 0) return kStreamOk;
  // A count that no signed 64-bit offset can express lies past any data.
  if (count > size_t(INT64_MAX)) return kStreamInvalidArgument;
  // Origin 1 is the current position. Any answer but kStreamNotSupported is final, so a memory
  // stream asked to skip past its end returns kStreamInvalidArgument and stays where it is.
  int r = stream->Seek(int64_t(count), 1);
  if (r != kStreamNotSupported) return r;

  size_t written = 0;
  r = stream->ReadSegments(DiscardSegment, nullptr, count, &written);
  if (r == kStreamNotSupported) return r;
  if (r == kStreamOk) return written == count ? kStreamOk : kStreamShortSkip;

  size_t chunk = count < kSkipChunk ? count : kSkipChunk;
  char* scratch = static_cast<char*>(std::malloc(chunk));
  if (!scratch) return kStreamShortSkip;
  size_t remaining = count;
  int result = kStreamOk;
  while (remaining > 0) {
    // A skip of 10000 bytes runs as 4096, 4096 and 1808.
    size_t want = remaining < chunk ? remaining : chunk;
    size_t got = 0;
    r = stream->Read(scratch, want, &got);
    if (r != kStreamOk) {
      result = r;
      break;
    }
    // A short read is taken as the end of the data and is not retried.
    if (got != want) {
      result = kStreamShortSkip;
      break;
    }
    remaining -= got;
  }
  std::free(scratch);
  return result;
}
