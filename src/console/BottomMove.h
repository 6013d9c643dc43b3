// BottomMove: the console's move handle. Dragging it moves `moveRect` with the pointer (it is
// not kept on screen); a tap puts `moveRect` back over its whole parent, refreshes the full
// panel's list and keeps the console clear of the unsafe top band.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/PointerInput.h"

namespace engine {
class RectTransform;
}

namespace console {

class BottomMove : public engine::Component,
                   public engine::IBeginDragHandler,
                   public engine::IDragHandler,
                   public engine::IEndDragHandler,
                   public engine::IPointerClickHandler {
 public:
  // Scene-given rectangles.
  engine::Ref<engine::RectTransform> rect;       // pointer positions are taken in it
  engine::Ref<engine::RectTransform> startRect;  // its position seeds a drag
  engine::Ref<engine::RectTransform> moveRect;   // moved by a drag, restored by a tap

  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;

  bool isDrag() const { return _IsDrag; }
  engine::Vector2 startPos() const { return _StartPos; }

 private:
  bool _IsDrag = false;
  engine::Vector2 _StartPos;
};

}  // namespace console
