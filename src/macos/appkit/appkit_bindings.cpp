// Bindings: a view's property follows an observed key of another object.

#include <map>
#include <memory>
#include <mutex>

#include "macos/AppKit.h"

namespace {

// Keeps a property of one object equal to an observed key of another. Bind stores a Binding under
// its target and property name, then starts it. The initial notification copies the current value,
// and later ones copy each change. Unbind destroys the Binding, which ends the observation, so the
// observed object must still be alive then.
class Binding : public NSObject {
 public:
  Binding(NSObject* target, std::string binding, NSObject* observable, std::string key_path,
          NSBindingOptions options)
      : m_target(target),
        m_binding(std::move(binding)),
        m_observable(observable),
        m_keyPath(std::move(key_path)),
        m_options(std::move(options)) {}
  ~Binding() override { m_observable->removeObserver(this, m_keyPath); }

  void Start() { m_observable->addObserver(this, m_keyPath, NSKeyValueObservingOptionInitial, nullptr); }

  void observeValueForKeyPath(const std::string&, NSObject*, bool prior, void*) override {
    // A prior notification comes before the change, when the old value would be read.
    if (prior) return;
    macos::Value v = m_observable->valueForKey(m_keyPath);
    m_target->setValueForKey(m_binding, macos::IsNil(v) ? m_options.nullPlaceholder : v);
  }

 private:
  NSObject* m_target;
  std::string m_binding;
  NSObject* m_observable;
  std::string m_keyPath;
  NSBindingOptions m_options;
};

std::mutex g_lock;
std::map<std::pair<NSObject*, std::string>, std::unique_ptr<Binding>>* g_bindings =
    new std::map<std::pair<NSObject*, std::string>, std::unique_ptr<Binding>>;

}  // namespace

namespace macos {

void Bind(NSObject* target, const std::string& binding, NSObject* observable, const std::string& key_path,
          const NSBindingOptions& options) {
  if (!target || !observable || binding.empty() || key_path.empty()) return;
  // One property has one source, so an earlier binding of the same name goes first.
  Unbind(target, binding);
  auto b = std::make_unique<Binding>(target, binding, observable, key_path, options);
  Binding* raw = b.get();
  {
    std::lock_guard<std::mutex> g(g_lock);
    (*g_bindings)[{target, binding}] = std::move(b);
  }
  // Start runs outside g_lock because its initial notification sets the target's property, and
  // code reached from there may bind or unbind.
  raw->Start();
}

// An empty binding name removes all bindings of the target.
void Unbind(NSObject* target, const std::string& binding) {
  std::unique_ptr<Binding> gone;
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_bindings->begin(); it != g_bindings->end();) {
    if (it->first.first == target && (binding.empty() || it->first.second == binding)) {
      gone = std::move(it->second);
      it = g_bindings->erase(it);
      gone.reset();
    } else {
      ++it;
    }
  }
}

}  // namespace macos
