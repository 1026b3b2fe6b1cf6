// tstd strings and vectors: capacities, edits against std::string, iterator checks, failures.
#include "platform/containers/tstd.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// An allocator record whose allocations fail on demand.
int g_fail_next = 0;  // number of coming allocations that fail
int g_allocs = 0;
// Fails as many coming requests as g_fail_next says and then works normally. The counter is shared
// by the tests below, so leftover failures would carry over.
void* FlakyAllocate(size_t n) {
  ++g_allocs;
  if (g_fail_next > 0) {
    --g_fail_next;
    return nullptr;
  }
  return malloc(n);
}
void FlakyFree(void* p) { free(p); }
// The two records differ in their flag: the first turns iterator checks on and the second leaves
// them off. Containers get a pointer to the record, which as a constant at this level outlives
// them.
const tstd::allocator kFlaky = {tstd::kCheckIterators, FlakyAllocate, FlakyFree};
const tstd::allocator kUnchecked = {0, FlakyAllocate, FlakyFree};

TEST(TstdString, InlineAndGrowthCapacities) {
  tstd::basic_string<char> s;
  EXPECT_EQ(s.capacity(), 15u);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(s.version(), 1u);
  ASSERT_TRUE(s.assign("123456789012345"));
  EXPECT_EQ(s.capacity(), 15u);
  // The text's address equals the object's own address, so 15 characters and the terminator sit
  // inside the object and need no allocation.
  EXPECT_EQ(static_cast<const void*>(s.c_str()), static_cast<const void*>(&s));  // still inline
  ASSERT_TRUE(s.assign("1234567890123456"));
  EXPECT_EQ(s.capacity(), 31u);
  EXPECT_STREQ(s.c_str(), "1234567890123456");

  tstd::basic_string<char> one;
  std::vector<size_t> caps{one.capacity()};
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(one.push_back(static_cast<char>('a' + i % 26)));
    if (caps.back() != one.capacity()) caps.push_back(one.capacity());
  }
  // The steps fit the larger of (needed | 15) and one and a half times the old capacity: 32 | 15 =
  // 47 beats 46, then 47 leads to 70, 105 and 157.
  EXPECT_EQ(caps, (std::vector<size_t>{15, 31, 47, 70, 105, 157}));
  EXPECT_EQ(one.size(), 150u);
  EXPECT_EQ(one[149], static_cast<char>('a' + 149 % 26));
  EXPECT_EQ(one[150], 0);
}

TEST(TstdString, RandomEditsAgreeWithStdString) {
  std::mt19937 rng(11);
  tstd::basic_string<char> s;
  std::string ref;
  for (int step = 0; step < 5000; ++step) {
    // Picks a valid range with a <= b <= size. Both ends may equal the size, so empty ranges and
    // edits at the very end occur too.
    size_t a = ref.empty() ? 0 : rng() % (ref.size() + 1);
    size_t b = a + (ref.size() - a == 0 ? 0 : rng() % (ref.size() - a + 1));
    switch (rng() % 5) {
      case 0: {  // a part of the string itself replaces another part
        size_t c = ref.empty() ? 0 : rng() % (ref.size() + 1);
        size_t d = c + (ref.size() - c == 0 ? 0 : rng() % (ref.size() - c + 1));
        std::string src = ref.substr(c, d - c);
        // The source lies inside the string being edited, so the edit may shift or reallocate it
        // while it is still needed. The reference result uses a copy made beforehand.
        ASSERT_TRUE(s.replace_internal(s.cbegin() + a, s.cbegin() + b, s.c_str() + c, s.c_str() + d));
        ref.replace(a, b - a, src);
        break;
      }
      case 1: {
        std::string add(rng() % 40, static_cast<char>('A' + rng() % 26));
        ASSERT_TRUE(s.append(add.c_str()));
        ref += add;
        break;
      }
      case 2:
        ASSERT_TRUE(s.erase(a, b - a));
        ref.erase(a, b - a);
        break;
      case 3: {
        size_t n = rng() % 60;
        ASSERT_TRUE(s.resize(n));
        ref.resize(n, '\0');
        break;
      }
      case 4:
        if (rng() % 10 == 0) {
          ASSERT_TRUE(s.assign("x"));
          ref = "x";
        }
        break;
    }
    // Built with the explicit size, since resize fills with NULs that a C string comparison would
    // stop at. The terminator behind the text is checked separately.
    ASSERT_EQ(std::string(s.c_str(), s.size()), ref) << "step " << step;
    ASSERT_EQ(s.c_str()[s.size()], 0);
    ASSERT_GE(s.capacity(), s.size());
  }
}

TEST(TstdString, IteratorsFailTheirCheckAfterAChange) {
  tstd::basic_string<char> s;
  s.assign("abc");
  // An iterator remembers the version at which it was made. Each change raises the container's
  // version by one, and from then on check_seq fails for it.
  auto before = s.begin();
  EXPECT_TRUE(before.check_seq());
  uint64_t v = s.version();
  s.append("d");
  EXPECT_EQ(s.version(), v + 1);
  EXPECT_FALSE(before.check_seq());
  auto after = s.begin();
  EXPECT_TRUE(after.check_seq());
  EXPECT_EQ(s.end() - after, 4);
  tstd::basic_string<char> other;
  // Each death check runs in a child process, so the container is unharmed for the next one. The
  // text names the assertion expected to fire.
  EXPECT_DEATH((void)(before < s.end()), "check_seq");
  EXPECT_DEATH((void)(other.begin() - s.begin()), "m_cont == o.m_cont");
  EXPECT_DEATH(s.replace_internal(s.cend(), s.cbegin(), nullptr, nullptr), "first <= last");
  EXPECT_DEATH((void)(s.begin() + 5), "Assertion");

  tstd::basic_string<char> unchecked(&kUnchecked);
  unchecked.assign("abc");
  auto it = unchecked.begin();
  unchecked.append("def");
  // Without the check flag the version stands still, so an old iterator passes check_seq even
  // after a change. A true result then says nothing about whether it is still valid.
  EXPECT_EQ(unchecked.version(), 1u);
  EXPECT_TRUE(it.check_seq());
}

TEST(TstdString, FailedAllocationRetriesExactlyThenLeavesTheTextAlone) {
  tstd::basic_string<char> s(&kFlaky);
  ASSERT_TRUE(s.assign("0123456789"));
  // Twenty characters are asked for as 20 | 15 = 31 first. When that fails, exactly 20 are
  // requested, as the capacity below shows.
  g_fail_next = 1;  // the rounded request fails, the exact one succeeds
  ASSERT_TRUE(s.append("abcdefghij"));
  EXPECT_EQ(s.capacity(), 20u);
  EXPECT_STREQ(s.c_str(), "0123456789abcdefghij");
  uint64_t v = s.version();
  // Two failures use up both the rounded and the exact request, so the append has to give up. The
  // temporary std::string is not affected, as it has its own allocator.
  g_fail_next = 2;
  EXPECT_FALSE(s.append(std::string(100, 'x').c_str()));
  EXPECT_STREQ(s.c_str(), "0123456789abcdefghij");
  EXPECT_EQ(s.capacity(), 20u);
  EXPECT_EQ(s.version(), v + 1);  // the version moved before the failure
  g_fail_next = 0;
}

TEST(TstdVector, GrowthResizeAndFailures) {
  tstd::vector<unsigned char> v;
  std::vector<size_t> caps;
  for (int i = 0; i < 14; ++i) {
    v.resize(v.size() + 1);
    ASSERT_EQ(v.size(), static_cast<size_t>(i + 1));
    if (caps.empty() || caps.back() != v.capacity()) caps.push_back(v.capacity());
  }
  // A block grows to one and a half times its size, rounded down, or to the needed size if that is
  // larger: 1 gives 2, then 3, 4, 6, 9, 13 and 19.
  EXPECT_EQ(caps, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13, 19}));

  tstd::vector<unsigned char> w(&kFlaky);
  w.resize(10);
  for (size_t i = 0; i < 10; ++i) w[i] = static_cast<unsigned char>(i + 1);
  // Shrinking and growing again must give zeros in places 4 to 9, not the old values 5 to 10 that
  // may still be in the block.
  w.resize(4);
  ASSERT_EQ(w.size(), 4u);
  w.resize(10);
  ASSERT_EQ(w.size(), 10u);
  EXPECT_EQ(std::vector<unsigned char>(w.data(), w.data() + 10),
            (std::vector<unsigned char>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(w.erase(w.cbegin() + 1, w.cbegin() + 3));
  EXPECT_EQ(std::vector<unsigned char>(w.data(), w.data() + 4), (std::vector<unsigned char>{1, 4, 0, 0}));

  uint64_t version = w.version();
  // 8 + SIZE_MAX would wrap around to 7. This is refused before the version moves, so existing
  // iterators stay valid, unlike after a failed allocation in the string test.
  EXPECT_FALSE(w.replace_internal(w.cend(), w.cend(), SIZE_MAX));  // the size would overflow
  EXPECT_EQ(w.version(), version);
  EXPECT_EQ(w.size(), 8u);

  g_fail_next = 1;
  w.resize(1000);  // an exact request with no retry; reports nothing, the caller checks the size
  EXPECT_EQ(w.size(), 8u);
  EXPECT_EQ(w[1], 4);
  g_fail_next = 1;
  w.resize(12);  // one and a half times (15) fails, the exact retry succeeds
  EXPECT_EQ(w.size(), 12u);
  EXPECT_EQ(w.capacity(), 12u);
  // Confirms that the larger request was really made and refused, so the capacity of 12 comes from
  // the retry.
  EXPECT_EQ(g_fail_next, 0);

  auto stale = w.begin();
  w.clear();
  EXPECT_FALSE(stale.check_seq());
  // Even a move by zero checks the version, so a stale iterator is caught although its position
  // would not change.
  EXPECT_DEATH(stale += 0, "check_seq");
  auto fresh = w.begin();
  EXPECT_DEATH(fresh += 1, "Assertion");  // past the end of an empty vector
}

}  // namespace
