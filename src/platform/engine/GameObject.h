// GameObject: a named scene object with an active flag, a transform (parent and children) and
// components. Objects are owned by the Engine; hold a Ref<GameObject> to keep a handle.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/engine/Object.h"

namespace engine {

class Component;
class Transform;

class GameObject : public Object {
 public:
  // Creates a root object in the current engine's scene, with a plain Transform.
  static GameObject* Create(const std::string& name = "GameObject");
  // The same with a transform of type T (a Transform subclass, e.g. a rect transform).
  template <typename T>
  static GameObject* CreateWith(const std::string& name);

  ~GameObject() override;

  std::string name;

  Transform* transform() const { return transform_; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool value);

  // Marks this root object to survive scene changes.
  bool dontDestroyOnLoad = false;

  template <typename T, typename... Args>
  T* AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  template <typename T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !t->IsDestroyPending()) return t;
    return nullptr;
  }
  template <typename T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !t->IsDestroyPending()) out.push_back(t);
    return out;
  }
  template <typename T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <typename T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;

  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Calls OnMessage(method, argument) on every component; true when one handled it.
  bool SendMessage(const std::string& method, const std::string& argument = {});

  // Called by Transform when the parent changes: activation may change with it.
  void OnParentActivationChanged(bool wasActiveInHierarchy);

 private:
  friend class Engine;
  friend class Transform;
  explicit GameObject(std::string n);
  void Attach(std::unique_ptr<Component> c);
  void InstallTransform(std::unique_ptr<Transform> t);
  void ActivateTree();    // newly active in hierarchy
  void DeactivateTree();  // newly inactive in hierarchy
  void CollectSubtree(std::vector<GameObject*>& out, bool includeInactive) const;

  bool activeSelf_ = true;
  Transform* transform_ = nullptr;
  std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace engine

#include "platform/engine/Transform.h"

namespace engine {

template <typename T>
GameObject* GameObject::CreateWith(const std::string& name) {
  static_assert(std::is_base_of_v<Transform, T>);
  GameObject* go = Create(name);
  go->InstallTransform(std::make_unique<T>());
  return go;
}

template <typename T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  std::vector<GameObject*> all;
  CollectSubtree(all, includeInactive);
  for (GameObject* go : all)
    if (auto* c = go->GetComponent<T>()) return c;
  return nullptr;
}

template <typename T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<GameObject*> all;
  CollectSubtree(all, includeInactive);
  std::vector<T*> out;
  for (GameObject* go : all)
    for (T* c : go->GetComponents<T>()) out.push_back(c);
  return out;
}

}  // namespace engine
