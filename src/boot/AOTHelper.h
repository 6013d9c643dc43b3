// AOTHelper: a boot-scene component that hands the JSON ahead-of-time helper an action using a
// list of MyData, so that the instantiation exists for the game assembly. The action never runs.
#pragma once

#include <functional>

#include "platform/engine/Component.h"

// The JSON library's ahead-of-time helper: it keeps an action referenced without running it.
struct JsonAotHelper {
  // Runs the action only when the guard holds, which it never does.
  static void EnsureType(const std::function<void()>& action);
  // The guard: always false, but not known to be so at compile time.
  static bool AlwaysFalse();
};

class AOTHelper : public engine::Component {
 public:
  struct MyData {};
  // The action, created by the first component and kept for the process.
  static std::function<void()> ensureAction;

 protected:
  void Awake() override;
};
