// Base of every scene object and component, and Ref<T>: a weak handle that reads as null once
// its object has been destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace engine {

// Flags that keep an object out of the hierarchy view and out of saved scenes.
enum class HideFlags : uint32_t {
  None = 0,
  HideInHierarchy = 1,
  HideInInspector = 2,
  DontSaveInEditor = 4,
  NotEditable = 8,
  DontSaveInBuild = 16,
  DontUnloadUnusedAsset = 32,
  DontSave = 52,
  HideAndDontSave = 61,
};
constexpr HideFlags operator|(HideFlags a, HideFlags b) {
  return static_cast<HideFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasFlag(HideFlags set, HideFlags f) {
  return (static_cast<uint32_t>(set) & static_cast<uint32_t>(f)) == static_cast<uint32_t>(f);
}

class Object;

namespace detail {
// Shared between an object and every Ref to it; cleared when the object is destroyed.
struct Liveness {
  Object* object = nullptr;
};
}  // namespace detail

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Unique, process-wide, never reused.
  int GetInstanceID() const { return instanceId_; }
  HideFlags hideFlags = HideFlags::None;

  // True between Destroy() and the end of the frame that carries it out.
  bool IsDestroyPending() const { return destroyPending_; }

  const std::shared_ptr<detail::Liveness>& liveness() const { return liveness_; }

 protected:
  friend class Engine;
  friend class GameObject;
  void MarkDead();
  bool destroyPending_ = false;

 private:
  int instanceId_;
  std::shared_ptr<detail::Liveness> liveness_;
};

// A weak handle to a scene object or component. Compares equal to nullptr once the object is gone.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p) {
    if (p) live_ = static_cast<const Object*>(p)->liveness();
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : Ref(o.get()) {}

  T* get() const { return (live_ && live_->object) ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }
  template <typename U>
  bool operator==(const Ref<U>& o) const {
    return get() == o.get();
  }
  bool operator==(const T* p) const { return get() == p; }
  void reset() {
    ptr_ = nullptr;
    live_.reset();
  }

 private:
  T* ptr_ = nullptr;
  std::shared_ptr<detail::Liveness> live_;
};

template <typename T>
Ref<T> MakeRef(T* p) {
  return Ref<T>(p);
}

}  // namespace engine
