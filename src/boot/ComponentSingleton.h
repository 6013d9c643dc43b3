// ComponentSingleton: the shared engine component of type T, on a scene object.
//
//   class PlatformManager : public Solvane::ComponentSingleton<PlatformManager> { ... };
//   PlatformManager* pm = PlatformManager::Instance();
//
// Instance() returns the registered T while its object lives; otherwise the first active T in the
// loaded scenes; otherwise a T on a new hidden object (HideAndDontSave) that survives scene
// changes. A T becomes the registered one in its Awake (the creation step): it marks its object
// to survive scene changes, and when another T is already registered it destroys its own object
// instead. A destroyed instance reads as none, so the next Instance() finds or makes another.
// Derived classes put their own start-up in OnSingletonAwake(), which only the registered T runs.
// Main thread only.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

namespace Solvane {

template <typename T>
class ComponentSingleton : public engine::Component {
 public:
  // The shared T, found or created on first use (and again after it was destroyed).
  static T* Instance() {
    if (T* live = _instance.get()) return live;
    _instance = engine::Engine::Current().template FindObjectOfType<T>();
    if (!_instance) {
      engine::GameObject* go = engine::GameObject::Create();
      go->hideFlags = engine::HideFlags::HideAndDontSave;
      T* made = go->template AddComponent<T>();
      _instance = made;  // also when the engine defers Awake (an AwakeScope is open)
    }
    return _instance.get();
  }

  // Creation step.
  void Awake() final {
    engine::DontDestroyOnLoad(gameObject());
    T* self = static_cast<T*>(this);
    // A T that Instance() found before its Awake ran is already the registered one.
    if (_instance && _instance.get() != self) {
      engine::Destroy(gameObject());
      return;
    }
    _instance = self;
    OnSingletonAwake();
  }

 protected:
  // Awake of the registered instance.
  virtual void OnSingletonAwake() {}

 private:
  inline static engine::Ref<T> _instance;
};

}  // namespace Solvane
