// Event<Args...>: an ordered list of subscribers that widgets and components raise.
//
//   engine::Event<bool> changed;
//   auto id = changed.AddListener([](bool v) { ... });
//   changed.Invoke(true);          // subscribers run in the order they were added
//   changed.RemoveListener(id);
//
// Dispatch is safe against the list changing under it: a subscriber removed during a dispatch
// is not called later in that dispatch, one added during it runs from the next dispatch on,
// and a subscriber may remove itself (or destroy the event's owner's other subscribers).
// Subscribers bound by a prefab remember their target component and method name, so that a
// copied object tree can re-bind them to the copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Object.h"

namespace engine {

class Component;

// Identifies one subscription; 0 is never issued.
using ListenerId = uint64_t;

// The target and method of a subscriber bound by name (a prefab's persistent call).
struct PersistentCall {
  Ref<Component> target;
  std::string method;
};

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  // Copies get no subscribers: a subscription belongs to one event.
  Event(const Event&) : Event() {}
  Event& operator=(const Event&) { return *this; }

  // Appends a subscriber; an empty function is ignored (returns 0).
  ListenerId AddListener(Handler fn) { return Add(std::move(fn), nullptr); }
  // Appends a subscriber that calls `method` on `target` (kept for copying object trees).
  ListenerId AddPersistentListener(Handler fn, PersistentCall call) {
    return Add(std::move(fn), std::make_unique<PersistentCall>(std::move(call)));
  }
  // Removes one subscription; false when the id is not (or no longer) registered.
  bool RemoveListener(ListenerId id) {
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if ((*it)->id != id) continue;
      (*it)->removed = true;
      slots_.erase(it);
      return true;
    }
    return false;
  }
  void RemoveAllListeners() {
    for (auto& s : slots_) s->removed = true;
    slots_.clear();
  }
  bool HasListener(ListenerId id) const {
    for (auto& s : slots_)
      if (s->id == id) return true;
    return false;
  }
  int listenerCount() const { return static_cast<int>(slots_.size()); }
  bool empty() const { return slots_.empty(); }

  // Calls every subscriber registered when the dispatch began, in order, skipping those
  // removed meanwhile. An exception from a subscriber propagates to the caller.
  void Invoke(Args... args) const {
    auto snapshot = slots_;
    for (auto& s : snapshot)
      if (!s->removed) s->fn(args...);
  }

  // The persistent calls in subscription order (for copying object trees).
  std::vector<PersistentCall> persistentCalls() const {
    std::vector<PersistentCall> out;
    for (auto& s : slots_)
      if (s->call) out.push_back(*s->call);
    return out;
  }

 private:
  struct Slot {
    ListenerId id;
    Handler fn;
    std::unique_ptr<PersistentCall> call;
    bool removed = false;
  };
  ListenerId Add(Handler fn, std::unique_ptr<PersistentCall> call) {
    if (!fn) return 0;
    auto s = std::make_shared<Slot>();
    s->id = ++nextId_;
    s->fn = std::move(fn);
    s->call = std::move(call);
    slots_.push_back(s);
    return s->id;
  }

  std::vector<std::shared_ptr<Slot>> slots_;
  ListenerId nextId_ = 0;
};

}  // namespace engine
