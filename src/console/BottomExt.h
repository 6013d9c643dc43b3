// BottomExt: the console's resize handle. Dragging it changes the height of `rect` (moving the
// pointer down by d makes it d taller; no limits); a tap stretches `moveRect` back over its
// parent and then keeps it clear of the unsafe top band. The full panel's list is refreshed
// after every change.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/PointerInput.h"

namespace engine {
class RectTransform;
}

namespace console {

class BottomExt : public engine::Component,
                  public engine::IBeginDragHandler,
                  public engine::IDragHandler,
                  public engine::IEndDragHandler,
                  public engine::IPointerClickHandler {
 public:
  // Scene-given rectangles.
  engine::Ref<engine::RectTransform> rect;      // resized; pointer positions are taken in it
  engine::Ref<engine::RectTransform> extRect;   // the handle; its position, in rect's space, seeds a drag
  engine::Ref<engine::RectTransform> moveRect;  // restored to full size by a tap

  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;
  // With the root's notchSupport on: moveRect over its parent, its top edge below the band.
  void AdjustScreen();

  bool isDrag() const { return _IsDrag; }
  engine::Vector2 startPos() const { return _StartPos; }

 private:
  bool _IsDrag = false;
  engine::Vector2 _StartPos;
};

}  // namespace console
