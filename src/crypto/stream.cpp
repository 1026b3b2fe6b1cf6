#include "crypto/stream.h"

#include <cstdlib>
#include <cstring>

#include "platform/contract_check.h"

namespace {

constexpr size_t kSkipChunk = 4096;

// Forwarding record of BinaryInputStream::ReadSegments.
struct ForwardingRecord {
  IInputStream* reader;
  void* closure;
  SegmentWriter writer;
  int lastResult;
  size_t delivered;
};

}  // namespace

// ---------------------------------------------------------------------------
// MemoryInputStream

MemoryInputStream::MemoryInputStream() : owns_(false), data_(nullptr), position_(0), length_(0) {}

MemoryInputStream::~MemoryInputStream() {
  if (owns_) std::free(const_cast<char*>(data_));
}

void MemoryInputStream::Clear() {
  if (owns_) {
    std::free(const_cast<char*>(data_));
    data_ = nullptr;
    owns_ = false;
  }
  position_ = 0;
  length_ = 0;
}

int MemoryInputStream::Init(const char* data, size_t length, bool owns) {
  Clear();
  if (!data || length == 0) return kStreamInvalidArgument;
  data_ = data;
  length_ = length;
  position_ = 0;
  owns_ = owns;
  return kStreamOk;
}

int MemoryInputStream::Close() {
  if (owns_) std::free(const_cast<char*>(data_));
  owns_ = false;
  data_ = nullptr;
  position_ = 0;
  length_ = 0;
  return kStreamOk;
}

int MemoryInputStream::Available(int64_t* out) {
  if (!data_) return kStreamNoData;
  if (!out) return kStreamInvalidArgument;
  size_t left = length_ - position_;
  *out = left > size_t(INT64_MAX) ? INT64_MAX : int64_t(left);
  return kStreamOk;
}

int MemoryInputStream::Read(void* buffer, size_t count, size_t* read) {
  return ReadSegments(CopySegmentToBuffer, buffer, count, read);
}

int MemoryInputStream::ReadSegments(SegmentWriter writer, void* closure, size_t count,
                                    size_t* read) {
  if (!data_) return kStreamNoData;
  if (!read) return kStreamInvalidArgument;
  if (position_ == length_) {
    *read = 0;
    return kStreamOk;
  }
  size_t left = length_ - position_;
  size_t n = count < left ? count : left;
  *read = 0;
  int r = writer(this, closure, data_ + position_, 0, n, read);
  if (r != 0) return kStreamOk;  // a refusal is the writer's affair
  QIR_CONTRACT(*read <= n, "Writer should not write then it was asked to write");
  position_ += *read;
  return kStreamOk;
}

int MemoryInputStream::Seek(int64_t offset, int origin) {
  if (!data_) return kStreamNoData;
  QIR_CONTRACT(origin >= 0 && origin <= 2, "Invalid origin");
  // Exact arithmetic: neither the base nor the offset can wrap around.
  __int128 base = origin == 0 ? 0 : origin == 1 ? __int128(position_) : __int128(length_);
  __int128 pos = base + offset;
  if (pos < 0 || pos > __int128(length_)) return kStreamInvalidArgument;
  position_ = size_t(pos);
  return kStreamOk;
}

int MemoryInputStream::Tell(int64_t* out) {
  if (!data_) return kStreamNoData;
  if (!out) return kStreamInvalidArgument;
  *out = position_ > size_t(INT64_MAX) ? INT64_MAX : int64_t(position_);
  return kStreamOk;
}

// ---------------------------------------------------------------------------
// BinaryInputStream

BinaryInputStream::BinaryInputStream() : stream_(nullptr) {}

BinaryInputStream::~BinaryInputStream() { stream_ = nullptr; }

int BinaryInputStream::SetInputStream(IInputStream* stream) {
  stream_ = stream;
  return kStreamOk;
}

int BinaryInputStream::Close() { return stream_ ? stream_->Close() : kStreamNoInput; }

int BinaryInputStream::Available(int64_t* out) {
  return stream_ ? stream_->Available(out) : kStreamNoInput;
}

int BinaryInputStream::Seek(int64_t offset, int origin) {
  return stream_ ? stream_->Seek(offset, origin) : kStreamNoInput;
}

int BinaryInputStream::Tell(int64_t* out) { return stream_ ? stream_->Tell(out) : kStreamNoInput; }

int BinaryInputStream::Read(void* buffer, size_t count, size_t* read) {
  if (!read) return kStreamInvalidArgument;
  if (!stream_) {
    *read = 0;
    return kStreamNoInput;
  }
  size_t total = 0;
  char* at = static_cast<char*>(buffer);
  for (;;) {
    size_t got = 0;
    int r = stream_->Read(at, count, &got);
    if (r != kStreamOk) {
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

int BinaryInputStream::ReadSegments(SegmentWriter writer, void* closure, size_t count,
                                    size_t* read) {
  if (!stream_) return kStreamNoInput;
  if (!read) return kStreamInvalidArgument;
  ForwardingRecord rec{this, closure, writer, 0, 0};
  for (;;) {
    size_t got = 0;
    int r = stream_->ReadSegments(ReadSegmentForwardingThunk, &rec, count, &got);
    if (r != kStreamOk) {
      if (r == kStreamWouldBlock && rec.delivered > 0) break;
      return r;
    }
    if (got > count) got = count;
    rec.delivered += got;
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
  if (r == kStreamOk) *out = v != 0;
  return r;
}

// ---------------------------------------------------------------------------
// Helpers

int CopySegmentToBuffer(IInputStream*, void* closure, const char* segment, size_t offset,
                        size_t count, size_t* written) {
  if (!closure) return kStreamInvalidArgument;
  if (count) std::memcpy(static_cast<char*>(closure) + offset, segment, count);
  *written = count;
  return kStreamOk;
}

int DiscardSegment(IInputStream*, void*, const char*, size_t, size_t count, size_t* written) {
  *written = count;
  return kStreamOk;
}

int ReadSegmentForwardingThunk(IInputStream*, void* closure, const char* segment, size_t offset,
                               size_t count, size_t* written) {
  ForwardingRecord* rec = static_cast<ForwardingRecord*>(closure);
  rec->lastResult =
      rec->writer(rec->reader, rec->closure, segment, offset + rec->delivered, count, written);
  return rec->lastResult;
}

int DiscardBytesFromInputStream(IInputStream* stream, size_t count) {
  if (!stream) return kStreamInvalidArgument;
  if (count == 0) return kStreamOk;
  // A count that no signed 64-bit offset can express lies past any data.
  if (count > size_t(INT64_MAX)) return kStreamInvalidArgument;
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
    size_t want = remaining < chunk ? remaining : chunk;
    size_t got = 0;
    r = stream->Read(scratch, want, &got);
    if (r != kStreamOk) {
      result = r;
      break;
    }
    if (got != want) {
      result = kStreamShortSkip;
      break;
    }
    remaining -= got;
  }
  std::free(scratch);
  return result;
}
