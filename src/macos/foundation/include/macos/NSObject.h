// The root object of Foundation as far as this system uses it: key-value
// coding through valueForKey/setValueForKey, key-value observing with
// will/did-change announcements and dependent keys, and the per-object lock
// of a synchronized block.
//
// Objects are plain C++ objects here: their owner keeps them alive (panes,
// the plug-in object and the view models live as long as the process), and
// an observer removes itself before it goes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

class NSObject;

namespace macos {

// A value read or written by key: nil (monostate), a boolean, a number, a
// text or an object.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, NSObject*>;

inline bool IsNil(const Value& v) { return std::holds_alternative<std::monostate>(v); }
// The value as a number (0 for nil, a text or an object).
double NumberOf(const Value& v);
// The value as a text ("" for nil; numbers in decimal; booleans "1"/"0").
std::string TextOf(const Value& v);

}  // namespace macos

typedef unsigned long NSKeyValueObservingOptions;
enum : NSKeyValueObservingOptions {
  NSKeyValueObservingOptionNew = 0x01,
  NSKeyValueObservingOptionOld = 0x02,
  // The observer is told once at once, when it is added.
  NSKeyValueObservingOptionInitial = 0x04,
  NSKeyValueObservingOptionPrior = 0x08,
};

class NSObject {
 public:
  NSObject() = default;
  virtual ~NSObject();
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;

  // --- key-value coding. The defaults know no key: nil, and nothing is set.
  virtual macos::Value valueForKey(const std::string& key);
  virtual void setValueForKey(const std::string& key, const macos::Value& value);

  // --- key-value observing
  // The keys whose changes also change key (a derived property declares the
  // keys it is computed from). Followed transitively.
  virtual std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const;
  // Called on the observer, on the thread of the announcement, after a change
  // of key_path of object (and before it, with prior set, for observers that
  // asked for NSKeyValueObservingOptionPrior).
  virtual void observeValueForKeyPath(const std::string& key_path, NSObject* object, bool prior,
                                      void* context);

  void addObserver(NSObject* observer, const std::string& key_path, NSKeyValueObservingOptions options,
                   void* context);
  // Removes every registration of observer for key_path (or for every key
  // when key_path is empty).
  void removeObserver(NSObject* observer, const std::string& key_path = std::string());

  // Announcements around a change of key; the did-change one tells the
  // observers of key and of every key that depends on it.
  void willChangeValueForKey(const std::string& key);
  void didChangeValueForKey(const std::string& key);

  // The object's own recursive lock, as a synchronized block takes it.
  std::recursive_mutex& synchronizationLock() { return m_sync; }

 private:
  struct Registration {
    NSObject* observer;
    std::string key;
    NSKeyValueObservingOptions options;
    void* context;
  };
  void Announce(const std::string& key, bool prior);
  bool Affects(const std::string& changed, const std::string& observed, int depth) const;

  std::mutex m_observersLock;
  std::vector<Registration> m_observers;
  std::recursive_mutex m_sync;
};
