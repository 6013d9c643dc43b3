// Orientation of a recycling list: which axis it scrolls on and where index 0 sits.
#pragma once

#include <cstdint>

namespace console {

enum class LoopType : int32_t { UpToBottom = 0, BottomToUp = 1, LeftToRight = 2, RightToLeft = 3 };

// The member name; "Unknown" for a value outside 0 to 3.
const char* NameOf(LoopType type);
// UpToBottom and BottomToUp (values below 2) scroll vertically.
inline bool IsVertical(LoopType type) { return static_cast<int32_t>(type) < 2; }

}  // namespace console
