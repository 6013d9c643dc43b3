// The console's drag handles: resize (BottomExt) and move (BottomMove).
#include "console/BottomExt.h"
#include "console/BottomMove.h"

#include "console/ConsoleAll.h"
#include "console/ConsoleBottom.h"
#include "console/RuntimeConsole.h"
#include "platform/engine/Application.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/RectTransform.h"

namespace console {

namespace {
void RefreshList() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (root && root->consoleAll) root->consoleAll->UpdateData();
}

const engine::ComponentRegistrar<BottomExt> kExt("BottomExt", [](auto& f) {
  f.Field("rect", &BottomExt::rect).Field("extRect", &BottomExt::extRect).Field("moveRect", &BottomExt::moveRect);
});
const engine::ComponentRegistrar<BottomMove> kMove("BottomMove", [](auto& f) {
  f.Field("rect", &BottomMove::rect)
      .Field("startRect", &BottomMove::startRect)
      .Field("moveRect", &BottomMove::moveRect);
});
}  // namespace

// ---------------------------------------------------------------------------------------------
// Resize handle

// The drag's reference point is taken in the space of the pointer positions (rect's): the handle's
// position as a screen point, converted into rect's local space. Its local position in its own
// parent would make the first move jump by the distance between the two spaces.
void BottomExt::OnBeginDrag(engine::PointerEventData& e) {
  _IsDrag = true;
  _StartPos = {0, 0};
  if (!rect || !extRect) return;
  engine::Vector2 screen = engine::RectTransformUtility::WorldToScreenPoint(e.pressEventCamera, extRect->position());
  engine::Vector2 p;
  if (engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rect.get(), screen, e.pressEventCamera, p))
    _StartPos = p;
}

void BottomExt::OnDrag(engine::PointerEventData& e) {
  engine::Vector2 p;
  if (!rect ||
      !engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rect.get(), e.position, e.pressEventCamera, p))
    return;
  engine::Vector2 size = rect->sizeDelta();
  size.y -= p.y - _StartPos.y;
  rect->SetSizeDelta(size);
  _StartPos = p;
  RefreshList();
}

void BottomExt::OnEndDrag(engine::PointerEventData& e) {
  (void)e;
  _IsDrag = false;
  _StartPos = {0, 0};
  RefreshList();
}

void BottomExt::OnPointerClick(engine::PointerEventData& e) {
  (void)e;
  if (_IsDrag || !moveRect) return;
  moveRect->SetAnchors({0, 0}, {1, 1});
  moveRect->SetOffsetMin({moveRect->offsetMin().x, 0});
  moveRect->SetOffsetMax({moveRect->offsetMax().x, 0});
  RefreshList();
  AdjustScreen();
}

void BottomExt::AdjustScreen() {
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (!root || !root->notchSupport || !moveRect) return;
  float h = static_cast<float>(engine::Screen::height());
  if (!(engine::Screen::safeArea().yMax() < h)) return;
  float inset = NotchInset(UnadjustedHeight(*moveRect));
  moveRect->SetAnchors({0, 0}, {1, 1});
  moveRect->SetOffsetMin({moveRect->offsetMin().x, 0});
  moveRect->SetOffsetMax({moveRect->offsetMax().x, -inset});
}

// ---------------------------------------------------------------------------------------------
// Move handle

void BottomMove::OnBeginDrag(engine::PointerEventData& e) {
  _IsDrag = true;
  _StartPos = {0, 0};
  if (!rect || !startRect) return;
  engine::Vector3 world = startRect->position();
  engine::Vector2 screen = engine::RectTransformUtility::WorldToScreenPoint(e.pressEventCamera, world);
  engine::Vector2 p;
  if (engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rect.get(), screen, e.pressEventCamera, p))
    _StartPos = p;
}

void BottomMove::OnDrag(engine::PointerEventData& e) {
  engine::Vector2 p;
  if (!rect ||
      !engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(rect.get(), e.position, e.pressEventCamera, p))
    return;
  if (moveRect) {
    moveRect->localPosition.x += p.x - _StartPos.x;
    moveRect->localPosition.y += p.y - _StartPos.y;
  }
  _StartPos = p;
}

void BottomMove::OnEndDrag(engine::PointerEventData& e) {
  (void)e;
  _IsDrag = false;
  _StartPos = {0, 0};
}

void BottomMove::OnPointerClick(engine::PointerEventData& e) {
  (void)e;
  if (_IsDrag || !moveRect) return;
  moveRect->SetAnchors({0, 0}, {1, 1});
  moveRect->SetOffsetMin({0, 0});
  moveRect->SetOffsetMax({0, 0});
  RefreshList();
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (root && root->consoleBottom) root->consoleBottom->AdjustScreen();
}

}  // namespace console
