// Checked number conversions shared by the recycling list's geometry.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace console::loop_math {

// A float (already rounded) as a 32-bit integer, clamped into range; NaN gives 0.
inline int32_t ToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// A 64-bit intermediate result clamped into the 32-bit range.
inline int32_t Clamp32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

}  // namespace console::loop_math
