// Scroll view with drag callbacks.
#include "console/looplist/ScrollRectMini.h"

#include "platform/engine/ComponentRegistry.h"

namespace console {

namespace {
// A copy runs, so a callback may replace itself (or the others) while it runs.
void Run(const ScrollRectMini::DragCallback& cb, engine::PointerEventData& e) {
  if (!cb) return;
  ScrollRectMini::DragCallback copy = cb;
  copy(e);
}

const engine::ComponentRegistrar<ScrollRectMini> kRegister("ScrollRectMini",
                                                           [](auto& f) { f.template Inherit<engine::ScrollRect>(); });
}  // namespace

void ScrollRectMini::OnInitializePotentialDrag(engine::PointerEventData& e) {
  ScrollRect::OnInitializePotentialDrag(e);
  Run(onInitializePotentialDrag, e);
}

void ScrollRectMini::OnBeginDrag(engine::PointerEventData& e) {
  ScrollRect::OnBeginDrag(e);
  Run(onBeginDrag, e);
}

void ScrollRectMini::OnDrag(engine::PointerEventData& e) {
  ScrollRect::OnDrag(e);
  Run(onDrag, e);
}

void ScrollRectMini::OnEndDrag(engine::PointerEventData& e) {
  ScrollRect::OnEndDrag(e);
  Run(onEndDrag, e);
}

}  // namespace console
