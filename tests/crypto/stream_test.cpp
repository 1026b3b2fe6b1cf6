// Input streams: memory and binary streams, seeks, segmented reads and discarding.
#include "crypto/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Rising values make byte order visible in typed reads, and the ninth octet is non-zero with its
// low bit clear. The literal adds a terminating zero, so tests pass lengths explicitly instead of
// using sizeof.
const char kBytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x80";

// A stream that delivers its data in small pieces and can be told to answer
// "nothing available" (3) or "not supported" (6) for some operations.
class ScriptedStream : public IInputStream {
 public:
  explicit ScriptedStream(std::string data, size_t piece) : data(std::move(data)), piece(piece) {}
  int Close() override { return 0; }
  int Available(int64_t* out) override {
    *out = int64_t(data.size() - pos);
    return 0;
  }
  // Delivers at most piece octets per call: ten octets with a piece of 3 arrive as 3, 3, 3, 1 and
  // then 0. With blockAfter set to 2, the third and later calls answer kStreamWouldBlock and leave
  // *read untouched; 0 turns blocking off.
  int Read(void* buffer, size_t count, size_t* read) override {
    if (blockAfter && reads >= blockAfter) return kStreamWouldBlock;
    ++reads;
    size_t n = std::min({count, piece, data.size() - pos});
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    *read = n;
    return 0;
  }
  // Offers one piece per call and always passes itself as the stream and 0 as the offset. A
  // wrapper that reads several pieces must therefore supply its own stream pointer and running
  // offset to the caller's writer.
  int ReadSegments(SegmentWriter writer, void* closure, size_t count, size_t* read) override {
    if (segmentsCode) return segmentsCode;
    size_t n = std::min({count, piece, data.size() - pos});
    if (n == 0) {
      *read = 0;
      return 0;
    }
    *read = 0;
    // The position moves by what the writer reports as taken, and not at all if it returns
    // non-zero. The refusal is not passed on: the call still returns 0.
    if (writer(this, closure, data.data() + pos, 0, n, read) == 0) pos += *read;
    return 0;
  }
  int Seek(int64_t, int) override { return seekCode; }
  int Tell(int64_t* out) override {
    *out = int64_t(pos);
    return 0;
  }

  std::string data;
  size_t piece;
  size_t pos = 0;
  int reads = 0;
  int blockAfter = 0;
  int segmentsCode = 0;
  // Seeking is unsupported by default, which pushes DiscardBytesFromInputStream to its fallbacks.
  int seekCode = kStreamNotSupported;
};

}  // namespace

TEST(MemoryInputStream, EmptyAndClosedStreamsAnswerNoData) {
  MemoryInputStream m;
  int64_t v = 0;
  size_t got = 0;
  char buf[4];
  // Zero length and a null buffer are both refused, and the stream then still behaves as one that
  // was never given data.
  EXPECT_EQ(m.Init(kBytes, 0, false), kStreamInvalidArgument);
  EXPECT_EQ(m.Init(nullptr, 3, false), kStreamInvalidArgument);
  EXPECT_EQ(m.Available(&v), kStreamNoData);
  EXPECT_EQ(m.Read(buf, 1, &got), kStreamNoData);
  EXPECT_EQ(m.Seek(0, 0), kStreamNoData);
  EXPECT_EQ(m.Tell(&v), kStreamNoData);
  ASSERT_EQ(m.Init(kBytes, 4, false), 0);
  EXPECT_EQ(m.Close(), 0);
  EXPECT_EQ(m.Available(&v), kStreamNoData);
  // A second Close on a closed stream is harmless and returns 0.
  EXPECT_EQ(m.Close(), 0);
}

TEST(MemoryInputStream, SeekBoundsAndReadsPastTheEnd) {
  MemoryInputStream m;
  ASSERT_EQ(m.Init(kBytes, 8, false), 0);
  int64_t pos = -1;
  EXPECT_EQ(m.Seek(0, 2), 0);
  EXPECT_EQ(m.Tell(&pos), 0);
  EXPECT_EQ(pos, 8);
  // Origin 0 counts from the start, 1 from the current position, 2 from the end. With 8 octets and
  // position 3, {1, 2} gives 9 and {-9, 1} gives -6, both out of range. The INT64 extremes check
  // that the sum is not allowed to overflow into a valid position.
  struct {
    int64_t offset;
    int origin;
  } bad[] = {{1, 2}, {-1, 0}, {9, 0}, {-9, 1}, {INT64_MAX, 1}, {INT64_MIN, 2}, {INT64_MIN, 0}};
  // Starting at 3 rather than 0 shows that a refused seek leaves the position alone instead of
  // resetting it.
  ASSERT_EQ(m.Seek(3, 0), 0);
  for (auto& b : bad) {
    EXPECT_EQ(m.Seek(b.offset, b.origin), kStreamInvalidArgument) << b.offset << " " << b.origin;
    EXPECT_EQ(m.Tell(&pos), 0);
    EXPECT_EQ(pos, 3);
  }
  EXPECT_EQ(m.Seek(-3, 1), 0);
  EXPECT_EQ(m.GetRemainingLength(), 8u);

  ASSERT_EQ(m.Seek(5, 0), 0);
  char buf[16] = {};
  size_t got = 99;
  // From position 5 of 8 only three octets remain, so a 16-octet request is cut to 3 and still
  // succeeds.
  EXPECT_EQ(m.Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buf, 3), "\x06\x07\x08");
  // At the end a read succeeds with a count of 0; kStreamNoData is the answer of a stream without
  // a buffer.
  EXPECT_EQ(m.Read(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);

  // Reading into a null buffer: the copying writer refuses, nothing moves.
  ASSERT_EQ(m.Seek(0, 0), 0);
  EXPECT_EQ(m.Read(nullptr, 4, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(m.GetRemainingLength(), 8u);
}

TEST(MemoryInputStream, OwnedBlockIsFreedOnceOnClose) {
  // Run under the address sanitizer this catches a double free.
  char* block = static_cast<char*>(std::malloc(16));
  std::memset(block, 7, 16);
  {
    MemoryInputStream m;
    // Passing true hands the malloc block to the stream, so the test must not free it. Close frees
    // it, and the destructor that follows must not do so again.
    ASSERT_EQ(m.Init(block, 16, true), 0);
    EXPECT_EQ(m.Close(), 0);
  }
  char* other = static_cast<char*>(std::malloc(4));
  MemoryInputStream m;
  ASSERT_EQ(m.Init(other, 4, true), 0);
  // The second Init borrows a constant array, so the ownership flag has to be replaced along with
  // the pointer; otherwise the destructor would free static data.
  ASSERT_EQ(m.Init(kBytes, 4, false), 0);  // frees the owned block
  int64_t left = 0;
  EXPECT_EQ(m.Available(&left), 0);
  EXPECT_EQ(left, 4);
}

TEST(BinaryInputStream, TypedReads) {
  MemoryInputStream m;
  BinaryInputStream b;
  ASSERT_EQ(m.Init(kBytes, 9, false), 0);
  ASSERT_EQ(b.SetInputStream(&m), 0);
  uint16_t v16 = 0;
  ASSERT_EQ(b.Read16be(&v16), 0);
  EXPECT_EQ(v16, 0x0102);
  ASSERT_EQ(b.Seek(0, 0), 0);
  ASSERT_EQ(b.Read16le(&v16), 0);
  EXPECT_EQ(v16, 0x0201);
  ASSERT_EQ(b.Seek(0, 0), 0);
  uint64_t v64 = 0;
  ASSERT_EQ(b.Read64be(&v64), 0);
  EXPECT_EQ(v64, 0x0102030405060708ull);
  bool flag = false;
  // The eight octets of Read64be are consumed, so this reads the ninth, 0x80: any non-zero octet
  // counts as true, not just 1.
  ASSERT_EQ(b.ReadBoolean(&flag), 0);
  EXPECT_TRUE(flag);
  // Position 6 of 9 leaves three octets, one fewer than a 32-bit read needs.
  ASSERT_EQ(b.Seek(6, 0), 0);
  uint32_t v32 = 0;
  EXPECT_EQ(b.Read32be(&v32), kStreamShortRead);
  int64_t left = -1;
  EXPECT_EQ(b.Available(&left), 0);
  EXPECT_EQ(left, 0);  // the three octets that arrived are consumed
  ASSERT_EQ(b.Seek(0, 0), 0);
  ASSERT_EQ(b.Read32le(&v32), 0);
  EXPECT_EQ(v32, 0x04030201u);
  ASSERT_EQ(b.Seek(0, 0), 0);
  ASSERT_EQ(b.Read64le(&v64), 0);
  EXPECT_EQ(v64, 0x0807060504030201ull);
}

TEST(BinaryInputStream, WithoutStream) {
  BinaryInputStream b;
  char buf[2];
  // Starts at 5 so that the check below proves Read sets the count to 0 even when it fails.
  size_t got = 5;
  EXPECT_EQ(b.Read(buf, 2, &got), kStreamNoInput);
  EXPECT_EQ(got, 0u);
  int64_t v;
  EXPECT_EQ(b.Available(&v), kStreamNoInput);
  EXPECT_EQ(b.Seek(0, 0), kStreamNoInput);
  EXPECT_EQ(b.Tell(&v), kStreamNoInput);
  EXPECT_EQ(b.Close(), kStreamNoInput);
  // This gives the same answer as the other calls, so the missing stream is noticed before any
  // segment is requested.
  EXPECT_EQ(b.ReadSegments(DiscardSegment, nullptr, 2, &got), kStreamNoInput);
  uint8_t o;
  EXPECT_EQ(b.Read8(&o), kStreamNoInput);
}

TEST(BinaryInputStream, ReadGathersPiecesAndStopsAtNothingAvailable) {
  ScriptedStream s("abcdefghij", 3);
  BinaryInputStream b;
  b.SetInputStream(&s);
  char buf[16] = {};
  size_t got = 0;
  // Seven octets from pieces of at most 3 take three reads: 3 + 3 + 1.
  ASSERT_EQ(b.Read(buf, 7, &got), 0);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(buf, 7), "abcdefg");

  ScriptedStream t("abcdefghij", 3);
  // Two reads of 3 succeed and the third would block, so the gathered count is 6.
  t.blockAfter = 2;
  b.SetInputStream(&t);
  ASSERT_EQ(b.Read(buf, 10, &got), 0);  // 3 after some data ends the read
  EXPECT_EQ(got, 6u);
  // The stream is still blocked, and with nothing gathered the code itself is returned instead of
  // a short success.
  EXPECT_EQ(b.Read(buf, 10, &got), kStreamWouldBlock);  // 3 with nothing read
  EXPECT_EQ(got, 0u);
}

TEST(BinaryInputStream, ReadSegmentsForwardsOffsetsAndTheReader) {
  ScriptedStream s("abcdefghij", 4);
  BinaryInputStream b;
  b.SetInputStream(&s);
  // The expected reader is the BinaryInputStream, not the ScriptedStream beneath it, since a
  // writer should see the stream it was called through.
  struct Seen {
    IInputStream* reader;
    std::vector<size_t> offsets;
    std::string data;
  } seen{&b, {}, {}};
  // The lambda captures nothing; its state reaches it through closure.
  auto writer = [](IInputStream* stream, void* closure, const char* seg, size_t offset, size_t count,
                   size_t* written) -> int {
    Seen* sn = static_cast<Seen*>(closure);
    EXPECT_EQ(stream, sn->reader);
    sn->offsets.push_back(offset);
    // The first piece arrives at offset 0 and is taken. The second arrives at offset 4, a figure
    // that must come from the wrapper because the scripted stream passes 0 each time.
    if (offset >= 4) {  // refuse once 4 octets are in
      *written = 0;
      return 1;
    }
    sn->data.append(seg, count);
    *written = count;
    return 0;
  };
  size_t got = 0;
  // A writer's refusal ends the loop but is not an error: the result is 0 with the 4 octets taken
  // so far.
  ASSERT_EQ(b.ReadSegments(writer, &seen, 10, &got), 0);
  EXPECT_EQ(seen.offsets, (std::vector<size_t>{0, 4}));
  EXPECT_EQ(seen.data, "abcd");
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(s.pos, 4u);  // the refused segment stays in the stream
}

TEST(DiscardBytesFromInputStream, SeekSegmentsAndReadFallbacks) {
  EXPECT_EQ(DiscardBytesFromInputStream(nullptr, 1), kStreamInvalidArgument);
  MemoryInputStream m;
  ASSERT_EQ(m.Init(kBytes, 8, false), 0);
  EXPECT_EQ(DiscardBytesFromInputStream(&m, 0), 0);
  ASSERT_EQ(m.Seek(2, 0), 0);
  // Position 2 plus 7 is 9, past the end at 8, so the skip is refused whole and six octets remain.
  EXPECT_EQ(DiscardBytesFromInputStream(&m, 7), kStreamInvalidArgument);
  EXPECT_EQ(m.GetRemainingLength(), 6u);
  // SIZE_MAX does not fit a signed 64-bit offset where size_t has 64 bits; converted to one it
  // would be -1, a step backwards, so it must be refused.
  EXPECT_EQ(DiscardBytesFromInputStream(&m, SIZE_MAX), kStreamInvalidArgument);
  EXPECT_EQ(DiscardBytesFromInputStream(&m, 6), 0);
  int64_t left = -1;
  EXPECT_EQ(m.Available(&left), 0);
  EXPECT_EQ(left, 0);

  // No seek: skipped through segments; a short one gives 9.
  ScriptedStream s(std::string(10, 'x'), 16);
  EXPECT_EQ(DiscardBytesFromInputStream(&s, 4), 0);
  EXPECT_EQ(s.pos, 4u);
  // Six octets are left after the first skip, one fewer than asked for.
  EXPECT_EQ(DiscardBytesFromInputStream(&s, 7), kStreamShortSkip);

  // Neither seek nor segments: 6.
  ScriptedStream n(std::string(10, 'x'), 16);
  n.segmentsCode = kStreamNotSupported;
  EXPECT_EQ(DiscardBytesFromInputStream(&n, 4), kStreamNotSupported);

  // Segments fail otherwise: plain reads in chunks.
  std::string big(10000, 'y');
  ScriptedStream r(big, 5000);
  r.segmentsCode = kStreamWouldBlock;
  // One read delivers at most 5000 octets, so skipping 9000 needs at least two and the position
  // must land exactly on 9000.
  EXPECT_EQ(DiscardBytesFromInputStream(&r, 9000), 0);
  EXPECT_EQ(r.pos, 9000u);
  // 1000 octets remain of the 2000 requested, so the read fallback reports a short skip just as
  // the segment path does.
  EXPECT_EQ(DiscardBytesFromInputStream(&r, 2000), kStreamShortSkip);
}
