// Animator: plays named animation states. Headless: it records the state it was asked to play.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/Component.h"

namespace engine {

class Animator : public Component {
 public:
  // Switches to the state of this name, from its start.
  void Play(const std::string& stateName);

  // The state played last (empty before the first Play), and every Play in order.
  const std::string& currentState() const { return currentState_; }
  const std::vector<std::string>& playedStates() const { return played_; }

 private:
  std::string currentState_;
  std::vector<std::string> played_;
};

}  // namespace engine
