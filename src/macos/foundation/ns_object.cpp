// Key-value coding defaults, key-value observing and dependent keys.

#include "macos/NSObject.h"

#include <algorithm>
#include <cstdio>

namespace macos {

// Turns observed values into numbers or text, and tells observers when a key they watch, or one it
// depends on, changes. A change is bracketed by willChangeValueForKey and didChangeValueForKey,
// which both end in Announce; that copies the registrations and asks Affects about each one. The
// key-value methods here are empty defaults for subclasses to override. A value that holds no
// number, such as a string, counts as 0.
double NumberOf(const Value& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

std::string TextOf(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  if (auto* d = std::get_if<double>(&v)) {
    char buf[64];
    // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
    snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  return std::string();
}

}  // namespace macos

namespace {

// Dependent keys deeper than this are taken for a cycle of declarations.
constexpr int kMaxDependencyDepth = 16;

}  // namespace

NSObject::~NSObject() = default;

macos::Value NSObject::valueForKey(const std::string&) { return macos::Value(); }

void NSObject::setValueForKey(const std::string&, const macos::Value&) {}

std::vector<std::string> NSObject::keyPathsForValuesAffectingValueForKey(const std::string&) const {
  return {};
}

void NSObject::observeValueForKeyPath(const std::string&, NSObject*, bool, void*) {}

void NSObject::addObserver(NSObject* observer, const std::string& key_path,
                           NSKeyValueObservingOptions options, void* context) {
  if (!observer || key_path.empty()) return;
  {
    std::lock_guard<std::mutex> g(m_observersLock);
    // Duplicates are not filtered: an observer added twice for a key is told twice, and one
    // removal takes out both.
    m_observers.push_back(Registration{observer, key_path, options, context});
  }
  // The initial call comes after the lock is released, so the observer may use this object's
  // observer methods from within it.
  if (options & NSKeyValueObservingOptionInitial)
    observer->observeValueForKeyPath(key_path, this, false, context);
}

void NSObject::removeObserver(NSObject* observer, const std::string& key_path) {
  std::lock_guard<std::mutex> g(m_observersLock);
  m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                   [&](const Registration& r) {
                                     // An empty key_path removes the observer's registrations for
                                     // every key.
                                     return r.observer == observer && (key_path.empty() || r.key == key_path);
                                   }),
                    m_observers.end());
}

// Searches from the observed key down to the keys it is declared to depend on. If "total" depends
// on "price", a change of "price" reaches an observer of "total" at depth 1. At depth 16 a key is
// still compared but no longer expanded, which ends a cycle of declarations.
bool NSObject::Affects(const std::string& changed, const std::string& observed, int depth) const {
  if (changed == observed) return true;
  if (depth >= kMaxDependencyDepth) return false;
  for (const std::string& k : keyPathsForValuesAffectingValueForKey(observed))
    if (Affects(changed, k, depth + 1)) return true;
  return false;
}

void NSObject::Announce(const std::string& key, bool prior) {
  std::vector<Registration> to_tell;
  {
    std::lock_guard<std::mutex> g(m_observersLock);
    to_tell = m_observers;
  }
  // Observers are told outside the lock, so that they may add or remove
  // observers and read the object.
  for (const Registration& r : to_tell) {
    // The call before a change goes only to those who asked for it; the call after it goes to all
    // whose key is affected.
    if (prior && !(r.options & NSKeyValueObservingOptionPrior)) continue;
    if (Affects(key, r.key, 0)) r.observer->observeValueForKeyPath(r.key, this, prior, r.context);
  }
}

void NSObject::willChangeValueForKey(const std::string& key) { Announce(key, true); }

void NSObject::didChangeValueForKey(const std::string& key) { Announce(key, false); }
