// Component: enable flag, routines and timed calls on the owning engine.
#include "platform/engine/Component.h"

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

namespace engine {

// Answers queries from the owning object and the component's own flags, and hands routines and
// timed calls to the current engine with this component as their owner. The component keeps no
// list of them, so stopping or cancelling everything is a request to the engine by owner. The
// queries accept a component that has no object yet, while the forwarding calls go straight to
// Engine::Current().
Component::~Component() = default;

Transform* Component::transform() const { return gameObject_ ? gameObject_->transform() : nullptr; }

const std::string& Component::name() const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string empty;
  return gameObject_ ? gameObject_->name : empty;
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && gameObject_ && gameObject_->activeInHierarchy() && !IsDestroyPending();
}

void Component::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  // The new flag is already stored, but no hook runs before Awake or while the object is inactive.
  if (!awakened_ || !gameObject_ || !gameObject_->activeInHierarchy()) return;
  Engine& engine = Engine::Current();
  if (value && !enabledCalled_) {
    // Set before the hook runs, so a SetEnabled(false) made inside OnEnable sees it and calls
    // OnDisable. The flag keeps the two hooks strictly paired.
    enabledCalled_ = true;
    engine.CallHook(this, &Component::OnEnable);
    engine.QueueStart(this);
  } else if (!value && enabledCalled_) {
    enabledCalled_ = false;
    engine.CallHook(this, &Component::OnDisable);
  }
}

Coroutine Component::StartCoroutine(Routine routine) {
  return Engine::Current().StartCoroutine(std::move(routine), this);
}
void Component::StopCoroutine(const Coroutine& c) { Engine::Current().StopCoroutine(c); }
void Component::StopAllCoroutines() { Engine::Current().StopCoroutinesOf(this); }

void Component::Invoke(std::function<void()> fn, float delay) { Engine::Current().Invoke(this, std::move(fn), delay); }
void Component::InvokeRepeating(std::function<void()> fn, float delay, float rate) {
  // Differs from the single call only in passing a rate.
  Engine::Current().Invoke(this, std::move(fn), delay, rate);
}
void Component::CancelInvoke() { Engine::Current().CancelInvokes(this); }
bool Component::IsInvoking() const { return Engine::Current().IsInvoking(this); }

}  // namespace engine
