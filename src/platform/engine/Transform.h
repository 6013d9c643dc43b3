// Transform: the position of an object and its place in the hierarchy (parent, ordered children).
#pragma once

#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace engine {

class Transform : public Component {
 public:
  Transform* parent() const { return parent_; }
  // Reparents; the local placement is kept (worldPositionStays = false) unless asked otherwise.
  void SetParent(Transform* newParent, bool worldPositionStays = false);

  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const { return children_.at(static_cast<size_t>(index)); }
  const std::vector<Transform*>& children() const { return children_; }
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsLastSibling();
  void SetAsFirstSibling();
  // Depth-first search by name among descendants; a "/"-separated path walks levels.
  Transform* Find(const std::string& path) const;

  Vector3 localPosition;
  Vector3 localScale{1, 1, 1};
  Vector3 position() const;
  void SetPosition(Vector3 world);

 protected:
  // Called when this transform's parent changes (a rect transform recomputes its rect).
  virtual void OnParentChanged() {}

 private:
  friend class GameObject;
  friend class Engine;
  void DetachFromParent();
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
};

}  // namespace engine
