// RectTransform: the rectangle computation and its propagation down the tree.
#include "platform/engine/RectTransform.h"

#include <vector>

#include "platform/engine/Application.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

namespace engine {

namespace {
Vector2 Mul(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }

// Multiplies localScale from the transform up to the root: a child scaled 0.5 below a canvas
// scaled 2 gives 1.
Vector3 WorldScale(const Transform* t) {
  Vector3 s{1, 1, 1};
  for (; t; t = t->parent()) s = Vector3{s.x * t->localScale.x, s.y * t->localScale.y, s.z * t->localScale.z};
  return s;
}
}  // namespace

bool RectTransform::IsRootCanvas() const {
  // A canvas below another rect transform is laid out by its anchors like any other rectangle;
  // below a plain transform it still counts as a root.
  if (dynamic_cast<RectTransform*>(parent())) return false;
  return gameObject() && gameObject()->GetComponent<Canvas>() != nullptr;
}

// Without a rect parent both the size and the rectangle are zero, so the anchors add nothing and
// the size equals sizeDelta.
Vector2 RectTransform::ParentSize(Rect* parentRect) const {
  if (auto* p = dynamic_cast<RectTransform*>(parent())) {
    *parentRect = p->rect_;
    return p->rect_.size();
  }
  *parentRect = Rect{};
  return {0, 0};
}

// The order matters: rect_ is stored first because the children read it through ParentSize, and
// the hooks run last, when the whole subtree has its new rectangles.
void RectTransform::Refresh(bool notify) {
  Vector2 size;
  if (IsRootCanvas()) {
    // A root canvas covers the screen: it is centred on it and scaled by its factor, so world
    // units below it are screen pixels.
    float scale = gameObject()->GetComponent<Canvas>()->scaleFactor;
    // Written as a negated comparison so that NaN is replaced as well as zero and negative
    // factors.
    if (!(scale > 0)) scale = 1;
    float w = static_cast<float>(Screen::width()), h = static_cast<float>(Screen::height());
    // On a 1080 x 1920 screen with factor 2 the size is 540 x 960, the position (540, 960) and the
    // scale 2. The stored anchors, pivot and size delta are overwritten too, so setting them on a
    // root canvas does not last.
    size = {w / scale, h / scale};
    anchorMin_ = anchorMax_ = {0, 0};
    pivot_ = {0.5f, 0.5f};
    sizeDelta_ = size;
    localPosition.x = w / 2;
    localPosition.y = h / 2;
    localScale = Vector3{scale, scale, 1};
    anchorRef_ = {0, 0};
    placed_ = true;
  } else {
    Rect pr;
    Vector2 p = ParentSize(&pr);
    size = Mul(p, anchorMax_ - anchorMin_) + sizeDelta_;
    Vector2 ref = Vector2{pr.x, pr.y} + Mul(p, anchorMin_ + Mul(anchorMax_ - anchorMin_, pivot_));
    // Moving by the change of the anchor point keeps the anchored position. The first time there
    // is no earlier point, so localPosition stays as it was written.
    if (placed_) {
      localPosition.x += ref.x - anchorRef_.x;
      localPosition.y += ref.y - anchorRef_.y;
    }
    anchorRef_ = ref;
    placed_ = true;
  }
  Rect next{-pivot_.x * size.x, -pivot_.y * size.y, size.x, size.y};
  // Compared before rect_ is overwritten. A pivot change alone alters the rectangle but not the
  // size, so children are re-placed and no hook is called here.
  bool sizeChanged = next.size() != rect_.size();
  bool rectChanged = next != rect_;
  rect_ = next;
  if (rectChanged) {
    // A copy, because hooks called during a child's refresh may change the child list. An
    // unchanged rectangle ends the recursion.
    std::vector<Transform*> kids = children();
    for (Transform* c : kids)
      if (auto* rc = dynamic_cast<RectTransform*>(c)) rc->Refresh(notify);
  }
  if (sizeChanged && notify && gameObject() && gameObject()->activeInHierarchy()) {
    std::vector<Component*> comps;
    for (auto& c : gameObject()->components()) comps.push_back(c.get());
    Engine& engine = Engine::Current();
    for (Component* c : comps)
      if (c->awakened() && !c->IsDestroyPending()) engine.CallHook(c, &Component::OnRectTransformDimensionsChange);
  }
}

void RectTransform::Recalculate() { Refresh(true); }
void RectTransform::OnParentChanged() { Refresh(true); }

Vector2 RectTransform::anchoredPosition() const {
  Vector2 ref = anchorRef_;
  // Before the first placement the anchor point is worked out on the spot and not stored, as this
  // method is const.
  if (!placed_) {
    Rect pr;
    Vector2 p = ParentSize(&pr);
    ref = Vector2{pr.x, pr.y} + Mul(p, anchorMin_ + Mul(anchorMax_ - anchorMin_, pivot_));
  }
  return Vector2{localPosition.x, localPosition.y} - ref;
}

void RectTransform::SetAnchorMin(Vector2 v) {
  anchorMin_ = v;
  Refresh(true);
}
void RectTransform::SetAnchorMax(Vector2 v) {
  anchorMax_ = v;
  Refresh(true);
}
void RectTransform::SetAnchors(Vector2 min, Vector2 max) {
  anchorMin_ = min;
  anchorMax_ = max;
  Refresh(true);
}
void RectTransform::SetPivot(Vector2 v) {
  pivot_ = v;
  Refresh(true);
}
void RectTransform::SetSizeDelta(Vector2 v) {
  sizeDelta_ = v;
  Refresh(true);
}
void RectTransform::SetAnchoredPosition(Vector2 v) {
  // anchorRef_ must be known first. No refresh is needed afterwards: rect_ is relative to the
  // pivot and children are placed against it, so moving changes neither.
  if (!placed_) Refresh(true);
  localPosition.x = anchorRef_.x + v.x;
  localPosition.y = anchorRef_.y + v.y;
}

Vector2 RectTransform::offsetMin() const { return anchoredPosition() - Mul(sizeDelta_, pivot_); }
Vector2 RectTransform::offsetMax() const { return anchoredPosition() + Mul(sizeDelta_, Vector2{1, 1} - pivot_); }

// Moves the lower-left corner and keeps the upper-right one. With pivot 0.5, size delta 100 and
// anchored position 0, offsetMin is -50; setting it to 10 gives d = 60, position 30 and size delta
// 40, and offsetMax stays 50.
void RectTransform::SetOffsetMin(Vector2 v) {
  Vector2 d = v - offsetMin();
  // Computed before sizeDelta_ changes; the refresh keeps the old anchored position, so the new
  // one is set after it.
  Vector2 pos = anchoredPosition() + Mul(d, Vector2{1, 1} - pivot_);
  sizeDelta_ = sizeDelta_ - d;
  Refresh(true);
  SetAnchoredPosition(pos);
}

void RectTransform::SetOffsetMax(Vector2 v) {
  Vector2 d = v - offsetMax();
  // The mirror case is weighted by the pivot itself: at pivot 0 the lower-left corner is the
  // pivot, so growing to the upper right moves nothing.
  Vector2 pos = anchoredPosition() + Mul(d, pivot_);
  sizeDelta_ = sizeDelta_ + d;
  Refresh(true);
  SetAnchoredPosition(pos);
}

void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
  Rect pr;
  Vector2 p = ParentSize(&pr);
  Vector2 sd = sizeDelta_;
  // With a parent 400 wide and anchors from 0 to 1, a size of 300 gives sizeDelta.x = -100. Any
  // axis other than 0 is treated as y.
  if (axis == 0)
    sd.x = size - p.x * (anchorMax_.x - anchorMin_.x);
  else
    sd.y = size - p.y * (anchorMax_.y - anchorMin_.y);
  SetSizeDelta(sd);
}

Rect RectTransform::rect() const { return rect_; }

void RectTransform::GetWorldCorners(Vector3 corners[4]) const {
  Vector3 origin = position();
  Vector3 s = WorldScale(this);
  Rect r = rect_;
  // Rectangle coordinates start at the pivot, which is where position() lies, so they only need
  // scaling and adding.
  auto at = [&](float x, float y) { return Vector3{origin.x + x * s.x, origin.y + y * s.y, origin.z}; };
  corners[0] = at(r.xMin(), r.yMin());
  corners[1] = at(r.xMin(), r.yMax());
  corners[2] = at(r.xMax(), r.yMax());
  corners[3] = at(r.xMax(), r.yMin());
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(const RectTransform* rect, Vector2 screenPoint,
                                                              const Camera* camera, Vector2& localPoint) {
  (void)camera;
  if (!rect) return false;
  Vector3 s = WorldScale(rect);
  // Avoids dividing by zero; localPoint is left untouched when the result is false.
  if (s.x == 0 || s.y == 0) return false;
  Vector3 origin = rect->position();
  // With the origin at (540, 960) and scale 2, the screen point (640, 960) becomes (50, 0).
  localPoint = Vector2{(screenPoint.x - origin.x) / s.x, (screenPoint.y - origin.y) / s.y};
  return true;
}

Vector2 RectTransformUtility::WorldToScreenPoint(const Camera* camera, Vector3 world) {
  (void)camera;
  return Vector2{world.x, world.y};
}

}  // namespace engine
