// ScrollRect: bounds, the normalised-position mapping, drags and change notices.
#include "platform/engine/ScrollRect.h"

#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"

namespace engine {

namespace {
float& At(Vector2& v, int axis) { return axis == 0 ? v.x : v.y; }
float At(const Vector2& v, int axis) { return axis == 0 ? v.x : v.y; }
}  // namespace

RectTransform* ScrollRect::viewRect() const { return viewport ? viewport : dynamic_cast<RectTransform*>(transform()); }

ScrollRect::Bounds ScrollRect::ViewBounds() const {
  RectTransform* v = viewRect();
  if (!v) return {};
  Rect r = v->rect();
  return {{r.x, r.y}, r.size()};
}

ScrollRect::Bounds ScrollRect::ContentBounds() const {
  RectTransform* v = viewRect();
  if (!content || !v) return {};
  // The content's corners in the viewport's space.
  Vector3 corners[4];
  content->GetWorldCorners(corners);
  Vector2 lo, hi;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(v, {corners[0].x, corners[0].y}, nullptr, lo) ||
      !RectTransformUtility::ScreenPointToLocalPointInRectangle(v, {corners[2].x, corners[2].y}, nullptr, hi))
    return {};
  Bounds b{lo, hi - lo};
  // Content smaller than the view is grown to the view's size, keeping its pivot side in place.
  Bounds view = ViewBounds();
  for (int axis = 0; axis < 2; ++axis) {
    float excess = At(view.size, axis) - At(b.size, axis);
    if (excess > 0) {
      At(b.min, axis) -= excess * At(content->pivot(), axis);
      At(b.size, axis) = At(view.size, axis);
    }
  }
  return b;
}

float ScrollRect::NormalizedOn(int axis) const {
  Bounds c = ContentBounds(), v = ViewBounds();
  float hidden = At(c.size, axis) - At(v.size, axis);
  if (hidden <= 0 || std::fabs(hidden) < 1e-4f) return At(v.min, axis) > At(c.min, axis) ? 1.0f : 0.0f;
  return (At(v.min, axis) - At(c.min, axis)) / hidden;
}

Vector2 ScrollRect::normalizedPosition() const { return {NormalizedOn(0), NormalizedOn(1)}; }

void ScrollRect::SetNormalizedOn(int axis, float value) {
  if (!content) return;
  ClampIfResized();
  Bounds c = ContentBounds(), v = ViewBounds();
  float hidden = At(c.size, axis) - At(v.size, axis);
  float targetMin = At(v.min, axis) - value * hidden;
  Vector2 pos = content->anchoredPosition();
  At(pos, axis) += targetMin - At(c.min, axis);
  // The normalised setters work on either axis; the axis switches only govern dragging.
  content->SetAnchoredPosition(pos);
  NotifyIfChanged();
}

void ScrollRect::SetNormalizedPosition(Vector2 v) {
  SetNormalizedOn(0, v.x);
  SetNormalizedOn(1, v.y);
}

void ScrollRect::SetContentAnchoredPosition(Vector2 position) {
  if (!content) return;
  ClampIfResized();
  if (!horizontal) position.x = content->anchoredPosition().x;
  if (!vertical) position.y = content->anchoredPosition().y;
  content->SetAnchoredPosition(position);
  NotifyIfChanged();
}

Vector2 ScrollRect::ClampOffset(Vector2 pos) const {
  // Offset that brings the content (at `pos`) back inside the view on each axis.
  Vector2 now = content->anchoredPosition();
  Bounds c = ContentBounds(), v = ViewBounds();
  Vector2 offset;
  for (int axis = 0; axis < 2; ++axis) {
    float min = At(c.min, axis) + (At(pos, axis) - At(now, axis));
    float max = min + At(c.size, axis);
    float vmin = At(v.min, axis), vmax = vmin + At(v.size, axis);
    if (min > vmin)
      At(offset, axis) = vmin - min;
    else if (max < vmax)
      At(offset, axis) = vmax - max;
  }
  return offset;
}

void ScrollRect::ClampIfResized() {
  if (!content) return;
  RectTransform* v = viewRect();
  Vector2 contentSize = content->rect().size();
  Vector2 viewSize = v ? v->rect().size() : Vector2{};
  bool resized = haveSizes_ && (contentSize != clampContentSize_ || viewSize != clampViewSize_);
  haveSizes_ = true;
  clampContentSize_ = contentSize;
  clampViewSize_ = viewSize;
  if (!resized || movementType != MovementType::Clamped) return;
  Vector2 pos = content->anchoredPosition();
  Vector2 offset = ClampOffset(pos);
  if (offset != Vector2{}) content->SetAnchoredPosition(pos + offset);
}

void ScrollRect::OnInitializePotentialDrag(PointerEventData& e) { (void)e; }

void ScrollRect::OnBeginDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !isActiveAndEnabled() || !content) return;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(viewRect(), e.position, e.pressEventCamera,
                                                                pointerStart_))
    return;
  contentStart_ = content->anchoredPosition();
  dragging_ = true;
}

void ScrollRect::OnDrag(PointerEventData& e) {
  if (!dragging_ || e.button != PointerButton::Left || !isActiveAndEnabled() || !content) return;
  Vector2 local;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(viewRect(), e.position, e.pressEventCamera, local))
    return;
  Vector2 pos = contentStart_ + (local - pointerStart_);
  if (!horizontal) pos.x = content->anchoredPosition().x;
  if (!vertical) pos.y = content->anchoredPosition().y;
  if (movementType == MovementType::Clamped) pos = pos + ClampOffset(pos);
  SetContentAnchoredPosition(pos);
}

void ScrollRect::OnEndDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  dragging_ = false;
}

void ScrollRect::NotifyIfChanged() {
  if (!content) return;
  RectTransform* v = viewRect();
  Vector2 pos = content->anchoredPosition();
  Vector2 contentSize = content->rect().size();
  Vector2 viewSize = v ? v->rect().size() : Vector2{};
  if (havePrev_ && pos == prevPosition_ && contentSize == prevContentSize_ && viewSize == prevViewSize_) return;
  havePrev_ = true;
  prevPosition_ = pos;
  prevContentSize_ = contentSize;
  prevViewSize_ = viewSize;
  onValueChanged.Invoke(normalizedPosition());
}

void ScrollRect::LateUpdate() {
  ClampIfResized();
  NotifyIfChanged();
}

}  // namespace engine
