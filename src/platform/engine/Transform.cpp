// Transform hierarchy: parent, ordered children and positions.
#include "platform/engine/Transform.h"

#include <algorithm>

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

namespace engine {

void Transform::DetachFromParent() {
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parent_ = nullptr;
  } else if (gameObject()) {
    Engine::Current().RemoveRoot(gameObject());
  }
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  for (Transform* p = newParent; p; p = p->parent_)
    if (p == this) return;  // would make a cycle
  bool wasActive = gameObject()->activeInHierarchy();
  Vector3 world = position();
  DetachFromParent();
  parent_ = newParent;
  if (newParent) {
    newParent->children_.push_back(this);
  } else {
    Engine::Current().AddRoot(gameObject());
  }
  OnParentChanged();  // a rect transform re-places itself against the new parent first
  if (worldPositionStays) SetPosition(world);
  gameObject()->OnParentActivationChanged(wasActive);
}

int Transform::GetSiblingIndex() const {
  if (parent_) {
    auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
    return static_cast<int>(it - parent_->children_.begin());
  }
  const auto& roots = Engine::Current().roots();
  auto it = std::find(roots.begin(), roots.end(), gameObject());
  return static_cast<int>(it - roots.begin());
}

void Transform::SetSiblingIndex(int index) {
  if (!parent_) {
    Engine::Current().MoveRoot(gameObject(), index);
    return;
  }
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  index = std::clamp(index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + index, this);
}

void Transform::SetAsLastSibling() { SetSiblingIndex(1 << 30); }
void Transform::SetAsFirstSibling() { SetSiblingIndex(0); }

Transform* Transform::Find(const std::string& path) const {
  auto slash = path.find('/');
  std::string head = path.substr(0, slash);
  for (Transform* c : children_) {
    if (c->gameObject()->name != head) continue;
    if (slash == std::string::npos) return c;
    if (Transform* t = c->Find(path.substr(slash + 1))) return t;
  }
  return nullptr;
}

Vector3 Transform::position() const {
  Vector3 p = localPosition;
  for (Transform* t = parent_; t; t = t->parent_) {
    p = Vector3{p.x * t->localScale.x, p.y * t->localScale.y, p.z * t->localScale.z} + t->localPosition;
  }
  return p;
}

void Transform::SetPosition(Vector3 world) {
  if (!parent_) {
    localPosition = world;
    return;
  }
  Vector3 origin = parent_->position();
  Vector3 scale{1, 1, 1};
  for (Transform* t = parent_; t; t = t->parent_)
    scale = Vector3{scale.x * t->localScale.x, scale.y * t->localScale.y, scale.z * t->localScale.z};
  Vector3 d = world - origin;
  localPosition =
      Vector3{scale.x != 0 ? d.x / scale.x : 0, scale.y != 0 ? d.y / scale.y : 0, scale.z != 0 ? d.z / scale.z : 0};
}

}  // namespace engine
