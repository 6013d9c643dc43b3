// MathExtensions: a remainder that is never negative for a positive divisor.
#pragma once

#include <cstdint>

namespace timevalues {

class MathExtensions {
 public:
  // r = x % m truncated toward zero (x when m is 0, 0 when m is -1); r + m when r < 0, else r.
  // A result outside 32 bits (only possible for m below -2^30) is an OverflowException.
  static int32_t PositiveModulo(int32_t x, int32_t m);
  // r = fmod(x, m) (sign of x); r + m when m > 0 and r < 0 or m < 0 and r > 0, else r.
  static float PositiveModulo(float x, float m);
};

}  // namespace timevalues
