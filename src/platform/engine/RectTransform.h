// RectTransform: a transform that places a rectangle inside its parent's rectangle by anchors,
// pivot, anchored position and size delta; and the screen-point conversion.
//
// The rectangle of a rect transform, in its own local space (origin at its pivot):
//   parent size P (the parent rect transform's size; zero when the parent is none or a plain
//   transform; the screen size divided by the scale factor for a root canvas)
//   size       = P * (anchorMax - anchorMin) + sizeDelta
//   rect       = (-pivot.x * size.x, -pivot.y * size.y, size.x, size.y)
//   anchorRef  = parentRect.min + P * (anchorMin + (anchorMax - anchorMin) * pivot)
//   localPosition.xy = anchorRef + anchoredPosition
// The object's localPosition stays the source of its position (code may write it directly);
// the anchored position reads as localPosition - anchorRef. When anchors, pivot or the parent's
// rectangle change, the anchored position and size delta are kept and the rectangle moves.
// A change of size calls OnRectTransformDimensionsChange on the object's components and
// re-places the children, down the tree. A root canvas follows the screen
// (Screen::SetResolution), so a resolution or orientation change reaches every rectangle.
#pragma once

#include "platform/engine/Math.h"
#include "platform/engine/Transform.h"

namespace engine {

class Camera;  // Screen-space canvases draw without one; conversions accept and ignore it.

class RectTransform : public Transform {
 public:
  RectTransform() = default;

  Vector2 anchorMin() const { return anchorMin_; }
  Vector2 anchorMax() const { return anchorMax_; }
  Vector2 pivot() const { return pivot_; }
  Vector2 sizeDelta() const { return sizeDelta_; }
  Vector2 anchoredPosition() const;
  void SetAnchorMin(Vector2 v);
  void SetAnchorMax(Vector2 v);
  // Both anchors at once (one recomputation).
  void SetAnchors(Vector2 min, Vector2 max);
  void SetPivot(Vector2 v);
  void SetSizeDelta(Vector2 v);
  void SetAnchoredPosition(Vector2 v);

  // Corner offsets from the anchors: lower-left corner minus the lower-left anchor point, and
  // upper-right corner minus the upper-right anchor point (in the parent's units).
  Vector2 offsetMin() const;
  Vector2 offsetMax() const;
  void SetOffsetMin(Vector2 v);
  void SetOffsetMax(Vector2 v);

  // Sets the size along one axis (0 = x, 1 = y) keeping the anchors: sizeDelta absorbs the rest.
  void SetSizeWithCurrentAnchors(int axis, float size);

  // The rectangle in this transform's local space (origin at the pivot).
  Rect rect() const;
  // The rectangle's four corners in world space: lower-left, upper-left, upper-right,
  // lower-right (z = the world z of the object).
  void GetWorldCorners(Vector3 corners[4]) const;

  // Re-reads the parent's rectangle (and the screen for a root canvas) and updates this rect and
  // its descendants; called on every change that can move it. Safe to call at any time.
  void Recalculate();

 protected:
  void OnParentChanged() override;

 private:
  friend class Canvas;
  void Refresh(bool notify);
  Vector2 ParentSize(Rect* parentRect) const;
  bool IsRootCanvas() const;

  Vector2 anchorMin_{0.5f, 0.5f};
  Vector2 anchorMax_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
  Vector2 sizeDelta_{100, 100};
  Rect rect_{-50, -50, 100, 100};
  Vector2 anchorRef_{0, 0};  // the anchor reference point localPosition was last placed against
  bool placed_ = false;      // anchorRef_ is known
};

class RectTransformUtility {
 public:
  // Converts a screen point (pixels from the lower-left corner) into `rect`'s local space.
  // False when the rect is missing or its world scale is zero on an axis. `camera` is ignored:
  // every canvas of this engine is a screen-space overlay.
  static bool ScreenPointToLocalPointInRectangle(const RectTransform* rect, Vector2 screenPoint, const Camera* camera,
                                                 Vector2& localPoint);
  // The screen point of a world position (overlay canvases: world units are pixels).
  static Vector2 WorldToScreenPoint(const Camera* camera, Vector3 world);
};

}  // namespace engine
