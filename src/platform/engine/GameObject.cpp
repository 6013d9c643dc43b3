// GameObject: components, activation and the hierarchy walk.
#include "platform/engine/GameObject.h"

#include "platform/engine/Component.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace engine {

GameObject::GameObject(std::string n) : name(std::move(n)) {}
GameObject::~GameObject() = default;

// Ownership passes to the engine before the transform goes in, so `raw` is what the remaining
// steps use. AddRoot comes last, when the object already has its transform.
GameObject* GameObject::Create(const std::string& name) {
  Engine& engine = Engine::Current();
  std::unique_ptr<GameObject> go(new GameObject(name));
  GameObject* raw = go.get();
  engine.RegisterObject(std::move(go));
  raw->InstallTransform(std::make_unique<Transform>());
  engine.AddRoot(raw);
  return raw;
}

// Runs once from Create with a plain Transform and again from CreateWith, which swaps in the
// subclass. The transform stays at index 0 of components_ both times.
void GameObject::InstallTransform(std::unique_ptr<Transform> t) {
  t->gameObject_ = this;
  Transform* raw = t.get();
  if (transform_) {
    // Replace the plain transform, keeping its place in the hierarchy.
    Transform* old = transform_;
    raw->parent_ = old->parent_;
    raw->children_ = std::move(old->children_);
    raw->localPosition = old->localPosition;
    raw->localScale = old->localScale;
    // Children and the parent's list still point at the old transform, so both are redirected
    // before the assignment to components_[0] destroys it.
    for (Transform* c : raw->children_) c->parent_ = raw;
    if (raw->parent_)
      for (auto& s : raw->parent_->children_)
        if (s == old) s = raw;
    components_[0] = std::move(t);
  } else {
    components_.insert(components_.begin(), std::move(t));
  }
  transform_ = raw;
  // With awakened_ set, ActivateTree doesn't call Awake on a transform.
  raw->awakened_ = true;
  raw->started_ = true;
}

void GameObject::Attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  raw->gameObject_ = this;
  components_.push_back(std::move(c));
  Engine& engine = Engine::Current();
  engine.OnComponentAdded(raw);
  // On an inactive object no hook runs now; ActivateTree calls Awake once the object becomes
  // active.
  if (!activeInHierarchy()) return;
  if (engine.awakeDeferred()) {
    engine.QueueAwake(raw);
    return;
  }
  engine.CallHook(raw, &Component::Awake);
  raw->awakened_ = true;
  // Checked again because Awake may have disabled, deactivated or destroyed the component.
  if (raw->enabled_ && activeInHierarchy() && !raw->IsDestroyPending()) {
    // Set before the hook, so that if OnEnable deactivates the object, DeactivateTree still pairs
    // it with OnDisable.
    raw->enabledCalled_ = true;
    engine.CallHook(raw, &Component::OnEnable);
  }
  engine.QueueStart(raw);
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* go = this; go;
       go = go->transform_ && go->transform_->parent_ ? go->transform_->parent_->gameObject() : nullptr)
    if (!go->activeSelf_) return false;
  return true;
}

// Hooks depend on the change in the hierarchy, not on the flag alone: under an inactive parent,
// SetActive(true) gives was = false and now = false, so only activeSelf_ changes.
void GameObject::SetActive(bool value) {
  if (value == activeSelf_) return;
  bool was = activeInHierarchy();
  activeSelf_ = value;
  bool now = activeInHierarchy();
  if (!was && now) ActivateTree();
  if (was && !now) DeactivateTree();
}

void GameObject::OnParentActivationChanged(bool wasActiveInHierarchy) {
  bool now = activeInHierarchy();
  if (!wasActiveInHierarchy && now) ActivateTree();
  if (wasActiveInHierarchy && !now) DeactivateTree();
}

// Parents come before their children. Without includeInactive, an inactive object cuts off its
// whole branch.
void GameObject::CollectSubtree(std::vector<GameObject*>& out, bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy()) return;
  out.push_back(const_cast<GameObject*>(this));
  if (!transform_) return;
  for (Transform* c : transform_->children_) c->gameObject()->CollectSubtree(out, includeInactive);
}

void GameObject::ActivateTree() {
  std::vector<GameObject*> tree;
  CollectSubtree(tree, false);
  Engine& engine = Engine::Current();
  for (GameObject* go : tree) {
    // Iterates over a copy, since a hook may add components and reallocate components_.
    std::vector<Component*> comps;
    for (auto& c : go->components_) comps.push_back(c.get());
    for (Component* c : comps) {
      if (c->IsDestroyPending()) continue;
      if (!c->awakened_) {
        if (engine.awakeDeferred()) {
          engine.QueueAwake(c);
          continue;
        }
        engine.CallHook(c, &Component::Awake);
        c->awakened_ = true;
      }
      // An earlier hook in this loop may have deactivated the object again, so its state is read
      // anew.
      if (c->enabled_ && !c->enabledCalled_ && go->activeInHierarchy()) {
        c->enabledCalled_ = true;
        engine.CallHook(c, &Component::OnEnable);
      }
      engine.QueueStart(c);
    }
  }
}

void GameObject::DeactivateTree() {
  std::vector<GameObject*> tree;
  // Inactive objects must be included: the root is already inactive here, and the walk would
  // otherwise return nothing. enabledCalled_ then filters out components that never got OnEnable.
  CollectSubtree(tree, true);
  Engine& engine = Engine::Current();
  for (GameObject* go : tree) {
    for (auto& c : go->components_) {
      engine.StopCoroutinesOf(c.get());
      if (c->enabledCalled_) {
        c->enabledCalled_ = false;
        engine.CallHook(c.get(), &Component::OnDisable);
      }
    }
  }
}

bool GameObject::SendMessage(const std::string& method, const std::string& argument) {
  bool handled = false;
  std::vector<Component*> comps;
  for (auto& c : components_) comps.push_back(c.get());
  // Each receiver is a boundary: one that throws is logged, and the others still get the message.
  for (Component* c : comps)
    if (!c->IsDestroyPending())
      CallGuarded("a message receiver", [&] {
        // `handled` is only ever set, so a later receiver that declines doesn't undo it, and one
        // that throws doesn't count.
        if (c->OnMessage(method, argument)) handled = true;
      });
  return handled;
}

}  // namespace engine
