// The engine's scroll view, extended to report its four drag notifications through public
// callbacks; each runs after the scroll view's own handling.
#pragma once

#include <functional>

#include "platform/engine/ScrollRect.h"

namespace console {

class ScrollRectMini : public engine::ScrollRect {
 public:
  using DragCallback = std::function<void(engine::PointerEventData&)>;

  DragCallback onInitializePotentialDrag;
  DragCallback onBeginDrag;
  DragCallback onDrag;
  DragCallback onEndDrag;

  void OnInitializePotentialDrag(engine::PointerEventData& e) override;
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
};

}  // namespace console
