// PositiveModulo for integers and floats.
#include "timevalues/MathExtensions.h"

#include <cmath>

#include "timevalues/Errors.h"

namespace timevalues {

int32_t MathExtensions::PositiveModulo(int32_t x, int32_t m) {
  // % by 0 is undefined and INT32_MIN % -1 overflows: both are given their defined results here.
  const int32_t r = m == 0 ? x : (m == -1 ? 0 : x % m);
  if (r >= 0) return r;
  int32_t sum = 0;
  if (__builtin_add_overflow(r, m, &sum)) throw OverflowException("Arithmetic operation resulted in an overflow.");
  return sum;
}

float MathExtensions::PositiveModulo(float x, float m) {
  const float r = std::fmod(x, m);
  if ((m > 0 && r < 0) || (m < 0 && r > 0)) return r + m;
  return r;
}

}  // namespace timevalues
