// Pointer input: handler lookup up the hierarchy and the gesture senders.
#include "platform/engine/PointerInput.h"

#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

namespace engine {

// The result is a separate vector filled before Execute calls the first handler, so the enabled
// test is made once per event: a component that an earlier handler disables still gets that event.
std::vector<Component*> PointerInput::HandlersOn(GameObject* go, const std::function<bool(Component*)>& is) {
  std::vector<Component*> out;
  for (auto& c : go->components())
    if (is(c.get()) && c->isActiveAndEnabled()) out.push_back(c.get());
  return out;
}

GameObject* PointerInput::FindHandler(GameObject* target, const std::function<bool(Component*)>& is) {
  // A null target skips the loop and yields null, which Execute reports as not handled.
  for (Transform* t = target ? target->transform() : nullptr; t; t = t->parent()) {
    GameObject* go = t->gameObject();
    // An inactive or dying object ends the search instead of being stepped over, so its ancestors
    // do not get the event in its place.
    if (!go->activeInHierarchy() || go->IsDestroyPending()) return nullptr;
    if (!HandlersOn(go, is).empty()) return go;
  }
  return nullptr;
}

void PointerInput::Press(GameObject* target, Vector2 screenPosition) {
  PointerEventData e;
  e.position = e.pressPosition = screenPosition;
  e.eligibleForClick = true;
  // pointerPress is filled from the return value, so it is still null while OnPointerDown runs and
  // is set for the potential-drag notice.
  e.pointerPress = Execute<IPointerDownHandler>(target, e, &IPointerDownHandler::OnPointerDown);
  Execute<IInitializePotentialDragHandler>(target, e, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
}

void PointerInput::Release(GameObject* target, Vector2 screenPosition) {
  // Nothing carries over from Press: the event data is new and the handler is looked up again from
  // the target.
  PointerEventData e;
  e.position = e.pressPosition = screenPosition;
  Execute<IPointerUpHandler>(target, e, &IPointerUpHandler::OnPointerUp);
}

void PointerInput::Tap(GameObject* target, Vector2 screenPosition) {
  PointerEventData e;
  e.position = e.pressPosition = screenPosition;
  e.eligibleForClick = true;
  e.pointerPress = Execute<IPointerDownHandler>(target, e, &IPointerDownHandler::OnPointerDown);
  Execute<IInitializePotentialDragHandler>(target, e, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
  // Each Execute searches again from the target, so if OnPointerDown deactivates it, the up and
  // click events reach nobody.
  Execute<IPointerUpHandler>(target, e, &IPointerUpHandler::OnPointerUp);
  e.clickCount = 1;
  Execute<IPointerClickHandler>(target, e, &IPointerClickHandler::OnPointerClick);
}

PointerDrag PointerInput::BeginDrag(GameObject* target, Vector2 screenPosition) {
  PointerDrag d;
  PointerEventData& e = d.data_;
  e.position = e.pressPosition = screenPosition;
  e.pointerDrag = FindHandler(target, [](Component* c) { return dynamic_cast<IDragHandler*>(c) != nullptr; });
  // Without a drag handler the target still gets the two opening notices, but receiver_ stays
  // null, so MoveTo and End only update the data.
  GameObject* receiver = e.pointerDrag ? e.pointerDrag : target;
  Execute<IInitializePotentialDragHandler>(receiver, e, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
  e.dragging = true;
  Execute<IBeginDragHandler>(receiver, e, &IBeginDragHandler::OnBeginDrag);
  d.receiver_ = Ref<GameObject>(e.pointerDrag);
  d.active_ = true;
  return d;
}

void PointerDrag::MoveTo(Vector2 screenPosition) {
  if (!active_) return;
  // The delta must be taken before position is overwritten: from (10, 10) to (200, 300) it is
  // (190, 290).
  data_.delta = screenPosition - data_.position;
  data_.position = screenPosition;
  data_.pointerDrag = receiver_.get();
  if (GameObject* go = receiver_.get()) PointerInput::Execute<IDragHandler>(go, data_, &IDragHandler::OnDrag);
}

void PointerDrag::End(Vector2 screenPosition) {
  if (!active_) return;
  // Cleared before the handler runs, so a nested End or MoveTo on this drag returns at once;
  // data_.dragging stays true until the handler is done.
  active_ = false;
  data_.delta = screenPosition - data_.position;
  data_.position = screenPosition;
  data_.pointerDrag = receiver_.get();
  if (GameObject* go = receiver_.get()) PointerInput::Execute<IEndDragHandler>(go, data_, &IEndDragHandler::OnEndDrag);
  data_.dragging = false;
}

}  // namespace engine
