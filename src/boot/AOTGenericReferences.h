// AOTGenericReferences: a boot-scene component whose creation uses the generic containers that
// the game assembly needs compiled into the application.
#pragma once

#include "platform/engine/Component.h"

class AOTGenericReferences : public engine::Component {
 protected:
  // Creates and drops a list of 32-bit integers, a list of texts and a hash set of 32-bit integers.
  void Awake() override;
};
