// Names of the time units and editor modes.
#include "timevalues/TimeUnit.h"

namespace timevalues {

// Maps time units and editor modes to string literals, which callers must not free; a number that
// matches no enumerator yields "Unknown".
const char* NameOf(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::None: return "None";
    case TimeUnit::Milliseconds: return "Milliseconds";
    case TimeUnit::Seconds: return "Seconds";
    case TimeUnit::Minutes: return "Minutes";
    case TimeUnit::Hours: return "Hours";
    case TimeUnit::Days: return "Days";
  }
  return "Unknown";
}

const char* NameOf(EditorMode mode) {
  switch (mode) {
    case EditorMode::EditMode: return "EditMode";
    case EditorMode::PlayMode: return "PlayMode";
    case EditorMode::Both: return "Both";
  }
  // Reached, for example, by EditMode & PlayMode, which is 0 and has no enumerator.
  return "Unknown";
}

}  // namespace timevalues
