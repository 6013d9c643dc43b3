// Component: behaviour attached to a GameObject, with the lifecycle hooks the frame loop calls.
//
// Lifecycle, enforced by Engine and GameObject:
//   Awake      once, when the component is added to an object that is active in the hierarchy
//              (or when the object first becomes active; deferred to the end of an AwakeScope)
//   OnEnable   right after Awake, and whenever the component becomes active and enabled again
//   Start      once, before the first Update, in the frame after it was added (or the first frame)
//   Update     every frame while active and enabled
//   OnDisable  when deactivated, disabled or destroyed
//   OnDestroy  at the end of the frame in which Destroy was called (only if Awake ran)
#pragma once

#include <functional>
#include <string>

#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"

namespace engine {

class GameObject;
class Transform;

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject* gameObject() const { return gameObject_; }
  Transform* transform() const;
  const std::string& name() const;

  // Behaviour's enabled flag; toggling it calls OnEnable / OnDisable.
  bool enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool isActiveAndEnabled() const;

  template <typename T>
  T* GetComponent() const;

  // Starts a routine on this component: it runs at once until its first suspension, then from
  // the frame loop; it is stopped when this component is destroyed or its object deactivated.
  //   Coroutine c = StartCoroutine(MyRoutine());
  Coroutine StartCoroutine(Routine routine);
  void StopCoroutine(const Coroutine& c);
  void StopAllCoroutines();

  // Calls fn once, `delay` seconds of scaled time from now (at the first frame that reaches it).
  void Invoke(std::function<void()> fn, float delay);
  // Calls fn after `delay`, then every `rate` seconds.
  void InvokeRepeating(std::function<void()> fn, float delay, float rate);
  void CancelInvoke();
  bool IsInvoking() const;

  // Lifecycle hooks.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnRectTransformDimensionsChange() {}
  // A string message sent to the object by name (SendMessage); false when not handled.
  virtual bool OnMessage(const std::string& method, const std::string& argument) {
    (void)method;
    (void)argument;
    return false;
  }

  bool awakened() const { return awakened_; }
  bool started() const { return started_; }

 private:
  friend class GameObject;
  friend class Engine;
  GameObject* gameObject_ = nullptr;
  bool enabled_ = true;
  bool awakened_ = false;
  bool started_ = false;
  bool startQueued_ = false;
  bool enabledCalled_ = false;  // OnEnable ran and OnDisable has not
};

}  // namespace engine

#include "platform/engine/GameObject.h"

namespace engine {
template <typename T>
T* Component::GetComponent() const {
  return gameObject_ ? gameObject_->GetComponent<T>() : nullptr;
}
}  // namespace engine
