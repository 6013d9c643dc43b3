// Categories of console entries: the engine's five log types plus lines from the Android plugin.
#pragma once

#include <cstdint>

namespace console {

enum class ConsoleLogType : int32_t { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4, Android = 5 };

// The member name ("Error", ..., "Android"); "Unknown" for a value outside 0 to 5.
const char* NameOf(ConsoleLogType type);

}  // namespace console
