// Key-value observing of the Foundation stand-in: announcements, dependent
// keys, initial and prior notifications, removal.
#include <gtest/gtest.h>

#include <vector>

#include "macos/NSObject.h"

namespace {

// A counter with a derived key "isBig" (depends on "count") and "label"
// (depends on "isBig", so on "count" through it).
class Counter : public NSObject {
 public:
  // The store has to lie between the two calls: the first announces the coming change, the second
  // reports it. Neither looks at the value, so setting an equal count is announced too.
  void setCount(int64_t c) {
    willChangeValueForKey("count");
    m_count = c;
    didChangeValueForKey("count");
  }
  macos::Value valueForKey(const std::string& key) override {
    if (key == "count") return m_count;
    // The limit itself is not big: 10 gives false, 11 gives true.
    if (key == "isBig") return m_count > 10;
    return macos::Value();
  }
  // Names direct dependencies only. "label" leads to "isBig" and from there to "count"; following
  // that chain is left to the caller.
  std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override {
    if (key == "isBig") return {"count"};
    if (key == "label") return {"isBig"};
    if (key == "loop") return {"loop"};  // a declaration that names itself
    return {};
  }

 private:
  int64_t m_count = 0;
};

class Recorder : public NSObject {
 public:
  void observeValueForKeyPath(const std::string& key, NSObject* object, bool prior, void* context) override {
    seen.push_back((prior ? "prior:" : "") + key);
  }
  std::vector<std::string> seen;
};

TEST(KvoTest, ObserversOfDependentKeysAreToldOfTheChange) {
  Counter c;
  Recorder r;
  c.addObserver(&r, "count", 0, nullptr);
  c.addObserver(&r, "isBig", 0, nullptr);
  c.addObserver(&r, "label", 0, nullptr);
  c.addObserver(&r, "loop", 0, nullptr);
  c.addObserver(&r, "other", 0, nullptr);
  // "loop" depends on itself alone, so the search must end without telling its observer; "other"
  // has no tie to "count" either.
  c.setCount(11);
  EXPECT_EQ(r.seen, std::vector<std::string>({"count", "isBig", "label"}));
}

TEST(KvoTest, InitialAndPriorOptions) {
  Counter c;
  Recorder r;
  c.addObserver(&r, "isBig", NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionPrior, nullptr);
  // The initial notification arrives during addObserver, before any change.
  EXPECT_EQ(r.seen, std::vector<std::string>({"isBig"}));
  // Going from 0 to 3 leaves isBig false, yet both notifications come, because they follow the
  // dependency and not the value.
  c.setCount(3);
  EXPECT_EQ(r.seen, std::vector<std::string>({"isBig", "prior:isBig", "isBig"}));
}

TEST(KvoTest, RemovedObserverHearsNothingAndMayRemoveItselfWhileTold) {
  Counter c;
  class SelfRemover : public NSObject {
   public:
    void observeValueForKeyPath(const std::string&, NSObject* object, bool, void*) override {
      ++calls;
      // The observer list changes here while a notification is being delivered from it. The second
      // setCount must then reach nobody.
      object->removeObserver(this);
    }
    int calls = 0;
  } once;
  Recorder gone;
  c.addObserver(&once, "count", 0, nullptr);
  c.addObserver(&gone, "count", 0, nullptr);
  c.removeObserver(&gone, "count");
  c.setCount(1);
  c.setCount(2);
  EXPECT_EQ(once.calls, 1);
  EXPECT_TRUE(gone.seen.empty());
}

}  // namespace
