// Singleton: a lazily created, process-wide shared instance of T.
//
//   class Registry : public Solvane::Singleton<Registry> {
//     friend class Solvane::Singleton<Registry>;  // when the constructor is not public
//     Registry() = default;
//   };
//   Registry* r = Registry::Instance();
//
// The first call creates T with its argument-less constructor under a lock of its own (one per
// T), so at most one T is ever made, whichever threads ask at once. Later calls read the stored
// pointer without locking. An exception from T's constructor reaches the caller and leaves no
// instance; the next call tries again. The instance lives until the process ends.
#pragma once

#include <atomic>
#include <mutex>

namespace Solvane {

template <typename T>
class Singleton {
 public:
  // The shared T, created on first use.
  static T* Instance() {
    // Acquire pairs with the release below: a non-null pointer means a fully built T.
    if (T* ready = _instance.load(std::memory_order_acquire)) return ready;
    std::lock_guard<std::mutex> guard(_lock);
    T* made = _instance.load(std::memory_order_relaxed);
    if (!made) {
      made = new T();
      _instance.store(made, std::memory_order_release);
    }
    return made;
  }

 protected:
  Singleton() = default;
  ~Singleton() = default;
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 private:
  inline static std::atomic<T*> _instance{nullptr};
  inline static std::mutex _lock;
};

}  // namespace Solvane
