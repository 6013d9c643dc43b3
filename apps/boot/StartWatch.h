// How the start is going, watched once per frame so that the application can end with a status
// that says how it ended (ExitStatus.h).
//
//   StartOutcome outcome;
//   auto* loader = loaderObject->AddComponent<WatchedLoadDll>();   // in place of LoadDll
//   auto* watch = watchObject->AddComponent<StartWatch>();
//   watch->outcome = &outcome;
//   watch->loader = loader;
//   engine.Run(...);   // ends early when the loader fails
//   // outcome.failure: the cause; outcome.promptUp: an update prompt holds the start;
//   // outcome.promptMissing: a forced update holds the start but its prompt could not be shown
#pragma once

#include <optional>
#include <string>

#include "boot/LoadDll.h"
#include "platform/engine/Component.h"
#include "platform/engine/Object.h"

namespace update {
class UI_EM_Update;
}

// The hot-update loader as this application runs it: LoadDll unchanged, except that the error
// that stops one of its steps is noted before it goes on to the frame loop (which logs it).
class WatchedLoadDll : public LoadDll {
 public:
  // The message of the error that stopped the last failed step; none while none failed.
  const std::optional<std::string>& failure() const { return failure_; }

 protected:
  void Update() override;

 private:
  std::optional<std::string> failure_;
};

// What the watch has seen; owned by the application, so that it outlives the scene.
struct StartOutcome {
  std::optional<std::string> failure;  // the cause of a start that cannot reach the game
  bool promptUp = false;               // an update prompt is up (as of the last frame)
  bool promptReported = false;         // the prompt has been reported on standard output
  bool promptMissing = false;          // a forced update holds the start; its prompt could not be shown
};

// Each frame (after every Update): ends the run at once when the loader has failed, and reports
// an update prompt that holds the start, once, on standard output. From the moment it is added it
// also reports, on standard error and in the log, an update prompt that could not be shown, and
// why. With pressUpdateAfter set it also plays the player who presses the prompt's update control
// once, that many seconds after start-up.
class StartWatch : public engine::Component {
 public:
  StartOutcome* outcome = nullptr;
  engine::Ref<WatchedLoadDll> loader;
  double pressUpdateAfter = -1;  // negative: never

 protected:
  void Awake() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  void PressUpdate(update::UI_EM_Update& prompt);
  bool pressed_ = false;
};
