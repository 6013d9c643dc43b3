// Animator: records played states.
#include "platform/engine/Animator.h"

namespace engine {

void Animator::Play(const std::string& stateName) {
  currentState_ = stateName;
  played_.push_back(stateName);
}

}  // namespace engine
