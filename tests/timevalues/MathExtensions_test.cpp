// MathExtensions::PositiveModulo and EditorMode flags.
#include "timevalues/MathExtensions.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/Errors.h"
#include "timevalues/TimeUnit.h"

using timevalues::EditorMode;
using timevalues::EditorModeExtensions;
using timevalues::MathExtensions;
using timevalues::OverflowException;

namespace {

// The remainder is taken first and the modulus is added once if it is negative: -7 % 3 is -1, and
// -1 + 3 is 2. A negative modulus therefore pushes the result further down, as -3 with -5 gives
// -8. Moduli 0 and -1 need separate handling, since C++ leaves x % 0 and INT32_MIN % -1 undefined.
TEST(MathExtensionsTest, IntegerPositiveModulo) {
  struct Case {
    int32_t x, m, expected;
  };
  const std::vector<Case> cases = {
      {7, 3, 1},
      {-7, 3, 2},
      {0, 3, 0},
      {-3, 3, 0},
      {7, 0, 7},
      {-7, 0, -7},  // % 0 gives x
      {-3, -5, -8},
      {3, -5, 3},
      {-7, -1, 0},  // % -1 gives 0
      {INT32_MIN, -1, 0},
      {INT32_MIN, 3, 1},
      {INT32_MAX, INT32_MAX, 0},
      {-1, INT32_MAX, INT32_MAX - 1},
      {INT32_MIN, INT32_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MathExtensions::PositiveModulo(c.x, c.m), c.expected) << c.x << " % " << c.m;
}

TEST(MathExtensionsTest, IntegerResultBeyondThirtyTwoBitsIsAnOverflow) {
  // The remainder is -1, and adding INT32_MIN lands one below the smallest 32-bit value.
  EXPECT_THROW_MSG(MathExtensions::PositiveModulo(-1, INT32_MIN), OverflowException,
                   "Arithmetic operation resulted in an overflow.");
  // Neither operand is extreme, yet the sum is -2,147,483,651, three below the limit.
  EXPECT_THROW(MathExtensions::PositiveModulo(-1'073'741'825, -1'073'741'826), OverflowException);
  EXPECT_EQ(MathExtensions::PositiveModulo(-1, INT32_MIN + 1), INT32_MIN);  // just fits
}

// Floats follow another rule for a negative modulus: 3 with -5 gives -2 here, while the integer
// version returns 3. A nonzero result takes the sign of the modulus.
TEST(MathExtensionsTest, FloatPositiveModulo) {
  struct Case {
    float x, m, expected;
  };
  const std::vector<Case> cases = {
      {-7.5f, 2.0f, 0.5f}, {3.0f, -5.0f, -2.0f}, {7.5f, 2.0f, 1.5f},   {-3.0f, -5.0f, -3.0f},
      {0.0f, 2.0f, 0.0f},  {-4.0f, 2.0f, 0.0f},  {5.25f, 5.0f, 0.25f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(MathExtensions::PositiveModulo(c.x, c.m), c.expected) << c.x << " % " << c.m;
  // A zero modulus gives NaN for floats and does not return x as the integer form does.
  EXPECT_TRUE(std::isnan(MathExtensions::PositiveModulo(1.0f, 0.0f)));
}

TEST(EditorModeTest, ValuesNamesAndFlagTest) {
  EXPECT_EQ(static_cast<int>(EditorMode::EditMode), 1);
  EXPECT_EQ(static_cast<int>(EditorMode::PlayMode), 2);
  EXPECT_EQ(static_cast<int>(EditorMode::Both), 3);
  EXPECT_EQ(EditorMode::EditMode | EditorMode::PlayMode, EditorMode::Both);
  // NameOf has no using declaration; it is found through the namespace of its argument.
  EXPECT_STREQ(NameOf(EditorMode::Both), "Both");
  EXPECT_STREQ(NameOf(EditorMode::PlayMode), "PlayMode");
  EXPECT_STREQ(NameOf(static_cast<EditorMode>(0)), "Unknown");

  EXPECT_TRUE(EditorModeExtensions::HasFlagFast(EditorMode::Both, EditorMode::EditMode));
  EXPECT_TRUE(EditorModeExtensions::HasFlagFast(EditorMode::EditMode, EditorMode::Both));  // any shared bit
  EXPECT_FALSE(EditorModeExtensions::HasFlagFast(EditorMode::EditMode, EditorMode::PlayMode));
  EXPECT_FALSE(EditorModeExtensions::HasFlagFast(static_cast<EditorMode>(0), EditorMode::Both));
  // Checked while compiling, so HasFlagFast must remain constexpr.
  static_assert(EditorModeExtensions::HasFlagFast(EditorMode::PlayMode, EditorMode::Both));
}

}  // namespace
