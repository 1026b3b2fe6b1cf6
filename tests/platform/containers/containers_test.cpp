// ArrayNoThrow, Array and List: growth, insertion, references, copies, no memory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "testsupport/alloc_failure.h"
#include "platform/containers/array.h"
#include "platform/containers/arraynothrow.h"
#include "platform/containers/list.h"

namespace {

// A shared reference like the counted pointers the arrays hold: two words,
// valid after a bitwise move, a zeroed slot is an empty reference.
struct Ref {
  int* count = nullptr;
  int tag = 0;
  Ref() = default;
  Ref(int* c, int t) : count(c), tag(t) { ++*count; }
  Ref(const Ref& o) : count(o.count), tag(o.tag) {
    if (count) ++*count;
  }
  // Counts the new reference before dropping the old one, so assigning an object to itself leaves
  // the count as it was.
  Ref& operator=(const Ref& o) {
    if (o.count) ++*o.count;
    if (count) --*count;
    count = o.count;
    tag = o.tag;
    return *this;
  }
  // A zeroed slot has no counter and is skipped, so an array may run destructors on slots that
  // were not assigned.
  ~Ref() {
    if (count) --*count;
  }
};

// Works for both array types, since it needs just GetSize and ElementAt. Empty slots appear as tag
// 0.
template <typename A>
std::vector<int> Tags(const A& a) {
  std::vector<int> out;
  for (int64_t i = 0; i < a.GetSize(); ++i) out.push_back(a.ElementAt(i).tag);
  return out;
}

TEST(ArrayNoThrow, CapacityGrowthSteps) {
  CArrayNoThrow<int> a;
  EXPECT_TRUE(a.SetSize(0));
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetMaxSize(), 0);
  std::vector<int64_t> caps;
  for (int i = 0; i < 9100; ++i) {
    // Writing at index GetSize() appends one element, so the array passes through every capacity
    // step on its way to 9100.
    ASSERT_TRUE(a.SetAtGrow(a.GetSize(), i));
    if (caps.empty() || caps.back() != a.GetMaxSize()) caps.push_back(a.GetMaxSize());
  }
  // 1, 5, 9, ... 33 by fours, then an eighth of the size, then 1024.
  std::vector<int64_t> expect;
  int64_t cap = 1;
  while (cap < 9100) {
    expect.push_back(cap);
    // From 33 the step is 33 / 8 = 4, giving 37. The limit of 1024 takes hold once the capacity
    // reaches 8192, which the last step below confirms.
    int64_t step = cap < 32 ? 4 : (cap / 8 > 1024 ? 1024 : cap / 8);
    cap += step;
  }
  expect.push_back(cap);
  EXPECT_EQ(caps, expect);
  ASSERT_GE(caps.size(), 10u);
  EXPECT_EQ(std::vector<int64_t>(caps.begin(), caps.begin() + 10),
            (std::vector<int64_t>{1, 5, 9, 13, 17, 21, 25, 29, 33, 37}));
  EXPECT_EQ(caps[caps.size() - 1] - caps[caps.size() - 2], 1024);
  for (int i = 0; i < 9100; ++i) ASSERT_EQ(a[i], i);
}

TEST(ArrayNoThrow, SetSizeWithStepAndWithinTheBlock) {
  CArrayNoThrow<int> a;
  ASSERT_TRUE(a.SetSize(1));
  EXPECT_EQ(a.GetMaxSize(), 1);
  CArrayNoThrow<int> b;
  // The second argument is the growth step. Ten elements need less than one step, so the first
  // block has room for 16.
  ASSERT_TRUE(b.SetSize(10, 16));
  EXPECT_EQ(b.GetMaxSize(), 16);
  EXPECT_EQ(b.GetGrowBy(), 16);
  for (int i = 0; i < 10; ++i) b[i] = i + 1;
  // Shrinking keeps the block, so the old values 4 to 10 may still lie in it. Growing again has to
  // clear them, as the loop below checks.
  ASSERT_TRUE(b.SetSize(3));
  EXPECT_EQ(b.GetMaxSize(), 16);
  ASSERT_TRUE(b.SetSize(12));  // regrown slots are zeroed
  EXPECT_EQ(b[2], 3);
  for (int i = 3; i < 12; ++i) EXPECT_EQ(b[i], 0) << i;
  // 17 no longer fits into 16, and one more step of 16 gives 32.
  ASSERT_TRUE(b.SetSize(17));
  EXPECT_EQ(b.GetMaxSize(), 32);
  EXPECT_FALSE(b.SetSize(-1));
  EXPECT_EQ(b.GetSize(), 17);
  ASSERT_TRUE(b.SetSize(0));
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(ArrayNoThrow, SetAtGrowAndInsertAt) {
  int refs = 0;
  {
    CArrayNoThrow<Ref> a;
    // Slots 0 to 4 are created as empty references. Just the element at 5 holds a count, and the
    // temporary argument has given up its own.
    ASSERT_TRUE(a.SetAtGrow(5, Ref(&refs, 9)));
    EXPECT_EQ(Tags(a), (std::vector<int>{0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(a[0].count, nullptr);
    EXPECT_EQ(refs, 1);
  }
  EXPECT_EQ(refs, 0);

  // Inserts count copies of tag 7 at index and compares the tags with expect. An index past the
  // end, such as 5 in a size of 2, leaves empty slots in between.
  struct Case {
    std::vector<int> start;
    int64_t index, count;
    std::vector<int> expect;
  };
  const Case cases[] = {
      {{1, 2}, 0, 2, {7, 7, 1, 2}},       {{1, 2}, 1, 1, {1, 7, 2}}, {{1, 2}, 2, 1, {1, 2, 7}},
      {{1, 2}, 5, 1, {1, 2, 0, 0, 0, 7}}, {{}, 0, 3, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    CArrayNoThrow<Ref> a;
    for (int v : c.start) a.Add(Ref(&refs, v));
    ASSERT_TRUE(a.InsertAt(c.index, Ref(&refs, 7), c.count));
    EXPECT_EQ(Tags(a), c.expect);
    int live = 0;
    // Tag 0 marks an empty slot without a count, so {1,2,0,0,0,7} must leave 3 live references,
    // not 6.
    for (int v : c.expect) live += v != 0;
    EXPECT_EQ(refs, live);
  }
  EXPECT_EQ(refs, 0);
}

TEST(ArrayNoThrow, ReferencesReleasedOnceAndOwnElementsMayBeReused) {
  int refs = 0;
  {
    CArrayNoThrow<Ref> a;
    // Capacity goes from 1 to 5, so five elements fill the block exactly and the next Add has to
    // move it.
    for (int i = 1; i <= 5; ++i) a.Add(Ref(&refs, i));  // block of 5, full
    EXPECT_EQ(refs, 5);
    ASSERT_TRUE(a.SetAtGrow(0, Ref(&refs, 10)));  // replacing releases the old one
    EXPECT_EQ(refs, 5);
    // Adding one of its own elements while the block must move.
    ASSERT_EQ(a.GetSize(), a.GetMaxSize());
    // a[1] is a reference into the block that this call replaces. Its value has to be secured
    // before the old block goes, or freed memory would be copied.
    ASSERT_TRUE(a.Add(a[1]));
    // Here the block of 9 has room, but the shift moves other elements into the slot that a[2]
    // refers to. Both copies must still get the original value 3.
    ASSERT_TRUE(a.InsertAt(0, a[2], 2));
    EXPECT_EQ(Tags(a), (std::vector<int>{3, 3, 10, 2, 3, 4, 5, 2}));
    EXPECT_EQ(refs, 8);
    a.RemoveAt(2);
    EXPECT_EQ(Tags(a), (std::vector<int>{3, 3, 2, 3, 4, 5, 2}));
    EXPECT_EQ(refs, 7);
    ASSERT_TRUE(a.SetAtGrow(3, a[3]));  // its own slot: nothing changes
    EXPECT_EQ(refs, 7);

    CArrayNoThrow<Ref> b;
    // Copying adds a count for each of the 7 elements, giving 14. The Append below adds 7 more and
    // gives 21.
    ASSERT_TRUE(b.Copy(a));
    EXPECT_EQ(Tags(b), Tags(a));
    EXPECT_EQ(refs, 14);
    ASSERT_TRUE(b.Append(a));
    EXPECT_EQ(b.GetSize(), 14);
    EXPECT_EQ(refs, 21);
    // Copying an array onto itself succeeds without doing anything, while appending it to itself
    // is refused. The counts stay at 21 in both cases.
    EXPECT_TRUE(b.Copy(b));
    EXPECT_FALSE(b.Append(b));
    EXPECT_EQ(b.GetSize(), 14);
    EXPECT_FALSE(b.InsertAt(-1, a[0]));
    EXPECT_FALSE(b.InsertAt(0, a[0], 0));
    EXPECT_FALSE(b.SetAtGrow(-1, a[0]));
    EXPECT_EQ(refs, 21);
    // GetAt returns a value and not a reference, so holding the result adds one count.
    Ref out = b.GetAt(0);
    EXPECT_EQ(refs, 22);
  }
  EXPECT_EQ(refs, 0);
}

TEST(ArrayNoThrow, FailedGrowthLeavesTheArrayUnchanged) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  int refs = 0;
  CArrayNoThrow<Ref> a;
  {
    alloc_failure::Scope fail(0);
    EXPECT_FALSE(a.SetSize(3));
  }
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetMaxSize(), 0);
  // Five elements fill the capacity of 5, so every operation in the table below needs a new block
  // and runs into the injected failure.
  for (int i = 1; i <= 5; ++i) a.Add(Ref(&refs, i));
  CArrayNoThrow<Ref> other;
  other.Add(Ref(&refs, 99));
  const Ref* data = a.GetData();
  const std::vector<int> tags = Tags(a);
  // One operation that must fail without a trace. The lambdas capture nothing, so they fit into a
  // plain function pointer and get both arrays as arguments.
  struct Op {
    const char* what;
    bool (*run)(CArrayNoThrow<Ref>&, CArrayNoThrow<Ref>&);
  };
  const Op ops[] = {
      {"SetSize", [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>&) { return x.SetSize(6); }},
      {"SetAtGrow", [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>& o) { return x.SetAtGrow(5, o[0]); }},
      {"SetAtGrow own", [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>&) { return x.Add(x[0]); }},
      {"InsertAt", [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>& o) { return x.InsertAt(1, o[0], 2); }},
      {"InsertAt past end", [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>& o) { return x.InsertAt(9, o[0]); }},
      {"Append", [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>& o) { return x.Append(o); }},
      {"Copy",
       [](CArrayNoThrow<Ref>& x, CArrayNoThrow<Ref>&) {
         CArrayNoThrow<Ref> big;
         // Building the source needs memory itself, so this case opens its failure scope
         // afterwards. Size 50 exceeds the target's capacity of 5, which forces the copy to
         // allocate.
         big.SetSize(50);
         alloc_failure::Scope fail(0);
         return x.Copy(big);
       }},
  };
  for (const Op& op : ops) {
    bool ok;
    // Copy runs without the outer scope, because that scope would make the preparation of its
    // source fail instead of the copy.
    if (strcmp(op.what, "Copy") == 0) {
      ok = op.run(a, other);
    } else {
      alloc_failure::Scope fail(0);
      ok = op.run(a, other);
      // Shows that an allocation was really attempted and refused, so the false result does not
      // come from some earlier argument check.
      EXPECT_GT(fail.failed(), 0) << op.what;
    }
    EXPECT_FALSE(ok) << op.what;
    EXPECT_EQ(a.GetSize(), 5) << op.what;
    EXPECT_EQ(a.GetMaxSize(), 5) << op.what;
    // An unchanged address shows that the elements were not moved. The count of 6 below is the
    // five elements plus the one in other.
    EXPECT_EQ(a.GetData(), data) << op.what;
    EXPECT_EQ(Tags(a), tags) << op.what;
    EXPECT_EQ(refs, 6) << op.what;
  }
  // A size whose bytes do not fit in size_t is refused the same way.
  EXPECT_FALSE(a.SetSize(INT64_MAX / 2));
  // INT64_MAX / 2 is nearly 2^62 elements. At 16 bytes each, on a 64-bit platform, that is about
  // 2^66 bytes and would wrap around.
  EXPECT_EQ(Tags(a), tags);
}

TEST(ArrayNoThrowDeathTest, AccessOutsideTheSizeStops) {
  CArrayNoThrow<int> a;
  a.Add(1);
  // The array holds one element, so index 1 is the first one outside and the nearest possible
  // miss.
  EXPECT_DEATH(a.GetAt(1), "ABORT");
  EXPECT_DEATH(a.RemoveAt(-1), "ABORT");
}

TEST(Array, ExactFirstBlockGrowthAndBadAlloc) {
  // Declared outside the block, so the count can still be read after the array's destructor has
  // run.
  int refs = 0;
  {
    CArray<Ref> a;
    ASSERT_TRUE(a.SetSize(3, 16));  // the step is not used for the first block
    EXPECT_EQ(a.GetMaxSize(), 3);
    a.SetAtGrow(1, Ref(&refs, 1));
    // The block of 3 is full and the step remembered from SetSize applies: 3 + 16 = 19. The source
    // is again an element of the array that moves.
    ASSERT_TRUE(a.SetAtGrow(3, a[1]));  // grows by the step of 16
    EXPECT_EQ(a.GetMaxSize(), 19);
    EXPECT_EQ(Tags(a), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(a.GetAt(3).tag, 1);
    EXPECT_FALSE(a.SetSize(-2));
    EXPECT_FALSE(a.SetAtGrow(-1, a[1]));
    if (alloc_failure::AllocFailureAvailable()) {
      const Ref* data = a.GetData();
      bool threw = false;
      try {
        // The scope lives inside the try block, so unwinding ends the injected failure before the
        // checks below run. This array type reports lack of memory by throwing, not by returning
        // false.
        alloc_failure::Scope fail(0);
        a.SetAtGrow(40, a[1]);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      EXPECT_TRUE(threw);
      EXPECT_EQ(a.GetData(), data);
      EXPECT_EQ(Tags(a), (std::vector<int>{0, 1, 0, 1}));
      EXPECT_EQ(refs, 2);
    }
    ASSERT_TRUE(a.SetSize(0));
    EXPECT_EQ(refs, 0);
    // The array can be used again after being emptied. This last reference is left for the
    // destructor to release.
    a.SetAtGrow(0, Ref(&refs, 5));
  }
  EXPECT_EQ(refs, 0);
}

// ---- list ----

int g_list_released = 0;
void ReleaseText(void* v) {
  ++g_list_released;
  free(v);
}
int CmpText(const void* value, const void* key) {
  return strcmp(static_cast<const char*>(value), static_cast<const char*>(key));
}
void* CopyText(void* v) { return strdup(static_cast<const char*>(v)); }

// Builds the text once over the next links and once over the prev links. A forward walk alone
// would miss a broken back link.
std::string Join(struct_list* l) {
  std::string s;
  for (list_item* it = ListFirst(l); it; it = ListIteratorNext(it)) {
    if (!s.empty()) s += ",";
    s += static_cast<const char*>(ListIteratorValue(it));
  }
  std::string back;
  for (list_item* it = ListLast(l); it; it = ListIteratorPrev(it)) {
    if (!back.empty()) back = "," + back;
    back = static_cast<const char*>(ListIteratorValue(it)) + back;
  }
  EXPECT_EQ(s, back) << "forward and backward walks differ";
  return s;
}

TEST(List, BuildWalkFindAndRemove) {
  g_list_released = 0;
  struct_list* l = ListInit("names", ReleaseText);
  ASSERT_NE(l, nullptr);
  ListAppend(l, strdup("b"));
  ListPrepend(l, strdup("a"));
  ListAppend(l, strdup("d"));
  // The new value goes behind the item found: "c" lands between "b" and "d". A null position in
  // the next call means the end of the list.
  ListInsert(l, ListFindIterator(l, "b", CmpText), strdup("c"));
  EXPECT_EQ(ListInsertAfter(l, nullptr, strdup("e")), 0);
  EXPECT_EQ(Join(l), "a,b,c,d,e");
  EXPECT_EQ(ListSize(l), 5u);
  EXPECT_STREQ(static_cast<char*>(ListFind(l, "c", CmpText)), "c");
  EXPECT_EQ(ListFind(l, "x", CmpText), nullptr);

  char* first = static_cast<char*>(ListPopFirst(l));
  EXPECT_STREQ(first, "a");
  free(first);
  char* last = static_cast<char*>(ListPopLast(l));
  EXPECT_STREQ(last, "e");
  free(last);
  EXPECT_EQ(g_list_released, 0);  // popped values are handed back

  // Returns the item after the removed one, so a caller can go on walking. Flag 1 passes the value
  // to the release function.
  list_item* after = ListIteratorRemove(l, ListFindIterator(l, "c", CmpText), 1);
  EXPECT_STREQ(static_cast<char*>(ListIteratorValue(after)), "d");
  EXPECT_EQ(g_list_released, 1);
  EXPECT_EQ(Join(l), "b,d");

  // Returns 1 when an equal value exists and leaves the passed one alone, so a literal may be
  // given. ListAppendCheck instead releases the rejected value, which must therefore come from the
  // heap.
  EXPECT_EQ(ListAppendIgnore(l, const_cast<char*>("b"), CmpText), 1);
  ListAppendCheck(l, strdup("b"), CmpText);  // equal: released, not appended
  EXPECT_EQ(g_list_released, 2);
  ListAppendCheck(l, strdup("b2"), CmpText);
  ListAppend(l, strdup("b"));
  EXPECT_EQ(Join(l), "b,d,b2,b");
  // Both "b" entries go, the first and the last, which raises the release count from 2 to 4.
  ListFindRemoveAll(l, "b", CmpText);
  EXPECT_EQ(Join(l), "d,b2");
  EXPECT_EQ(g_list_released, 4);

  void* d = ListFind(l, "d", CmpText);
  // The list is searched by pointer and not by text, so the stored pointer has to be looked up
  // first. The result is the following item, here the new first one.
  list_item* following = ListRemove(l, d, 1);
  EXPECT_EQ(following, ListFirst(l));
  char other[] = "b2";  // equal text, different pointer: not removed
  EXPECT_EQ(ListRemove(l, other, 1), nullptr);
  EXPECT_EQ(Join(l), "b2");

  ListIteratorReplace(l, ListFirst(l), strdup("z"));
  EXPECT_EQ(g_list_released, 6);
  EXPECT_EQ(ListRename(l, nullptr), -1);
  EXPECT_EQ(ListRename(l, "renamed"), 0);
  EXPECT_STREQ(ListName(l), "renamed");
  ListClear(l);
  EXPECT_EQ(ListSize(l), 0u);
  EXPECT_EQ(ListFirst(l), nullptr);
  EXPECT_EQ(ListPopFirst(l), nullptr);
  EXPECT_EQ(g_list_released, 7);
  ListFree(l);
  ListFree(nullptr);
  EXPECT_EQ(ListFirst(nullptr), nullptr);
}

TEST(List, CopiesAndAppendingLists) {
  g_list_released = 0;
  struct_list* src = ListInit("src", ReleaseText);
  for (const char* s : {"x", "yy", "x", "zzz"}) ListAppend(src, strdup(s));
  struct_list* dst = ListInit(nullptr, ReleaseText);
  EXPECT_EQ(ListAppendList(dst, nullptr, CopyText), 1);
  EXPECT_EQ(ListAppendList(dst, src, CopyText), 0);
  EXPECT_EQ(Join(dst), "x,yy,x,zzz");
  // Copies each source value before comparing. All four find an equal one, so the four copies are
  // released and the list does not change.
  ListAppendListCheck(dst, src, CopyText, CmpText);  // every copy has an equal
  EXPECT_EQ(Join(dst), "x,yy,x,zzz");
  EXPECT_EQ(g_list_released, 4);
  // The walk has to stop at the item that was last when the call began. Otherwise it would chase
  // its own additions without end.
  ListAppendList(dst, dst, CopyText);  // appending a list to itself ends
  EXPECT_EQ(ListSize(dst), 8u);

  // A result other than zero keeps the value. "zzz" has three characters and is left out of the
  // copy.
  auto short_only = [](void* v) { return strlen(static_cast<char*>(v)) < 3 ? 1 : 0; };
  struct_list* copy = ListInitCopy(src, CopyText, short_only);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(ListName(copy), "src");
  EXPECT_EQ(Join(copy), "x,yy,x");
  // Exchanges the values of two items while the items stay where they are: the first "x" and the
  // "yy" before the last item change places.
  ListIteratorReplaceValues(ListFirst(copy), ListLast(copy)->prev->item());
  EXPECT_EQ(Join(copy), "yy,x,x");
  auto fail_copy = [](void* v) -> void* {
    return strcmp(static_cast<char*>(v), "zzz") ? strdup("c") : nullptr;
  };
  // Three copies are made before "zzz" fails, and they are released again: 4 + 3 = 7.
  EXPECT_EQ(ListInitCopy(src, fail_copy, nullptr), nullptr);  // partial copy freed
  EXPECT_EQ(g_list_released, 7);

  struct Named {
    const char* name;
  } n1{"a"}, n2{"b"};
  EXPECT_LT(ListCmp(&n1, &n2), 0);
  ListFree(copy);
  ListFree(dst);
  ListFree(src);
}

TEST(List, InsertAfterReportsOutOfMemory) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  // Without a release function the list leaves its values alone, so the address of a stack
  // variable can be stored.
  struct_list* l = ListInit(nullptr, nullptr);
  int v = 1;
  {
    alloc_failure::Scope fail(0);
    // Here 1 means failure and 0 success, the reverse of a boolean result.
    EXPECT_EQ(ListInsertAfter(l, nullptr, &v), 1);
  }
  EXPECT_EQ(ListSize(l), 0u);
  EXPECT_EQ(ListInsertAfter(l, nullptr, &v), 0);
  EXPECT_EQ(ListSize(l), 1u);
  ListFree(l);

  // A name that cannot be copied: no list, or the old name kept.
  {
    alloc_failure::Scope fail(1);  // the head, not its name
    EXPECT_EQ(ListInit("name", nullptr), nullptr);
  }
  struct_list* named = ListInit("old", nullptr);
  ListAppend(named, &v);
  {
    alloc_failure::Scope fail(0);
    // The old name may be freed only once the new copy exists, as otherwise a failure would leave
    // the list without a name.
    EXPECT_EQ(ListRename(named, "new"), -1);
  }
  EXPECT_STREQ(ListName(named), "old");
  {
    alloc_failure::Scope fail(1);  // the copy's head, not its name
    EXPECT_EQ(ListInitCopy(
                  named, [](void* x) { return x; }, nullptr),
              nullptr);
  }
  EXPECT_EQ(ListSize(named), 1u);
  ListFree(named);
}

}  // namespace
