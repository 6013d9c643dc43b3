// Names of the console entry categories.
#include "console/ConsoleLogType.h"

namespace console {

// The results are string literals, so callers may keep the pointer and must not free it. Values
// matching no case reach the last return.
const char* NameOf(ConsoleLogType type) {
  switch (type) {
    case ConsoleLogType::Error: return "Error";
    case ConsoleLogType::Assert: return "Assert";
    case ConsoleLogType::Warning: return "Warning";
    case ConsoleLogType::Log: return "Log";
    case ConsoleLogType::Exception: return "Exception";
    case ConsoleLogType::Android: return "Android";
  }
  return "Unknown";
}

}  // namespace console
