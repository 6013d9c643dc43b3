// ScrollRect: a scroll view that moves a content rectangle inside a viewport, by drags and by
// its normalised position.
//
// Normalised position, per axis, from the content's bounds C and the viewport's bounds V (both
// in the viewport's space; content smaller than the viewport counts as the viewport's size,
// grown away from its pivot):
//   hidden = C.size - V.size
//   normalised = (V.min - C.min) / hidden          when hidden > 0
//              = (V.min > C.min) ? 1 : 0           otherwise
// so vertically 1 is the top of the content and 0 its bottom, horizontally 0 is the left end
// and 1 the right. Setting it moves the content's anchored position so that
// C.min = V.min - normalised * hidden (not clamped).
//
// A Clamped view keeps its content inside the viewport while it is dragged and whenever the
// content's or the viewport's size changes (noticed in LateUpdate and before a setter moves the
// content); a position set through the setters stays as set until the next size change.
//
// onValueChanged runs with the normalised position whenever the content's position or the
// content's or viewport's size has changed: at once for changes made through the view (its
// setters and drags) and in LateUpdate for changes made to the rectangles directly. The first
// LateUpdate after the view starts always notifies once (the initial position).
// The four drag notifications are virtual so that a derived view can extend them.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Math.h"
#include "platform/engine/PointerInput.h"

namespace engine {

class RectTransform;

class ScrollRect : public Component,
                   public IInitializePotentialDragHandler,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler {
 public:
  // Unrestricted: the content follows the pointer; Clamped: drags and size changes keep it
  // within the viewport.
  enum class MovementType { Unrestricted = 0, Clamped = 2 };

  RectTransform* content = nullptr;
  // The visible area; this object's own rectangle when not set.
  RectTransform* viewport = nullptr;
  bool horizontal = true;
  bool vertical = true;
  MovementType movementType = MovementType::Clamped;
  Event<Vector2> onValueChanged;

  Vector2 normalizedPosition() const;
  float horizontalNormalizedPosition() const { return NormalizedOn(0); }
  float verticalNormalizedPosition() const { return NormalizedOn(1); }
  void SetNormalizedPosition(Vector2 v);
  void SetHorizontalNormalizedPosition(float v) { SetNormalizedOn(0, v); }
  void SetVerticalNormalizedPosition(float v) { SetNormalizedOn(1, v); }

  // Moves the content on the enabled axes and notifies when it changed.
  void SetContentAnchoredPosition(Vector2 position);
  bool dragging() const { return dragging_; }
  RectTransform* viewRect() const;

  // Drag notifications (override and call the base to extend them).
  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;

  void LateUpdate() override;

 protected:
  // Runs onValueChanged if the content or view moved or resized since the last notice.
  void NotifyIfChanged();

 private:
  struct Bounds {
    Vector2 min, size;
  };
  Bounds ContentBounds() const;
  Bounds ViewBounds() const;
  float NormalizedOn(int axis) const;
  void SetNormalizedOn(int axis, float v);
  Vector2 ClampOffset(Vector2 contentPosition) const;
  // Clamped views: moves the content back inside the view if the content or the view has changed
  // size since the last look.
  void ClampIfResized();

  bool dragging_ = false;
  Vector2 pointerStart_;
  Vector2 contentStart_;
  bool havePrev_ = false;
  Vector2 prevPosition_, prevContentSize_, prevViewSize_;
  bool haveSizes_ = false;
  Vector2 clampContentSize_, clampViewSize_;  // sizes at the last ClampIfResized
};

}  // namespace engine
