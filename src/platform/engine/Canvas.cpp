// Canvas: root canvases follow the screen size.
#include "platform/engine/Canvas.h"

#include "platform/engine/Application.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"

namespace engine {

namespace {
// One process-wide screen listener re-lays every root canvas of the current engine.
void EnsureScreenHook() {
  // The initialiser of a local static runs once per process, so however many canvases awake, one
  // listener is added. It looks up the engine on each call instead of capturing it, and does
  // nothing while there is none.
  static const int id = Screen::AddResolutionListener([] {
    Engine* engine = Engine::TryCurrent();
    if (!engine) return;
    for (Canvas* c : engine->FindObjectsOfType<Canvas>(true))
      if (c->isRootCanvas()) c->Refresh();
  });
  (void)id;
}
}  // namespace

Canvas::~Canvas() = default;

bool Canvas::isRootCanvas() const {
  // The walk starts at the parent, so the canvas does not count itself. A disabled canvas above
  // still makes this one nested, as the enabled flag is not looked at.
  for (Transform* t = transform() ? transform()->parent() : nullptr; t; t = t->parent())
    if (t->gameObject()->GetComponent<Canvas>()) return false;
  return true;
}

RectTransform* Canvas::rectTransform() const { return dynamic_cast<RectTransform*>(transform()); }

std::vector<Canvas*> Canvas::FindActiveCanvases() {
  std::vector<Canvas*> out;
  for (Canvas* c : Engine::Current().FindObjectsOfType<Canvas>(false))
    if (c->enabled()) out.push_back(c);
  return out;
}

void Canvas::Refresh() {
  // A canvas whose object has a plain Transform has no rect to lay out and is left alone.
  if (auto* rt = rectTransform()) rt->Recalculate();
}

void Canvas::Awake() {
  EnsureScreenHook();
  Refresh();
}

// Awake runs only once, so a canvas that is switched on again is laid out from here.
void Canvas::OnEnable() { Refresh(); }

}  // namespace engine
