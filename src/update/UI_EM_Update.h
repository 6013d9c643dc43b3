// UI_EM_Update: the update prompt's component. It shows the panel and controls of an update kind
// and raises an event for each of the prompt's two controls. Its fields are set by the template
// (registered with the prefab component registry as "UI_EM_Update"), whose buttons call
// OnUpdateGame and OnLateGame.
//
//   auto* ui = instance->GetComponentInChildren<UI_EM_Update>();
//   ui->Setup(EUpdateType::App, EUpdatePackageType::skip);   // application panel, later controls shown
//   ui->onComplete.AddListener(openStorePage);                // update pressed
//   ui->onOpenGame.AddListener([] { GoOn(); });               // later pressed, then the prompt closes
#pragma once

#include <stdexcept>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "update/EUpdateType.h"

namespace update {

// A template whose prompt component lacks something Setup needs.
class UpdateUIError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UI_EM_Update : public engine::Component {
 public:
  // Raised by the update control.
  engine::Event<> onComplete;
  // Raised by the later controls, before the prompt closes.
  engine::Event<> onOpenGame;

  // Element 0: the application update panel; element 1: the resource update panel.
  std::vector<engine::Ref<engine::GameObject>> Contents;
  // Later controls and the forced-update element of the application panel.
  engine::Ref<engine::GameObject> obj_LateGame;
  engine::Ref<engine::GameObject> obj_Late;
  engine::Ref<engine::GameObject> obj_Force;
  // The same of the resource panel.
  engine::Ref<engine::GameObject> obj_res_LateGame;
  engine::Ref<engine::GameObject> obj_res_Late;
  engine::Ref<engine::GameObject> obj_res_Force;

  // Shows the panel of `type` and hides the other; shows the later controls unless subType is
  // force, and the forced-update element only then. Another type changes nothing. Throws
  // UpdateUIError, changing nothing, when Contents has fewer than two panels or a field it
  // touches is not set.
  void Setup(EUpdateType type, EUpdatePackageType subType);
  // Application panel only: the later controls when isForce is false, the forced element when true.
  void SetDate(bool isForce);

  // Update control: raises onComplete; the prompt stays open.
  void OnUpdateGame();
  // Later controls: raises onOpenGame, then destroys this component's object.
  void OnLateGame();
};

}  // namespace update
