// Byte input streams: an abstract stream that hands out its data segment by
// segment, a stream over a block of memory, a typed reader of big- and
// little-endian integers over another stream, and helpers that copy, drop and
// skip data. Every operation returns an int result code (0 = success).
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the stream layer.
enum StreamResult {
  kStreamOk = 0,
  kStreamNoData = 2,            // the memory stream holds no data
  kStreamWouldBlock = 3,        // nothing available at the moment
  kStreamNotSupported = 6,      // the stream does not support the operation
  kStreamShortSkip = 9,         // fewer octets skipped than asked
  kStreamNoInput = 12,          // the typed reader has no underlying stream
  kStreamInvalidArgument = 13,  // bad argument or a position outside the data
  kStreamShortRead = 15,        // fewer octets than the width of a typed value
};

class IInputStream;

// Receives count octets at segment; offset is how many octets this
// ReadSegments call has already delivered to the same closure. Stores the
// octets consumed (at most count) in *written; returns 0 to accept.
typedef int (*SegmentWriter)(IInputStream* stream, void* closure, const char* segment, size_t offset,
                             size_t count, size_t* written);

class IInputStream {
 public:
  virtual ~IInputStream() {}
  virtual int Close() = 0;
  virtual int Available(int64_t* out) = 0;
  virtual int Read(void* buffer, size_t count, size_t* read) = 0;
  virtual int ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) = 0;
  // origin 0: from the start, 1: from the current position, 2: from the end.
  virtual int Seek(int64_t offset, int origin) = 0;
  virtual int Tell(int64_t* out) = 0;
};

class IBinaryInputStream : public IInputStream {
 public:
  virtual int SetInputStream(IInputStream* stream) = 0;
  virtual int ReadBoolean(bool* out) = 0;
  virtual int Read8(uint8_t* out) = 0;
  virtual int Read16be(uint16_t* out) = 0;
  virtual int Read16le(uint16_t* out) = 0;
  virtual int Read32be(uint32_t* out) = 0;
  virtual int Read32le(uint32_t* out) = 0;
  virtual int Read64be(uint64_t* out) = 0;
  virtual int Read64le(uint64_t* out) = 0;
};

// A stream over a block of memory. The octets are not copied: a block that
// the stream does not own must outlive it.
class MemoryInputStream : public IInputStream {
 public:
  MemoryInputStream();
  ~MemoryInputStream() override;
  MemoryInputStream(const MemoryInputStream&) = delete;
  MemoryInputStream& operator=(const MemoryInputStream&) = delete;

  // Serves length octets at data from position 0; with owns set the block is
  // released with free() when the stream drops it. Null data or length 0: 13.
  int Init(const char* data, size_t length, bool owns);
  void Clear();
  size_t GetRemainingLength() const { return m_length - m_position; }

  int Close() override;
  int Available(int64_t* out) override;
  int Read(void* buffer, size_t count, size_t* read) override;
  int ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) override;
  int Seek(int64_t offset, int origin) override;
  int Tell(int64_t* out) override;

 private:
  bool m_owns;
  const char* m_data;
  size_t m_position;
  size_t m_length;
};

// Typed reads over a borrowed stream (never closed by the destructor).
class BinaryInputStream : public IBinaryInputStream {
 public:
  BinaryInputStream();
  ~BinaryInputStream() override;
  BinaryInputStream(const BinaryInputStream&) = delete;
  BinaryInputStream& operator=(const BinaryInputStream&) = delete;

  int Close() override;
  int Available(int64_t* out) override;
  int Read(void* buffer, size_t count, size_t* read) override;
  int ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) override;
  int Seek(int64_t offset, int origin) override;
  int Tell(int64_t* out) override;

  int SetInputStream(IInputStream* stream) override;
  int ReadBoolean(bool* out) override;
  int Read8(uint8_t* out) override;
  int Read16be(uint16_t* out) override;
  int Read16le(uint16_t* out) override;
  int Read32be(uint32_t* out) override;
  int Read32le(uint32_t* out) override;
  int Read64be(uint64_t* out) override;
  int Read64le(uint64_t* out) override;

 private:
  IInputStream* m_stream;
};

// Segment writer whose closure is the target buffer: copies the segment to
// buffer + offset. A null buffer: 13.
int CopySegmentToBuffer(IInputStream* stream, void* closure, const char* segment, size_t offset, size_t count,
                        size_t* written);
// Segment writer that consumes everything it is offered.
int DiscardSegment(IInputStream* stream, void* closure, const char* segment, size_t offset, size_t count,
                   size_t* written);
// The writer BinaryInputStream::ReadSegments hands its underlying stream; its
// closure is the reader's forwarding record.
int ReadSegmentForwardingThunk(IInputStream* stream, void* closure, const char* segment, size_t offset,
                               size_t count, size_t* written);
// Skips count octets: by seeking when the stream can, else by reading.
int DiscardBytesFromInputStream(IInputStream* stream, size_t count);
