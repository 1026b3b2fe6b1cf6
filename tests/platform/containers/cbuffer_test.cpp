// CBuffer and CParamStructHelper: growth, positions, appends, transfers and failures.
#include "platform/containers/cbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reads from the current read position and takes an explicit length, so skipped bytes are left out
// and embedded NULs are kept.
std::string Data(const CBuffer& b) { return std::string(b.GetBuffer(), b.GetLength()); }

// A buffer whose reallocation can be made to fail.
class FailingBuffer : public CBuffer {
 public:
  bool fail = false;
  // Counts attempts, including the ones made to fail, so a test can tell a refused allocation from
  // one that was not tried.
  int reallocs = 0;
  void* Realloc(void* block, size_t size) override {
    ++reallocs;
    return fail ? nullptr : CBuffer::Realloc(block, size);
  }
};

TEST(CBuffer, GrowsInWholePagesByHalfTheCapacity) {
  FailingBuffer b;
  char chunk[5000];
  memset(chunk, 'x', sizeof chunk);
  // The return value is the offset at which the new bytes were placed, which is the length before
  // the call. The value size_t(-1) stands for failure.
  EXPECT_EQ(b.AddToBuffer(chunk, 10), 0u);
  EXPECT_EQ(b.GetCapacity(), 4096u);
  // 10 + 4086 fills the page of 4096 exactly, so no second reallocation may happen.
  EXPECT_EQ(b.AddToBuffer(chunk, 4086), 10u);
  EXPECT_EQ(b.GetCapacity(), 4096u);
  EXPECT_EQ(b.reallocs, 1);
  // One more byte forces growth: half as much again is 6144, rounded up to whole pages gives 8192.
  EXPECT_EQ(b.AddToBuffer(chunk, 1), 4096u);
  EXPECT_EQ(b.GetCapacity(), 8192u);
  // 1.5 x 8192 = 12288, already a page multiple; a larger need wins.
  EXPECT_EQ(b.AddToBuffer(chunk, 5000), 4097u);
  EXPECT_EQ(b.GetCapacity(), 12288u);
  // One and a half times 12288 is 18432, less than the 20000 asked for, so the request decides and
  // rounds up to five pages, 20480.
  EXPECT_TRUE(b.Reserve(20000));
  EXPECT_EQ(b.GetCapacity(), 20480u);
  EXPECT_EQ(b.AddToBuffer(chunk, 0), 9097u);
  EXPECT_EQ(b.GetLength(), 9097u);
}

TEST(CBuffer, FailedGrowthKeepsContentAndReportsFailure) {
  FailingBuffer b;
  b.AddToBuffer("abcdef", 6);
  size_t n = 2;
  // Reading into a null pointer skips the bytes. The failing calls below thus start with "cdef"
  // behind a read position of 2, not at the front of the block.
  ASSERT_TRUE(b.ReadFromBuffer(nullptr, &n));
  b.fail = true;
  std::string big(5000, 'y');
  EXPECT_EQ(b.AddToBuffer(big.data(), big.size()), static_cast<size_t>(-1));
  EXPECT_EQ(b.LockBufferForAdd(big.size()), nullptr);
  EXPECT_EQ(b.AppendTStringToBuffer(big.data(), big.size()), static_cast<size_t>(-1));
  EXPECT_FALSE(b.InsertToBuffer("z", 1, 6000));
  EXPECT_FALSE(b.Reserve(100000));
  EXPECT_EQ(Data(b), "cdef");  // moved to the front, otherwise unchanged
  EXPECT_EQ(b.GetCapacity(), 4096u);
  // Overflowing sizes fail before any allocation.
  int before = b.reallocs;
  EXPECT_EQ(b.AddToBuffer("x", SIZE_MAX), static_cast<size_t>(-1));
  EXPECT_FALSE(b.InsertToBuffer("x", 2, SIZE_MAX));
  EXPECT_EQ(b.reallocs, before);
  // A failing shrink keeps the old block.
  EXPECT_TRUE(b.ReleaseExtra());
  EXPECT_EQ(Data(b), "cdef");
}

TEST(CBuffer, ReadPositionAndCompaction) {
  CBuffer b;
  b.AddToBuffer("abcdef", 6);
  char out[8] = {};
  // The count works both ways: it carries the wanted size in and the size actually read out.
  // Below, 100 is cut down to the 5 bytes left.
  size_t n = 3;
  ASSERT_TRUE(b.ReadFromBuffer(out, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(b.GetLength(), 3u);
  EXPECT_EQ(b.GetBuffer(), b.GetStart() + 3);  // nothing moved yet
  // Adding first moves the unread "def" to the front, so the returned offset 3 refers to the
  // compacted data. Pointers from GetBuffer taken earlier no longer match.
  EXPECT_EQ(b.AddToBuffer("gh", 2), 3u);
  EXPECT_EQ(b.GetBuffer(), b.GetStart());
  EXPECT_EQ(Data(b), "defgh");
  n = 100;
  ASSERT_TRUE(b.ReadFromBuffer(nullptr, &n));
  EXPECT_EQ(n, 5u);
  EXPECT_FALSE(b.ReadFromBuffer(nullptr, &n));
}

TEST(CBuffer, StringAppends) {
  CBuffer b;
  EXPECT_EQ(b.AppendStringToBuffer("ab"), 0u);
  // Append writes over the previous terminator, so "cd" starts at 2 and the five bytes end in a
  // single NUL.
  EXPECT_EQ(b.AppendStringToBuffer("cd"), 2u);
  EXPECT_EQ(std::string(b.GetBuffer(), b.GetLength()), std::string("abcd\0", 5));

  CBuffer w;
  EXPECT_EQ(w.AppendWStringToBuffer(u"ab"), 0u);
  // Offsets are in bytes: the first string takes 6 with its terminator, and the second starts on
  // that terminator at 4 and ends at 10.
  EXPECT_EQ(w.AppendWStringToBuffer(u"\u0100c"), 4u);  // high byte 0x01 kept
  EXPECT_EQ(w.GetLength(), 10u);
  EXPECT_EQ(memcmp(w.GetBuffer(), u"ab\u0100c", 10), 0);
  // Unlike Append, Add leaves the earlier terminator in place. "x" starts at 10 and takes 4 bytes,
  // which explains the inner NUL in the comparison below.
  EXPECT_EQ(w.AddWStringToBuffer(u"x"), 10u);
  EXPECT_EQ(w.GetLength(), 14u);
  EXPECT_EQ(w.AppendWStringToBuffer("yz"), 12u);  // the locale's text, converted
  EXPECT_EQ(w.GetLength(), 18u);
  EXPECT_EQ(memcmp(w.GetBuffer(), u"ab\u0100c\0xyz", 18), 0);
  EXPECT_EQ(w.AddWStringToBuffer("q"), 18u);
  EXPECT_EQ(w.GetLength(), 22u);

  CBuffer t;
  EXPECT_EQ(t.AppendTStringToBuffer("abc", 3), 3u);  // offset of the added NUL
  EXPECT_EQ(t.GetLength(), 4u);
  // The given length already covers a NUL, so no second one is added. The text replaces the old
  // terminator at 3, and the total is 3 + 3 = 6.
  EXPECT_EQ(t.AppendTStringToBuffer("de\0", 3), 3u);  // already terminated
  EXPECT_EQ(std::string(t.GetBuffer(), t.GetLength()), std::string("abcde\0", 6));
  EXPECT_EQ(t.AppendTStringToBuffer("zz", 0), 5u);
}

TEST(CBuffer, LockReleaseInsertDelete) {
  CBuffer b;
  EXPECT_EQ(b.LockBufferForAdd(0), b.GetBuffer());
  char* p = b.LockBufferForAdd(3);
  ASSERT_NE(p, nullptr);
  memcpy(p, "xyz", 3);
  // Locking reserves room without changing the length; ReleaseBuffer commits what was written. A
  // count above the capacity is refused and commits nothing.
  EXPECT_FALSE(b.ReleaseBuffer(b.GetCapacity() + 1));
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_TRUE(b.ReleaseBuffer(3));
  EXPECT_EQ(Data(b), "xyz");

  // Despite the name, the bytes overwrite what is at the offset instead of shifting it: "yz" is
  // replaced by "AB".
  EXPECT_TRUE(b.InsertToBuffer("AB", 2, 1));
  EXPECT_EQ(Data(b), "xAB");
  // Offset 5 lies beyond the length of 3, so bytes 3 and 4 are filled with zeros before "Q" is
  // written.
  EXPECT_TRUE(b.InsertToBuffer("Q", 1, 5));
  EXPECT_EQ(Data(b), std::string("xAB\0\0Q", 6));

  CBuffer d;
  d.AddToBuffer("abcdefg", 7);
  EXPECT_TRUE(d.DeleteFromBuffer(2, 3));
  EXPECT_EQ(Data(d), "abfg");
  CBuffer e;
  e.AddToBuffer("abcdefg", 7);
  // 5 + 3 passes the end at 7, and offset 8 is outside even for zero bytes. Both are refused whole
  // instead of being clipped.
  EXPECT_FALSE(e.DeleteFromBuffer(5, 3));
  EXPECT_FALSE(e.DeleteFromBuffer(8, 0));
  EXPECT_EQ(Data(e), "abcdefg");
}

TEST(CBuffer, DetachTransferAndCopy) {
  CBuffer empty;
  size_t n = 99;
  EXPECT_EQ(empty.Detach(&n), nullptr);
  EXPECT_EQ(n, 0u);

  CBuffer b;
  b.AddToBuffer("hello world", 11);
  size_t k = 6;
  b.ReadFromBuffer(nullptr, &k);
  // The six skipped bytes must not show in the detached block: it begins with "world", and the
  // buffer is left with neither content nor capacity.
  char* block = b.Detach(&n);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, n), "world");
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetCapacity(), 0u);

  CBuffer owner(block, n);  // takes the block over
  CBuffer target;
  target.AddToBuffer("old", 3);
  // Assignment moves the block and empties its source. If both objects kept it, each would free
  // the same memory.
  target = owner;
  EXPECT_EQ(Data(target), "world");
  EXPECT_EQ(owner.GetStart(), nullptr);
  CBuffer& self = target;
  // Because assignment empties its source, assigning to itself has to be recognised or the content
  // would be lost.
  target = self;
  EXPECT_EQ(Data(target), "world");

  char out[5];
  EXPECT_TRUE(target.CopyTo(out, 5));
  EXPECT_EQ(std::string(out, 5), "world");
  EXPECT_FALSE(target.CopyTo(out, 4));
  EXPECT_FALSE(target.CopyTo(nullptr, 5));
  EXPECT_TRUE(target.CopyTo(out, 5, 2));
  EXPECT_FALSE(target.CopyTo(out, 5, 6));
  EXPECT_FALSE(target.CopyTo(out, 1, 2));
}

TEST(CBuffer, RawAttributes) {
  CBuffer b;
  ASSERT_TRUE(b.AddRawAttributeDWORD(7, 0x01020304));
  ASSERT_TRUE(b.AddRawAttributeULONGLONG(8, 0x1122334455667788ULL));
  // Each attribute is a 4-byte id, a 4-byte length and the data, low byte first. The text "A" is
  // stored as UTF-16 with its terminator, so its length is 4; "B" is widened and gets 4 too.
  ASSERT_TRUE(b.AddRawAttributeStringW(9, u"A"));
  ASSERT_TRUE(b.AddRawAttributeStringA(10, "B"));
  ASSERT_TRUE(b.AddRawAttribute(0, nullptr, 0));
  const unsigned char expect[] = {7, 0, 0, 0,   4, 0,    0,    0,    4,    3,    2,    1,    8,    0, 0,
                                  0, 8, 0, 0,   0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 9, 0,
                                  0, 0, 4, 0,   0, 0,    'A',  0,    0,    0,    10,   0,    0,    0, 4,
                                  0, 0, 0, 'B', 0, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0};
  ASSERT_EQ(b.GetLength(), sizeof expect);
  EXPECT_EQ(memcmp(b.GetBuffer(), expect, sizeof expect), 0);
}

TEST(CBuffer, IsUniqueStringIgnoresAsciiCase) {
  CBuffer b;
  EXPECT_TRUE(b.IsUniqueString("x"));
  // The 11 bytes are two strings, each with its own NUL: 6 for "Alpha" and 5 for "beta".
  b.AddToBuffer("Alpha\0beta\0", 11);
  EXPECT_FALSE(b.IsUniqueString("ALPHA"));
  EXPECT_FALSE(b.IsUniqueString("beta"));
  EXPECT_TRUE(b.IsUniqueString("alph"));
  EXPECT_TRUE(b.IsUniqueString("gamma"));
  // The last string now ends at the buffer's length and not at a NUL, so the comparison must stop
  // there without reading further.
  b.AddToBuffer("gam", 3);  // no terminator after the last string
  EXPECT_FALSE(b.IsUniqueString("GAM"));
  EXPECT_TRUE(b.IsUniqueString("gamma"));
}

// The name is stored as a byte offset from the start of the record. A pointer would dangle as soon
// as the block is reallocated, while an offset survives that and the detach.
struct Record {
  uint32_t name_offset;
  uint32_t flags;
};

TEST(CParamStructHelper, RecordWithStringsInOneBlock) {
  CParamStructHelper<Record> r;
  EXPECT_EQ(r.GetLength(), sizeof(Record));
  EXPECT_EQ(r->flags, 0u);
  // The string lands right behind the 8-byte record, so the offset is 8. The block may have moved,
  // which is why the record is reached afresh through r-> afterwards.
  size_t at = r.AddToBuffer("name", 5);
  r->name_offset = static_cast<uint32_t>(at);
  r->flags = 3;
  r.ReleaseExtra();
  size_t n = 0;
  char* block = r.Detach(&n);
  ASSERT_EQ(n, sizeof(Record) + 5);
  const Record* rec = reinterpret_cast<const Record*>(block);
  EXPECT_EQ(rec->flags, 3u);
  EXPECT_STREQ(block + rec->name_offset, "name");
  free(block);
}

TEST(CParamStructHelperDeathTest, MissingRecordAborts) {
  // The body runs in a child process whose error output must contain "ABORT". Empty() removes the
  // record too, so r-> has nothing left to refer to.
  EXPECT_DEATH(
      {
        CParamStructHelper<Record> r;
        r.Empty();
        (void)r->flags;
      },
      "ABORT");
}

}  // namespace
