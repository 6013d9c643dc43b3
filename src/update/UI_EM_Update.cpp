// The update prompt's component.
#include "update/UI_EM_Update.h"

#include <string>

#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"

namespace update {

namespace {

// Registers the prompt component and switches its objects on or off by update kind. Registration
// happens during static initialization and ties each field and handler to a name, so renaming one
// of those strings breaks templates that use it. Setup picks the panel and its controls, and the
// two handlers pass presses on to the events.
const engine::ComponentRegistrar<UI_EM_Update> kRegister("UI_EM_Update", [](auto& f) {
  f.Field("onComplete", &UI_EM_Update::onComplete)
      .Field("onOpenGame", &UI_EM_Update::onOpenGame)
      .Field("Contents", &UI_EM_Update::Contents)
      .Field("obj_LateGame", &UI_EM_Update::obj_LateGame)
      .Field("obj_Late", &UI_EM_Update::obj_Late)
      .Field("obj_Force", &UI_EM_Update::obj_Force)
      .Field("obj_res_LateGame", &UI_EM_Update::obj_res_LateGame)
      .Field("obj_res_Late", &UI_EM_Update::obj_res_Late)
      .Field("obj_res_Force", &UI_EM_Update::obj_res_Force)
      .Method("OnUpdateGame", &UI_EM_Update::OnUpdateGame)
      .Method("OnLateGame", &UI_EM_Update::OnLateGame);
});

engine::GameObject* Required(const engine::Ref<engine::GameObject>& field, const char* name) {
  engine::GameObject* go = field.get();
  if (!go) throw UpdateUIError(std::string("UI_EM_Update: field '") + name + "' is not set");
  return go;
}

}  // namespace

void UI_EM_Update::Setup(EUpdateType type, EUpdatePackageType subType) {
  // Count and values outside the enumeration stop here, before any field is looked at.
  if (type != EUpdateType::App && type != EUpdateType::Res) return;
  if (Contents.size() < 2)
    throw UpdateUIError("UI_EM_Update: 'Contents' holds " + std::to_string(Contents.size()) + " panels, 2 are needed");
  // Every object is resolved before the first SetActive call, so a missing field throws while the
  // prompt is still unchanged. Both panels are needed in either case, but only the chosen panel's
  // three controls are.
  engine::GameObject* appPanel = Required(Contents[0], "Contents[0]");
  engine::GameObject* resPanel = Required(Contents[1], "Contents[1]");
  const bool forced = subType == EUpdatePackageType::force;
  const bool app = type == EUpdateType::App;
  engine::GameObject* lateGame =
      app ? Required(obj_LateGame, "obj_LateGame") : Required(obj_res_LateGame, "obj_res_LateGame");
  engine::GameObject* late = app ? Required(obj_Late, "obj_Late") : Required(obj_res_Late, "obj_res_Late");
  engine::GameObject* force = app ? Required(obj_Force, "obj_Force") : Required(obj_res_Force, "obj_res_Force");
  // For App with skip: application panel on, resource panel off, both later controls on, forced
  // element off. The ignore kind gives the same result, since only force is told apart.
  appPanel->SetActive(app);
  resPanel->SetActive(!app);
  lateGame->SetActive(!forced);
  late->SetActive(!forced);
  force->SetActive(forced);
}

// Leaves the panels themselves as they are, so it does not bring up a hidden application panel.
void UI_EM_Update::SetDate(bool isForce) {
  engine::GameObject* lateGame = Required(obj_LateGame, "obj_LateGame");
  engine::GameObject* late = Required(obj_Late, "obj_Late");
  engine::GameObject* force = Required(obj_Force, "obj_Force");
  lateGame->SetActive(!isForce);
  late->SetActive(!isForce);
  force->SetActive(isForce);
}

void UI_EM_Update::OnUpdateGame() {
  if (!onComplete.empty()) onComplete.Invoke();
}

void UI_EM_Update::OnLateGame() {
  if (!onOpenGame.empty()) onOpenGame.Invoke();
  // Destruction comes last so that listeners run while the prompt's object still exists.
  engine::Destroy(gameObject());
}

}  // namespace update
