// TimeUnit: the units of a duration's fields, ordered by size; EditorMode: when an editor acts.
#pragma once

#include <cstdint>

namespace timevalues {

enum class TimeUnit : int32_t { None = 0, Milliseconds = 1, Seconds = 2, Minutes = 3, Hours = 4, Days = 5 };
const char* NameOf(TimeUnit unit);

// Flags.
enum class EditorMode : int32_t { EditMode = 1, PlayMode = 2, Both = 3 };
const char* NameOf(EditorMode mode);

constexpr EditorMode operator|(EditorMode a, EditorMode b) {
  return static_cast<EditorMode>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr EditorMode operator&(EditorMode a, EditorMode b) {
  return static_cast<EditorMode>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}

class EditorModeExtensions {
 public:
  // True when value AND flag is not zero.
  static constexpr bool HasFlagFast(EditorMode value, EditorMode flag) {
    return (static_cast<int32_t>(value) & static_cast<int32_t>(flag)) != 0;
  }
};

}  // namespace timevalues
