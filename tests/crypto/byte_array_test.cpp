// CountedPtr and ByteArray: shared storage, windows, clones, copies and caller errors.
#include "crypto/byte_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pins down who shares octets with whom. A CountedPtr counts the owners of one object, and a
// ByteArray is a window, an offset and a length, onto counted storage. Copies and SetBuffer share
// that storage, so a write or resize through one window shows in the others, while the clones get
// storage of their own. Calls that can be refused return false and leave the target as it was;
// breaking an index or range rule aborts, which the death tests check.
ByteArray Bytes(const std::string& s) {
  ByteArray a;
  if (!s.empty()) {
    EXPECT_TRUE(a.CopyData(static_cast<long>(s.size()), reinterpret_cast<const unsigned char*>(s.data())));
  }
  return a;
}

std::string Str(const ByteArray& a) {
  if (a.IsEmpty()) return std::string();
  return std::string(reinterpret_cast<const char*>(a.GetData()), static_cast<size_t>(a.Length()));
}

// Counts constructions and destructions in statics shared by the tests, so a test zeroes those it
// reads before it starts. The virtual destructor lets a Derived be destroyed through a Tracked
// pointer and still be counted once.
struct Tracked {
  static int constructed;
  static int destroyed;
  Tracked() { ++constructed; }
  virtual ~Tracked() { ++destroyed; }
  int value = 7;
};
int Tracked::constructed = 0;
int Tracked::destroyed = 0;

struct Derived : Tracked {
  int extra = 9;
};

TEST(CountedPtr, LastReleaseDestroysOnceAndCopiesShare) {
  Tracked::constructed = Tracked::destroyed = 0;
  {
    CountedPtr<Tracked> a = MakeCounted<Tracked>();
    ASSERT_TRUE(a);
    EXPECT_EQ(1, a.UseCount());
    CountedPtr<Tracked> b = a;
    CountedPtr<Tracked> c;
    c = b;
    c = c;  // self-assignment changes nothing
    // a, b and c each hold one reference. Releasing b leaves two, and the end of the block drops
    // those, destroying the object once.
    EXPECT_EQ(3, a.UseCount());
    EXPECT_EQ(a.get(), c.get());
    b.Release();
    EXPECT_FALSE(b);
    EXPECT_EQ(nullptr, b.counter());
    EXPECT_EQ(0, Tracked::destroyed);
  }
  EXPECT_EQ(1, Tracked::constructed);
  EXPECT_EQ(1, Tracked::destroyed);
}

TEST(CountedPtr, DerivedConvertsToBaseSharingTheCounter) {
  Tracked::destroyed = 0;
  CountedPtr<Tracked> base;
  {
    CountedPtr<Derived> d = MakeCounted<Derived>();
    base = d;
    EXPECT_EQ(2, d.UseCount());
  }
  // d is gone by now, so base alone keeps the Derived object alive.
  EXPECT_EQ(7, base->value);
  EXPECT_EQ(0, Tracked::destroyed);
  base.Release();
  EXPECT_EQ(1, Tracked::destroyed);
}

TEST(CountedPtr, HandBuiltAndAdoptedBlocks) {
  Tracked::destroyed = 0;
  RefCountObj<Tracked>* block = RefCountObj<Tracked>::Allocate();
  ASSERT_NE(nullptr, block);
  new (block->Object()) Tracked();
  // Marks the object in the block as built, so that the last release runs its destructor. The
  // block comes with a count of one, which the CountedPtr takes over: UseCount is 1, not 2.
  block->SetConstructed(true);
  {
    CountedPtr<Tracked> p(block);
    EXPECT_EQ(1, p.UseCount());
  }
  EXPECT_EQ(1, Tracked::destroyed);

  Tracked* obj = new Derived();
  {
    // Here the object was made with new and the count lives in a block of its own, which deletes
    // the object at the last release.
    CountedPtr<Tracked> p(obj, RefCount_del<Tracked>::Allocate(obj));
    CountedPtr<Tracked> q = p;
  }
  // The total for the whole test: one object from each half.
  EXPECT_EQ(2, Tracked::destroyed);
}

TEST(CountedPtr, CountsAreAtomicAcrossThreads) {
  Tracked::destroyed = 0;
  CountedPtr<Tracked> p = MakeCounted<Tracked>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([p] {
      for (int i = 0; i < 20000; ++i) {
        CountedPtr<Tracked> q = p;
      }
    });
  for (auto& t : threads) t.join();
  // The lambdas held copies of p, and four threads made 20000 more each. Had any of those 80000
  // increments or decrements been lost, the count would not be back at 1.
  EXPECT_EQ(1, p.UseCount());
  p.Release();
  EXPECT_EQ(1, Tracked::destroyed);
}

TEST(ByteArray, CopiesShareAndClonesDoNot) {
  ByteArray a = Bytes("hello");
  ByteArray b(a);
  ByteArray c;
  c = a;
  b.ElementAt(0) = 'J';
  EXPECT_EQ("Jello", Str(a));
  EXPECT_EQ("Jello", Str(c));

  ByteArray d, e;
  ASSERT_TRUE(d.Clone(a));
  // Skipping 0 octets makes this a full copy in separate storage.
  ASSERT_TRUE(e.TruncatedClone(a, 0));
  a.ElementAt(0) = 'C';
  EXPECT_EQ("Jello", Str(d));
  EXPECT_EQ("Jello", Str(e));
  EXPECT_NE(a.GetBuffer(), d.GetBuffer());
  EXPECT_NE(a.GetBuffer(), e.GetBuffer());
}

TEST(ByteArray, CloneCopiesWholeStorageAndKeepsWindow) {
  ByteArray all = Bytes("0123456789");
  ByteArray w;
  ASSERT_TRUE(w.SetBuffer(all, 4, 4));
  ByteArray c;
  ASSERT_TRUE(c.Clone(w));
  // The window shows 4 octets, but the clone takes all 10 of the storage and keeps offset 4.
  EXPECT_EQ(10, c.GetBuffer()->GetSize());
  EXPECT_EQ(4, c.GetOffset());
  EXPECT_EQ("4567", Str(c));
  EXPECT_NE(all.GetBuffer(), c.GetBuffer());
}

TEST(ByteArray, SetSizeResizesSharedStorageAndMovesOnlyThisWindow) {
  ByteArray all = Bytes("0123456789");
  ByteArray w, other;
  ASSERT_TRUE(w.SetBuffer(all, 3, 2));
  ASSERT_TRUE(other.SetBuffer(all, 1, 2));
  // The storage shrinks from 10 to 8 octets for all three arrays. Only w is moved, to offset 0
  // with length 8; other stays at offset 1, and all still reports 10, so a window's length may
  // exceed the storage after a resize through another one.
  ASSERT_TRUE(w.SetSize(8));
  EXPECT_EQ(0, w.GetOffset());
  EXPECT_EQ("01234567", Str(w));
  EXPECT_EQ(8, all.GetBuffer()->GetSize());
  EXPECT_EQ(1, other.GetOffset());
  EXPECT_EQ("12", Str(other));
  EXPECT_EQ(10, all.Length());  // windows keep their lengths
}

TEST(ByteArray, TruncatedCloneCases) {
  ByteArray target = Bytes("keep");
  ByteArray empty;
  // An empty source counts as success and leaves the target alone, so true does not mean that
  // something was copied.
  EXPECT_TRUE(target.TruncatedClone(empty, 0));
  EXPECT_EQ("keep", Str(target));

  ByteArray one = Bytes("x");
  // The number of octets to skip must be below the source's length, here 1.
  EXPECT_FALSE(target.TruncatedClone(one, 1));
  EXPECT_FALSE(target.TruncatedClone(one, -1));
  EXPECT_EQ("keep", Str(target));

  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the \x escape.
  ByteArray bits = Bytes(
      "\x03"
      "abc");
  ASSERT_TRUE(target.TruncatedClone(bits, 1));
  EXPECT_EQ("abc", Str(target));
  EXPECT_EQ(0, target.GetOffset());
  EXPECT_EQ(3, target.GetBuffer()->GetSize());
}

TEST(ByteArray, SetBufferAcceptsOnlySubWindowsInsideTheSource) {
  ByteArray src = Bytes("abcdef");
  ByteArray inner;
  // Offsets below are relative to this window and not to src: offset 1 with length 3 begins at
  // octet 2 of src and gives "cde". A zero length is allowed up to and including the window's end
  // at 4, but not at 5. In the row with the largest long, offset plus length would overflow, so
  // the check must not rely on that sum.
  ASSERT_TRUE(inner.SetBuffer(src, 1, 4));  // "bcde"
  struct Case {
    long offset, length;
    bool ok;
    const char* text;
  } cases[] = {
      {0, 4, true, "bcde"}, {1, 3, true, "cde"},
      {4, 0, true, ""},     {3, 0, true, ""},
      {1, -1, false, ""},   {0, 5, false, ""},
      {3, 2, false, ""},    {5, 0, false, ""},
      {-1, 2, false, ""},   {1, 0x7fffffffffffffffL, false, ""},
  };
  for (const Case& c : cases) {
    ByteArray w = Bytes("zz");
    EXPECT_EQ(c.ok, w.SetBuffer(inner, c.offset, c.length)) << c.offset << "," << c.length;
    if (c.ok) {
      EXPECT_EQ(c.text, Str(w));
      EXPECT_EQ(src.GetBuffer(), w.GetBuffer());
    } else {
      EXPECT_EQ("zz", Str(w)) << "a refused call changes nothing";
    }
  }
  ByteArray none, w;
  EXPECT_FALSE(w.SetBuffer(none, 0, 0));

  ByteArray self = Bytes("0123456");
  // Source and target are the same object, so the old window has to be read before it is
  // overwritten.
  ASSERT_TRUE(self.SetBuffer(self, 2, 3));
  EXPECT_EQ("234", Str(self));
}

TEST(ByteArray, WritingOperations) {
  ByteArray a;
  EXPECT_FALSE(a.CopyData(0, reinterpret_cast<const unsigned char*>("x")));
  EXPECT_FALSE(a.CopyData(1, nullptr));
  EXPECT_FALSE(a.AppendData(0, reinterpret_cast<const unsigned char*>("x")));
  EXPECT_EQ(nullptr, a.GetBuffer());
  ASSERT_TRUE(a.CopyData(3, reinterpret_cast<const unsigned char*>("abc")));
  ASSERT_TRUE(a.AppendData(2, reinterpret_cast<const unsigned char*>("de")));
  EXPECT_EQ("abcde", Str(a));
  // Appending a window onto the same storage survives the storage moving.
  ByteArray head;
  ASSERT_TRUE(head.SetBuffer(a, 0, 5));
  // Each pass doubles the length, and 5 octets after six passes are 5 * 64 = 320. The temporary
  // shares the storage that is growing, so an address taken before the growth could be stale.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(a.AppendData(ByteArray(a)));
  EXPECT_EQ(5 * 64, a.Length());
  EXPECT_EQ("abcdeabcde", Str(a).substr(0, 10));
  ByteArray empty;
  EXPECT_FALSE(a.AppendData(empty));

  ByteArray s = Bytes("abc");
  ByteArray x = Bytes("XY");
  EXPECT_FALSE(s.SetAtInsert(0, x));
  EXPECT_FALSE(s.SetAtInsert(1, nullptr));
  // Despite its name it overwrites from offset 2: the c is lost and the array grows to 4.
  ASSERT_TRUE(s.SetAtInsert(2, x));
  EXPECT_EQ("abXY", Str(s));

  ByteArray r = Bytes("abc");
  EXPECT_FALSE(r.ShiftRight(0));
  ASSERT_TRUE(r.ShiftRight(2));
  EXPECT_EQ("ababc", Str(r));  // the first bytes keep their old values
  r.Reverse();
  EXPECT_EQ("cbaba", Str(r));

  ByteArray src = Bytes("12345"), dst = Bytes("abc");
  // A count of 0 succeeds before the offsets are looked at, so even 99 passes.
  EXPECT_TRUE(ByteArray::BlockCopy(src, 99, dst, 99, 0));
  // Writing 3 octets at offset 2 ends at 5, so the target grows from 3 to 5.
  ASSERT_TRUE(ByteArray::BlockCopy(src, 1, dst, 2, 3));
  EXPECT_EQ("ab234", Str(dst));

  // Append takes all of the other storage, not only its window.
  ByteArray big = Bytes("0123456789"), more = Bytes("abcdef"), tail;
  ASSERT_TRUE(tail.SetBuffer(more, 4, 2));
  ASSERT_TRUE(big.SetBuffer(big, 2, 3));
  // big showed only "234", hence the 3. Afterwards its window covers the whole storage, 10 + 6
  // octets.
  EXPECT_EQ(3, big.Append(tail));  // returns the former length
  EXPECT_EQ("0123456789abcdef", Str(big));
}

TEST(ByteArray, ImportAndAdopt) {
  ByteArrayStorage src;
  ASSERT_TRUE(src.SetSize(3));
  std::memcpy(src.GetData(), "xyz", 3);
  ByteArray a;
  ASSERT_TRUE(a.Import(src));
  src.ElementAt(0) = 'Q';
  EXPECT_EQ("xyz", Str(a));

  ByteArrayStorage* owned = new ByteArrayStorage();
  ASSERT_TRUE(owned->SetSize(2));
  ByteArray b;
  // The array takes over the storage object itself, so the test must not delete it.
  ASSERT_TRUE(b.Adopt(owned));
  EXPECT_EQ(owned, b.GetBuffer());
  EXPECT_EQ(2, b.Length());
}

TEST(ByteArray, ComparisonsAndText) {
  ByteArray none, empty = Bytes("abc");
  ASSERT_TRUE(empty.SetBuffer(empty, 3, 0));
  EXPECT_TRUE(ByteArray::Compare(none, empty));
  EXPECT_TRUE(ByteArray::Compare(Bytes("ab"), Bytes("ab")));
  EXPECT_FALSE(ByteArray::Compare(Bytes("ab"), Bytes("abc")));
  EXPECT_TRUE(ByteArray::CompareWith(none, 0, nullptr));
  EXPECT_TRUE(ByteArray::CompareWith(Bytes("ab"), 2, reinterpret_cast<const unsigned char*>("ab")));
  EXPECT_FALSE(ByteArray::CompareWith(Bytes("ab"), 1, reinterpret_cast<const unsigned char*>("ab")));

  ByteArray zz = Bytes("\xff\xff"), aaa = Bytes("aaa"), ab = Bytes("ab"), ac = Bytes("ac");
  // Length is compared first: two 0xff octets sort before three letters. Only equal lengths are
  // compared octet by octet.
  EXPECT_LT(ByteArray::Compare_q(&zz, &aaa), 0);
  EXPECT_LT(ByteArray::Compare_q(&ab, &ac), 0);
  EXPECT_GT(ByteArray::Compare_q(&ac, &ab), 0);
  EXPECT_GT(ByteArray::Compare_q(&zz, &ab), 0);  // unsigned byte order
  EXPECT_EQ(0, ByteArray::Compare_q(&none, &empty));

  char out[8];
  std::memset(out, '#', sizeof out);
  // Three characters need room for four with the terminator; if they do not fit, the result is 0
  // and the buffer is untouched.
  EXPECT_EQ(0, ByteArray::ToStringA(aaa, out, 3));
  EXPECT_EQ('#', out[0]);
  EXPECT_EQ(3, ByteArray::ToStringA(aaa, out, 4));
  EXPECT_STREQ("aaa", out);
  wchar_t w[4];
  EXPECT_EQ(3, ByteArray::ToStringW(aaa, w, 4));
  EXPECT_EQ(std::wstring(L"aaa"), std::wstring(w));
}

TEST(ByteArray, IndexBoundIsTheStorage) {
  ByteArray all = Bytes("abcd"), w;
  ASSERT_TRUE(w.SetBuffer(all, 1, 2));
  // Offset 1 plus index 2 is octet 3 of 4; index 3 would be octet 4, which aborts in the test
  // below.
  EXPECT_EQ('d', w[2]);  // past the window, still inside the storage
}

TEST(ByteArrayDeathTest, CallerErrorsAbort) {
  ByteArray all = Bytes("abcd"), w, none;
  ASSERT_TRUE(w.SetBuffer(all, 1, 2));
  EXPECT_DEATH((void)w[3], "nIndex >= 0 && nIndex < m_nSize");
  // The pattern is a regular expression matched against the assertion's text, hence the escaped
  // parentheses; __null is what NULL expands to in GCC and Clang.
  EXPECT_DEATH((void)none.GetData(), "__null != m_ptr.get\\(\\)");
  ByteArray dst = Bytes("ab");
  // The target may grow, but only from an offset inside it: 2 is already outside "ab". The source
  // never grows, so 2 octets from offset 3 of 4 abort as well.
  EXPECT_DEATH(ByteArray::BlockCopy(all, 0, dst, 2, 1), "dstOffset is out of range");
  EXPECT_DEATH(ByteArray::BlockCopy(all, 3, dst, 0, 2), "srcOffset or count is not valid");
}

}  // namespace
