// Btree: against std::set at random, duplicates, removal, comparisons, printing, no memory.
#include "platform/containers/btree.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "testsupport/alloc_failure.h"

namespace {

// Values are heap ints; released values are counted so ownership is visible.
int g_released = 0;
void ReleaseInt(void* p) {
  ++g_released;
  delete static_cast<int*>(p);
}
// Compares instead of subtracting, so values far apart cannot overflow. The sign of the result is
// the whole contract.
int CmpInt(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
// Counted at every Int() call, so a test can set it against g_released and catch both a leak and a
// double release.
int g_allocated = 0;
int* Int(int v) {
  ++g_allocated;
  return new int(v);
}

// Checks the red-black properties and the parent links; returns the black
// height of the subtree, or -1 on any violation.
int CheckSubtree(const btree_node* n, const btree_node* parent) {
  // An empty subtree has black height 1, so a red leaf returns 1 and a black leaf 2. A violation
  // gives -1, which can't be confused with a height.
  if (n == nullptr) return 1;
  if (n->parent != parent) return -1;
  if (n->colour != 0 && n->colour != 1) return -1;
  // Colour 1 is red and 0 is black. A red node with a red child breaks the rule that keeps the
  // longest path within twice the shortest.
  if (n->colour == 1 && ((n->left && n->left->colour == 1) || (n->right && n->right->colour == 1))) return -1;
  // Both sides must report the same black height. A -1 from below is passed upwards, so one broken
  // node fails the whole tree.
  int l = CheckSubtree(n->left, n), r = CheckSubtree(n->right, n);
  if (l < 0 || r < 0 || l != r) return -1;
  return l + (n->colour == 0 ? 1 : 0);
}

// Compares structure, size and sorted content with the model. An ASSERT that fails here leaves
// this helper and not the calling test, which then runs on and may report follow-up failures.
void ExpectValid(btree* t, const std::set<int>& model) {
  ASSERT_TRUE(t->root == nullptr || t->root->colour == 0) << "root must be black";
  ASSERT_GE(CheckSubtree(t->root, nullptr), 0) << "red-black property or parent link broken";
  ASSERT_EQ(BtreeSize(t), model.size());
  std::vector<int> walk;
  // Nodes serve directly as iterators. The walk must yield ascending values, because std::set is
  // ordered the same way and the vectors are compared element by element.
  for (btree_node* n = BtreeFirst(t); n; n = BtreeIteratorNext(n))
    walk.push_back(*static_cast<int*>(BtreeIteratorValue(n)));
  ASSERT_EQ(walk, std::vector<int>(model.begin(), model.end()));
}

TEST(Btree, RandomizedAgainstStdSet) {
  // The fixed seed makes each run perform the same sequence of operations, so a failing step can
  // be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 4; ++round) {
    g_released = 0;
    g_allocated = 0;
    int inserted_dupes = 0;
    btree* t = BtreeInit(round % 2 ? "rand" : nullptr, CmpInt, ReleaseInt);
    ASSERT_NE(t, nullptr);
    std::set<int> model;
    // With 64 possible values, 6000 steps hit duplicates and successful removals constantly. With
    // 4000 the tree grows much larger and goes deeper.
    const int range = round < 2 ? 64 : 4000;
    for (int step = 0; step < 6000; ++step) {
      int v = static_cast<int>(rng() % range);
      switch (rng() % 4) {
        case 0:
        case 1: {
          // The random last argument picks which of two equal values survives: 0 keeps the stored
          // one and 1 takes the new one. Either way a duplicate returns 1, and one of the two is
          // released.
          int r = BtreeInsert(t, Int(v), static_cast<int>(rng() % 2));
          EXPECT_EQ(r, model.count(v) ? 1 : 0);
          if (r == 1) ++inserted_dupes;
          model.insert(v);
          break;
        }
        // std::set::erase returns the number removed, 0 or 1, which is the same convention as
        // BtreeRemove. The stack variable v serves as a search key and is not handed over.
        case 2: EXPECT_EQ(BtreeRemove(t, &v, nullptr), static_cast<int>(model.erase(v))); break;
        case 3: {
          void* found = BtreeFind(t, &v, nullptr);
          EXPECT_EQ(found != nullptr, model.count(v) == 1);
          if (found) {
            EXPECT_EQ(*static_cast<int*>(found), v);
          }
          break;
        }
      }
      if (step % 97 == 0) ExpectValid(t, model);
    }
    ExpectValid(t, model);
    // Drain through iterators, checking validity along the way.
    while (btree_node* n = BtreeFirst(t)) {
      // The model is updated before the removal, because the release flag 1 deletes the int that
      // the node points to.
      model.erase(*static_cast<int*>(BtreeIteratorValue(n)));
      BtreeRemoveIterator(t, n, 1);
      if (model.size() % 13 == 0) ExpectValid(t, model);
    }
    ExpectValid(t, model);
    BtreeFree(t);
    // Every value ever handed over was released exactly once: the removed and
    // the duplicates (either the old or the new one).
    EXPECT_GT(inserted_dupes, 0);
    // The drain has already emptied the tree, so the count has to balance from duplicates,
    // removals and the drain together.
    EXPECT_EQ(g_released, g_allocated);
  }
}

TEST(Btree, DuplicatesReleaseTheRightValue) {
  g_released = 0;
  btree* t = BtreeInit("dupes", CmpInt, ReleaseInt);
  int* first = Int(5);
  ASSERT_EQ(BtreeInsert(t, first, 0), 0);
  EXPECT_EQ(BtreeInsert(t, Int(5), 0), 1);  // the new value is released
  EXPECT_EQ(g_released, 1);
  // Compares pointers, not numbers: both ints are 5, so the address alone tells which one the tree
  // kept.
  EXPECT_EQ(BtreeFind(t, first, nullptr), first);
  int* second = Int(5);
  EXPECT_EQ(BtreeInsert(t, second, 1), 1);  // the old value is released
  EXPECT_EQ(g_released, 2);
  // The search key must be second here, since first was deleted by the replacement and can no
  // longer be read.
  EXPECT_EQ(BtreeFind(t, second, nullptr), second);
  EXPECT_EQ(BtreeSize(t), 1u);
  BtreeFree(t);
  EXPECT_EQ(g_released, 3);
}

TEST(Btree, RemovingAnInnerNodeKeepsItHoldingTheSuccessor) {
  g_released = 0;
  btree* t = BtreeInit(nullptr, CmpInt, ReleaseInt);
  // Inserting 2 first and then 1 and 3 gives a root with two children and needs no rotation, so
  // the removal below hits an inner node.
  for (int v : {2, 1, 3}) BtreeInsert(t, Int(v), 0);
  int absent = 9;
  EXPECT_EQ(BtreeRemove(t, &absent, nullptr), 0);
  btree_node* root = t->root;
  ASSERT_EQ(*static_cast<int*>(root->value), 2);
  // The root has two children, so its successor's value 3 moves into it. The root pointer
  // therefore stays usable after the removal, but it now stands for a different value.
  BtreeRemoveIterator(t, root, 1);
  EXPECT_EQ(g_released, 1);  // the value 2, as asked
  EXPECT_EQ(t->root, root);
  EXPECT_EQ(*static_cast<int*>(BtreeIteratorValue(root)), 3);
  ExpectValid(t, {1, 3});
  // Without the release flag the value is handed back to the caller.
  int key = 1;
  int* one = static_cast<int*>(BtreeFind(t, &key, nullptr));
  // Flag 0 unlinks the node without calling ReleaseInt, so g_released stays at 1 and the test has
  // to delete the int itself.
  BtreeRemoveIterator(t, BtreeFindIterator(t, one, nullptr), 0);
  EXPECT_EQ(g_released, 1);
  delete one;
  BtreeClear(t);
  EXPECT_EQ(BtreeSize(t), 0u);
  EXPECT_EQ(BtreeFirst(t), nullptr);
  EXPECT_EQ(BtreeInsert(t, Int(4), 0), 0);  // usable after clearing
  BtreeFree(t);
  BtreeFree(nullptr);
}

TEST(Btree, SeparateSearchComparisonAndStringValues) {
  struct Entry {
    char* key;
    int payload;
  };
  btree* t = BtreeInit("strings", BtreeCmp, nullptr);
  // The tree stores the addresses of these elements, so the vector must not grow or be destroyed
  // before the tree is freed.
  std::vector<Entry> entries = {{const_cast<char*>("beta"), 2},
                                {const_cast<char*>("alpha"), 1},
                                {const_cast<char*>("gamma"), 3}};
  for (Entry& e : entries) ASSERT_EQ(BtreeInsert(t, &e, 0), 0);
  // A search by a bare text, with a comparison of (node value, key).
  auto by_text = [](const void* node, const void* key) {
    return strcmp(static_cast<const Entry*>(node)->key, static_cast<const char*>(key));
  };
  Entry* e = static_cast<Entry*>(BtreeFind(t, "gamma", by_text));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->payload, 3);
  EXPECT_EQ(BtreeFind(t, "delta", by_text), nullptr);
  EXPECT_STREQ(BtreeName(t), "strings");
  BtreeFree(t);  // no release function: the entries stay the caller's
  EXPECT_EQ(entries[0].payload, 2);
}

// The stream's buffer and length are dependable once fclose has flushed it, so the string is built
// afterwards. open_memstream allocates the buffer and the caller has to free it.
std::string PrintToText(btree* t, btree_print_fn print) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  BtreePrint(t, print, f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(Btree, Print) {
  EXPECT_EQ(PrintToText(nullptr, nullptr), "NULL BTREE\n");
  btree* t = BtreeInit(nullptr, CmpInt, ReleaseInt);
  EXPECT_EQ(PrintToText(t, nullptr), "Btree [unnamed]:\n");
  for (int v : {3, 1, 2}) BtreeInsert(t, Int(v), 0);
  // The callback writes the bare value. The name, the separators and the final newline come from
  // BtreePrint.
  auto print_int = [](FILE* f, const void* v) { fprintf(f, "%d", *static_cast<const int*>(v)); };
  EXPECT_EQ(PrintToText(t, print_int), "Btree [unnamed]: 1, 2, 3\n");
  BtreeFree(t);
  btree* named = BtreeInit("n", CmpInt, nullptr);
  int v = 1;
  BtreeInsert(named, &v, 0);
  char expect[64];
  // Without a print function the value's address is printed, so the expected text has to be made
  // at run time with the same %p format.
  snprintf(expect, sizeof expect, "Btree n: %p\n", static_cast<void*>(&v));
  EXPECT_EQ(PrintToText(named, nullptr), expect);
  BtreeFree(named);
}

TEST(Btree, OutOfMemoryChangesNothing) {
  if (!alloc_failure::AllocFailureAvailable())
    GTEST_SKIP() << "allocation injection is off under AddressSanitizer";
  {
    // The number given to Scope is how many allocations succeed before one fails: 0 hits the very
    // first, 1 the second.
    alloc_failure::Scope fail(0);
    EXPECT_EQ(BtreeInit(nullptr, CmpInt, nullptr), nullptr);
  }
  {
    alloc_failure::Scope fail(1);  // the handle, not the name
    EXPECT_EQ(BtreeInit("name", CmpInt, nullptr), nullptr);
  }
  g_released = 0;
  btree* t = BtreeInit("t", CmpInt, ReleaseInt);
  std::set<int> model;
  for (int v = 0; v < 20; ++v) {
    BtreeInsert(t, Int(v), 0);
    model.insert(v);
  }
  // Allocated before the failure scope opens, so the injected failure strikes the tree's own
  // allocation and not this int.
  int* extra = Int(100);
  {
    alloc_failure::Scope fail(0);
    EXPECT_EQ(BtreeInsert(t, extra, 0), -1);
  }
  EXPECT_EQ(g_released, 0);  // the value stays the caller's
  ExpectValid(t, model);
  // The same pointer goes in again, which is valid because the failed insert neither kept nor
  // released it.
  EXPECT_EQ(BtreeInsert(t, extra, 0), 0);
  BtreeFree(t);
}

}  // namespace
