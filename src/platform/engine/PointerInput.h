// Pointer input: the event data, the handler interfaces components implement, and the senders
// that tests and the demo use to press, tap and drag on a scene object.
//
//   PointerInput::Tap(button->gameObject(), {540, 960});      // down, up, click
//   PointerDrag drag = PointerInput::BeginDrag(badge, {10, 10}); // potential drag, begin drag
//   drag.MoveTo({200, 300});                                   // drag moves
//   drag.End({200, 300});                                      // drag ends
//
// An event goes to the target object or, when no component there handles it, to its nearest
// ancestor that has a handler (a press on a button's label reaches the button); every active,
// enabled handler component on that object receives it, in component order.
#pragma once

#include <functional>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/engine/Object.h"

namespace engine {

class Camera;
class Component;
class GameObject;

enum class PointerButton { Left = 0, Right = 1, Middle = 2 };

struct PointerEventData {
  Vector2 position;                          // current screen position, pixels from the lower-left corner
  Vector2 delta;                             // movement since the previous event of the gesture
  Vector2 pressPosition;                     // where the press began
  const Camera* pressEventCamera = nullptr;  // overlay canvases have none
  const Camera* enterEventCamera = nullptr;
  PointerButton button = PointerButton::Left;
  GameObject* pointerPress = nullptr;  // the object that received the press
  GameObject* pointerDrag = nullptr;   // the object that receives the drag
  bool dragging = false;
  bool eligibleForClick = false;
  bool useDragThreshold = true;
  int clickCount = 0;
  // Set by a handler to mark the event as consumed (informational).
  bool used = false;
  void Use() { used = true; }
};

struct IPointerDownHandler {
  virtual ~IPointerDownHandler() = default;
  virtual void OnPointerDown(PointerEventData& e) = 0;
};
struct IPointerUpHandler {
  virtual ~IPointerUpHandler() = default;
  virtual void OnPointerUp(PointerEventData& e) = 0;
};
struct IPointerClickHandler {
  virtual ~IPointerClickHandler() = default;
  virtual void OnPointerClick(PointerEventData& e) = 0;
};
struct IInitializePotentialDragHandler {
  virtual ~IInitializePotentialDragHandler() = default;
  virtual void OnInitializePotentialDrag(PointerEventData& e) = 0;
};
struct IBeginDragHandler {
  virtual ~IBeginDragHandler() = default;
  virtual void OnBeginDrag(PointerEventData& e) = 0;
};
struct IDragHandler {
  virtual ~IDragHandler() = default;
  virtual void OnDrag(PointerEventData& e) = 0;
};
struct IEndDragHandler {
  virtual ~IEndDragHandler() = default;
  virtual void OnEndDrag(PointerEventData& e) = 0;
};

class PointerInput;

// One drag gesture in progress; the drag receiver is fixed when the drag begins.
class PointerDrag {
 public:
  PointerDrag() = default;
  // Sends one drag move to the position.
  void MoveTo(Vector2 screenPosition);
  // Sends the drag end (at most once; later calls do nothing).
  void End(Vector2 screenPosition);
  void End() { End(data_.position); }
  bool active() const { return active_; }
  PointerEventData& data() { return data_; }

 private:
  friend class PointerInput;
  PointerEventData data_;
  Ref<GameObject> receiver_;  // the drag receiver; a destroyed one receives nothing more
  bool active_ = false;
};

class PointerInput {
 public:
  // Pointer down on the target (and the potential-drag notice to the object that would drag).
  static void Press(GameObject* target, Vector2 screenPosition);
  // Pointer up on the object that received the press at `target`.
  static void Release(GameObject* target, Vector2 screenPosition);
  // Press, release and click at one point: a tap.
  static void Tap(GameObject* target, Vector2 screenPosition);
  // Starts a drag at the position: potential drag, then drag begin, to the nearest object at or
  // above the target that handles drags.
  static PointerDrag BeginDrag(GameObject* target, Vector2 screenPosition);

  // Sends one event of handler kind H to the first object at or above `target` that has an
  // active, enabled component implementing H; returns that object (null when none handled it).
  template <typename H>
  static GameObject* Execute(GameObject* target, PointerEventData& e, void (H::*method)(PointerEventData&)) {
    GameObject* handler = FindHandler(target, [](Component* c) { return dynamic_cast<H*>(c) != nullptr; });
    if (!handler) return nullptr;
    for (Component* c : HandlersOn(handler, [](Component* x) { return dynamic_cast<H*>(x) != nullptr; }))
      (dynamic_cast<H*>(c)->*method)(e);
    return handler;
  }

 private:
  static GameObject* FindHandler(GameObject* target, const std::function<bool(Component*)>& is);
  static std::vector<Component*> HandlersOn(GameObject* go, const std::function<bool(Component*)>& is);
};

}  // namespace engine
