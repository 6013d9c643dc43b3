// Recycling-list orientation names.
#include "console/looplist/LoopType.h"

namespace console {

// Returns string literals, so the caller frees nothing; a number cast from outside the enum leaves
// the switch and gives "Unknown".
const char* NameOf(LoopType type) {
  switch (type) {
    case LoopType::UpToBottom: return "UpToBottom";
    case LoopType::BottomToUp: return "BottomToUp";
    case LoopType::LeftToRight: return "LeftToRight";
    case LoopType::RightToLeft: return "RightToLeft";
  }
  return "Unknown";
}

}  // namespace console
