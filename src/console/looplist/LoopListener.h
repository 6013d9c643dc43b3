// Listeners of the recycling list: callables with an identity, so that adding one that is
// already registered moves it instead of registering it twice.
//
//   auto l = LoopListener<LoopItem*>::Bind(this, &ConsoleAll::OnRefresh);  // equal to any other
//                                                                          // binding of the same
//                                                                          // object and method
//   LoopListener<LoopItem*> f([](LoopItem* row) { ... });  // equal only to its own copies
//   ListenerList<LoopItem*> list; list.Add(l); list.Add(l);  // registered once
//   list.Invoke(row);                                         // in registration order
//
// A listener bound to a component skips the call once that component has been destroyed.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/engine/Object.h"

namespace console {

template <typename Arg>
class LoopListener {
 public:
  using Fn = std::function<void(Arg)>;

  LoopListener() = default;
  // A listener of its own identity (an empty function gives an absent listener).
  LoopListener(Fn fn) : fn_(std::move(fn)) {  // NOLINT: implicit on purpose
    if (fn_) {
      token_ = std::make_shared<char>(0);
      key_.object = token_.get();
    }
  }

  // A listener that calls `method` on `object`; equal to every binding of the same pair.
  template <typename C>
  static LoopListener Bind(C* object, void (C::*method)(Arg)) {
    LoopListener l;
    if (!object || !method) return l;
    if constexpr (std::is_base_of_v<engine::Object, C>) {
      engine::Ref<C> ref(object);
      l.fn_ = [ref, method](Arg a) {
        if (C* o = ref.get()) (o->*method)(std::forward<Arg>(a));
      };
    } else {
      l.fn_ = [object, method](Arg a) { (object->*method)(std::forward<Arg>(a)); };
    }
    static_assert(sizeof(method) <= sizeof(Key::method), "member pointer too large");
    l.key_.object = object;
    l.key_.type = &typeid(method);
    std::memcpy(l.key_.method.data(), &method, sizeof(method));
    return l;
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }
  void operator()(Arg a) const {
    if (fn_) fn_(std::forward<Arg>(a));
  }
  bool operator==(const LoopListener& o) const {
    if (!fn_ || !o.fn_) return !fn_ && !o.fn_;
    return key_.object == o.key_.object && key_.type == o.key_.type && key_.method == o.key_.method;
  }

 private:
  struct Key {
    const void* object = nullptr;
    const std::type_info* type = nullptr;
    std::array<unsigned char, 4 * sizeof(void*)> method{};
  };
  Fn fn_;
  Key key_;
  std::shared_ptr<char> token_;  // the identity of a plain callable
};

// An ordered list of listeners, each registered at most once.
template <typename Arg>
class ListenerList {
 public:
  // Removes a listener equal to l if present, then appends l; an absent listener is ignored.
  void Add(const LoopListener<Arg>& l) {
    if (!l) return;
    Remove(l);
    list_.push_back(l);
  }
  // Removes the listener equal to l; false when none is registered.
  bool Remove(const LoopListener<Arg>& l) {
    for (auto it = list_.begin(); it != list_.end(); ++it)
      if (*it == l) {
        list_.erase(it);
        return true;
      }
    return false;
  }
  // Calls every listener registered when the call began, in order; a listener may change this
  // list (or the object that owns it) without disturbing the running call.
  void Invoke(Arg a) const {
    if (list_.empty()) return;
    auto snapshot = list_;
    for (auto& l : snapshot) l(a);
  }
  int count() const { return static_cast<int>(list_.size()); }
  bool empty() const { return list_.empty(); }
  void Clear() { list_.clear(); }

 private:
  std::vector<LoopListener<Arg>> list_;
};

}  // namespace console
