// Counts the bytes held through malloc and friends (operator new included), process-wide.
#pragma once

#include <cstdint>

namespace alloc_counter {
// Bytes currently held.
int64_t Live();
// Starts a new peak window at the current level.
void ResetPeak();
// Highest level since ResetPeak().
int64_t Peak();
}  // namespace alloc_counter
