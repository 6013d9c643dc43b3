// TimeSpan: components, totals, building from components and units, checked arithmetic, hash,
// the constant text form and its reader.
#include "timevalues/TimeSpan.h"

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/Errors.h"

using timevalues::ArgumentException;
using timevalues::ArgumentOutOfRangeException;
using timevalues::OverflowException;
using timevalues::TimeSpan;

namespace {

// Checks a signed 64-bit count of 100 ns ticks from every side: split into components, expressed
// as totals, built from components or floating-point units, added, negated, compared, hashed,
// written as text and read back. Most tests walk a table of cases and compare raw Ticks(), so a
// lost tick shows up where a rounded total would hide it. The two ends of the range recur
// throughout because INT64_MIN has no positive counterpart and the whole-second and
// whole-millisecond limits lie slightly inside the tick limits. The tests share nothing but the
// constants here and can run in any order.
constexpr int64_t kMs = TimeSpan::TicksPerMillisecond;
constexpr int64_t kSec = TimeSpan::TicksPerSecond;
// The same text arrives under two exception types: ArgumentOutOfRangeException when components are
// too long, OverflowException when a unit value or an arithmetic result is. Tests therefore have
// to name the type as well as the text.
constexpr const char* kTooLong = "TimeSpan overflowed because the duration is too long.";
constexpr const char* kNaN = "TimeSpan does not accept floating point Not-a-Number values. (Parameter 'value')";

// These lengths are the basis of the tick arithmetic in the later tables: one tick is 100 ns, so a
// millisecond has 10,000 of them. The hour and day values exceed 32 bits and need 64-bit
// arithmetic.
TEST(TimeSpanTest, UnitLengthsInTicks) {
  EXPECT_EQ(TimeSpan::TicksPerMillisecond, 10'000);
  EXPECT_EQ(TimeSpan::TicksPerSecond, 10'000'000);
  EXPECT_EQ(TimeSpan::TicksPerMinute, 600'000'000);
  EXPECT_EQ(TimeSpan::TicksPerHour, 36'000'000'000);
  EXPECT_EQ(TimeSpan::TicksPerDay, 864'000'000'000);
}

// Each component is the remainder within the next larger unit, cut toward zero, and a negative
// span has no positive components. For example -15,000,000 ticks is -1.5 s and reads as -1 s and
// -500 ms, not as -2 s and +500 ms. At both ends of the range the result is 10,675,199 days
// 02:48:05.477 with the matching sign; the last ticks, 5,807 or 5,808 of them, fall below a
// millisecond and appear in no component.
TEST(TimeSpanTest, ComponentsCarryTheSignAndTruncateTowardZero) {
  struct Case {
    int64_t ticks;
    int32_t d, h, m, s, ms;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 0, 0},
      {TimeSpan(1, 2, 3, 4, 5).Ticks(), 1, 2, 3, 4, 5},
      {-TimeSpan(1, 2, 3, 4, 5).Ticks(), -1, -2, -3, -4, -5},
      {9'999, 0, 0, 0, 0, 0},  // below one millisecond: no component shows it
      {-15 * kSec / 10, 0, 0, 0, -1, -500},
      {INT64_MAX, 10'675'199, 2, 48, 5, 477},
      {INT64_MIN, -10'675'199, -2, -48, -5, -477},
  };
  for (const Case& c : cases) {
    const TimeSpan t(c.ticks);
    EXPECT_EQ(t.Days(), c.d) << c.ticks;
    EXPECT_EQ(t.Hours(), c.h) << c.ticks;
    EXPECT_EQ(t.Minutes(), c.m) << c.ticks;
    EXPECT_EQ(t.Seconds(), c.s) << c.ticks;
    EXPECT_EQ(t.Milliseconds(), c.ms) << c.ticks;
  }
}

// A total expresses the whole span in one unit with a fraction, unlike a component: 1 day 12 h
// gives 36 total hours although its hour component is 12.
TEST(TimeSpanTest, Totals) {
  const TimeSpan t(1, 12, 0, 0);
  EXPECT_DOUBLE_EQ(t.TotalDays(), 1.5);
  EXPECT_DOUBLE_EQ(t.TotalHours(), 36);
  EXPECT_DOUBLE_EQ(t.TotalMinutes(), 2160);
  EXPECT_DOUBLE_EQ(t.TotalSeconds(), 129'600);
  EXPECT_DOUBLE_EQ(t.TotalMilliseconds(), 129'600'000);
  EXPECT_DOUBLE_EQ(TimeSpan(1).TotalMilliseconds(), 0.0001);
  EXPECT_DOUBLE_EQ(TimeSpan(-15 * kSec / 10).TotalSeconds(), -1.5);
  // Total milliseconds is clamped to the whole-millisecond range; the other totals are not.
  EXPECT_EQ(TimeSpan::MaxValue().TotalMilliseconds(), 922'337'203'685'477.0);
  // The unclamped quotient would be -922,337,203,685,477.5808. The clamp drops the fraction, so
  // the result can be passed back to FromMilliseconds without exceeding its limit.
  EXPECT_EQ(TimeSpan::MinValue().TotalMilliseconds(), -922'337'203'685'477.0);
  EXPECT_DOUBLE_EQ(TimeSpan::MaxValue().TotalSeconds(), 922'337'203'685.4775807);
}

// Components are summed, not range checked one by one, so 90 seconds carries into a minute and 1 h
// with -30 min gives 30 min. The three-argument form is hours, minutes, seconds; a fourth argument
// puts days in front and a fifth adds milliseconds at the end. The limit cases land exactly on the
// largest whole second or millisecond: 256,204,778 h 48 min 5 s is 922,337,203,685 s, equal to
// MaxSeconds.
TEST(TimeSpanTest, FromComponents) {
  struct Case {
    TimeSpan built;
    int64_t ticks;
  };
  const std::vector<Case> cases = {
      {TimeSpan(1, 2, 3), (3'600 + 120 + 3) * kSec},
      {TimeSpan(0, 0, 90), 90 * kSec},  // components carry
      {TimeSpan(1, -30, 0), 30 * 60 * kSec},
      {TimeSpan(1, 2, 3, 4), (86'400 + 7'200 + 180 + 4) * kSec},
      {TimeSpan(0, 0, 0, 0, 1'500), 1'500 * kMs},
      {TimeSpan(0, 0, 0, 0, -1), -kMs},
      {TimeSpan(256'204'778, 48, 5), TimeSpan::MaxSeconds * kSec},
      {TimeSpan(-256'204'778, -48, -5), TimeSpan::MinSeconds * kSec},
      {TimeSpan(10'675'199, 2, 48, 5, 477), TimeSpan::MaxMilliSeconds * kMs},
      {TimeSpan(-10'675'199, -2, -48, -5, -477), TimeSpan::MinMilliSeconds * kMs},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].built.Ticks(), cases[i].ticks) << "case " << i;
}

// Each limit case goes one step past a value accepted in FromComponents: 48:06 instead of 48:05,
// or 478 ms instead of 477.
TEST(TimeSpanTest, FromComponentsOutOfRange) {
  EXPECT_THROW_MSG(TimeSpan(256'204'778, 48, 6), ArgumentOutOfRangeException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan(-256'204'778, -48, -6), ArgumentOutOfRangeException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan(INT32_MAX, 0, 0), ArgumentOutOfRangeException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan(10'675'199, 2, 48, 5, 478), ArgumentOutOfRangeException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan(-10'675'199, -2, -48, -5, -478), ArgumentOutOfRangeException, kTooLong);
  // The sum must be range checked before it is turned into ticks. With every component at
  // INT32_MAX it is about 1.9e17 ms, which fits 64 bits, but multiplying by 10,000 would not fit
  // and could wrap into a plausible span.
  EXPECT_THROW_MSG(TimeSpan(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), ArgumentOutOfRangeException,
                   kTooLong);
  EXPECT_THROW_MSG(TimeSpan(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN), ArgumentOutOfRangeException, kTooLong);
  // The macro compares what() alone, so the accessors are read here by hand. No parameter is
  // named, because the sum of the components is at fault and not one argument; that is why the
  // message has no parameter suffix. FAIL() ends the test if nothing is thrown.
  try {
    TimeSpan(10'675'200, 0, 0, 0);
    FAIL() << "no error";
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "");
    EXPECT_EQ(e.Message(), kTooLong);
  }
}

// The value is scaled to milliseconds, rounded there and then turned into ticks, so the result is
// a multiple of 10,000 ticks whatever the unit. For example 0.0005 s is 0.5 ms and becomes 1 ms,
// while 0.0004 s is 0.4 ms and becomes zero. The case of 2.5 giving 3 tells halves away from zero
// apart from rounding halves to even, which would give 2.
TEST(TimeSpanTest, FromUnitsRoundsToTheNearestMillisecondHalvesAwayFromZero) {
  struct Case {
    const char* name;
    // A plain function pointer lets one table drive all the unit factories; the name is there to
    // identify the failing case.
    TimeSpan (*from)(double);
    double value;
    int64_t ticks;
  };
  const std::vector<Case> cases = {
      {"ms 1.5", TimeSpan::FromMilliseconds, 1.5, 2 * kMs},
      {"ms 2.5", TimeSpan::FromMilliseconds, 2.5, 3 * kMs},
      {"ms -1.5", TimeSpan::FromMilliseconds, -1.5, -2 * kMs},
      {"ms 0.49", TimeSpan::FromMilliseconds, 0.49, 0},
      {"ms -0.49", TimeSpan::FromMilliseconds, -0.49, 0},
      {"ms 0.0001", TimeSpan::FromMilliseconds, 0.0001, 0},  // never finer than a millisecond
      {"s 0.0005", TimeSpan::FromSeconds, 0.0005, kMs},
      {"s -0.0005", TimeSpan::FromSeconds, -0.0005, -kMs},
      {"s 0.0004", TimeSpan::FromSeconds, 0.0004, 0},
      {"s 1.25", TimeSpan::FromSeconds, 1.25, 1'250 * kMs},
      {"min 1.5", TimeSpan::FromMinutes, 1.5, 90 * kSec},
      {"h 0.25", TimeSpan::FromHours, 0.25, 15 * 60 * kSec},
      {"d 1.5", TimeSpan::FromDays, 1.5, 36 * 3'600 * kSec},
      {"d -0.5", TimeSpan::FromDays, -0.5, -12 * 3'600 * kSec},
      {"ms max", TimeSpan::FromMilliseconds, 922'337'203'685'477.0, TimeSpan::MaxMilliSeconds * kMs},
      {"ms min", TimeSpan::FromMilliseconds, -922'337'203'685'477.0, TimeSpan::MinMilliSeconds * kMs},
      // The limit applies to the rounded whole milliseconds.
      {"ms just below max", TimeSpan::FromMilliseconds, 922'337'203'685'476.75, TimeSpan::MaxMilliSeconds * kMs},
  };
  for (const Case& c : cases) EXPECT_EQ(c.from(c.value).Ticks(), c.ticks) << c.name;
}

// NaN is a bad argument, whereas infinity and oversized finite values are overflows. NaN has to be
// tested separately, since every ordered comparison with it is false and a range check written as
// two comparisons would let it through.
TEST(TimeSpanTest, FromUnitsErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto from : {TimeSpan::FromMilliseconds, TimeSpan::FromSeconds, TimeSpan::FromMinutes, TimeSpan::FromHours,
                    TimeSpan::FromDays}) {
    EXPECT_THROW_MSG(from(nan), ArgumentException, kNaN);
    EXPECT_THROW_MSG(from(inf), OverflowException, kTooLong);
    EXPECT_THROW_MSG(from(-inf), OverflowException, kTooLong);
    EXPECT_THROW_MSG(from(1e300), OverflowException, kTooLong);
  }
  // The largest accepted count ends in 477, so this is one whole millisecond too many; the next
  // line mirrors it at the negative end.
  EXPECT_THROW_MSG(TimeSpan::FromMilliseconds(922'337'203'685'478.0), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan::FromMilliseconds(-922'337'203'685'478.0), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan::FromDays(10'675'200), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan::FromSeconds(-922'337'203'686.0), OverflowException, kTooLong);
  // The loop above has already shown that NaN throws from FromSeconds; this block reads the
  // parameter name, which the macro does not compare on its own.
  try {
    TimeSpan::FromSeconds(nan);
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.ParamName(), "value");
  }
}

// Results wrap nowhere: a sum, difference or negation outside the tick range throws.
TEST(TimeSpanTest, CheckedArithmetic) {
  EXPECT_EQ((TimeSpan(5) + TimeSpan(-7)).Ticks(), -2);
  EXPECT_EQ((TimeSpan(5) - TimeSpan(7)).Ticks(), -2);
  EXPECT_EQ((-TimeSpan(5)).Ticks(), -5);
  EXPECT_EQ(TimeSpan(-5).Duration().Ticks(), 5);
  // Operands of opposite sign cannot overflow a sum: INT64_MAX + INT64_MIN is -1.
  EXPECT_EQ((TimeSpan::MaxValue() + TimeSpan::MinValue()).Ticks(), -1);
  EXPECT_EQ((TimeSpan::MinValue() - TimeSpan(-1)).Ticks(), INT64_MIN + 1);

  EXPECT_THROW_MSG(TimeSpan::MaxValue() + TimeSpan(1), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan::MinValue() + TimeSpan(-1), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeSpan::MinValue() - TimeSpan(1), OverflowException, kTooLong);
  // The true difference is 2^64 - 1, which a wrapping subtraction would turn into -1 tick.
  EXPECT_THROW_MSG(TimeSpan::MaxValue() - TimeSpan::MinValue(), OverflowException, kTooLong);
  // Negating INT64_MIN would need INT64_MAX + 1. Negation and Duration() both meet this limit, but
  // each reports it with its own message.
  EXPECT_THROW_MSG(-TimeSpan::MinValue(), OverflowException,
                   "Negating the minimum value of a twos complement number is invalid.");
  EXPECT_THROW_MSG(TimeSpan::MinValue().Duration(), OverflowException,
                   "The duration cannot be returned for TimeSpan.MinValue because the absolute value of "
                   "TimeSpan.MinValue exceeds the value of TimeSpan.MaxValue.");
}

TEST(TimeSpanTest, CompareEqualsAndHash) {
  EXPECT_EQ(TimeSpan(1).CompareTo(TimeSpan(2)), -1);
  EXPECT_EQ(TimeSpan(2).CompareTo(TimeSpan(2)), 0);
  // Comparing by the sign of a difference would fail here, since the difference does not fit 64
  // bits.
  EXPECT_EQ(TimeSpan::MaxValue().CompareTo(TimeSpan::MinValue()), 1);
  EXPECT_TRUE(TimeSpan(3).Equals(TimeSpan(3)));
  EXPECT_FALSE(TimeSpan(3).Equals(TimeSpan(4)));
  EXPECT_LT(TimeSpan::MinValue(), TimeSpan::Zero());

  // Low 32 bits XOR high 32 bits.
  struct Case {
    int64_t ticks;
    int32_t hash;
  };
  // For 0x0000000100000002 the halves 1 and 2 give 3. For -1 both halves are all ones and cancel
  // to 0, so different spans can share a hash. The last case gives 0x88888888, which is negative
  // as a signed 32-bit value.
  const std::vector<Case> cases = {
      {0, 0},
      {0x0000'0001'0000'0002, 3},
      {-1, 0},
      {0x7FFF'FFFF'0000'0000, 0x7FFF'FFFF},
      {INT64_MIN, INT32_MIN},
      {0x1234'5678'9ABC'DEF0, static_cast<int32_t>(0x1234'5678u ^ 0x9ABC'DEF0u)},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeSpan(c.ticks).GetHashCode(), c.hash) << c.ticks;
  // The set needs the std::hash specialization and operator== to agree; the duplicate one-tick
  // span is dropped.
  std::unordered_set<TimeSpan> set = {TimeSpan(1), TimeSpan(1), TimeSpan(2)};
  EXPECT_EQ(set.size(), 2u);
}

// The form is [-][d.]hh:mm:ss[.fffffff]. The day part appears when it is not zero, the fraction
// appears with all seven digits when it is not zero, and a single sign precedes the whole text.
// MinValue ends in 8 where MaxValue ends in 7, so its magnitude cannot be formed by negating a
// signed 64-bit number.
TEST(TimeSpanTest, ConstantTextForm) {
  struct Case {
    TimeSpan value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {TimeSpan::Zero(), "00:00:00"},
      {TimeSpan(1, 2, 3, 4, 500), "1.02:03:04.5000000"},
      {TimeSpan(0, 0, -1), "-00:00:01"},
      {TimeSpan(1), "00:00:00.0000001"},
      {TimeSpan(-1), "-00:00:00.0000001"},
      {TimeSpan(0, 0, 0, 0, -1), "-00:00:00.0010000"},
      {TimeSpan(23, 59, 59), "23:59:59"},
      {TimeSpan(-3, 0, 0, 0), "-3.00:00:00"},
      {TimeSpan::MaxValue(), "10675199.02:48:05.4775807"},
      {TimeSpan::MinValue(), "-10675199.02:48:05.4775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToString(), c.text);
}

// Leading and trailing white space, one-digit fields and a missing seconds part are accepted. The
// fraction is read by position: ".5" is five tenths, or 5,000,000 ticks, not five ticks.
TEST(TimeSpanTest, ReaderAcceptsTheConstantFormAndLenientForms) {
  struct Case {
    const char* text;
    int64_t ticks;
  };
  const std::vector<Case> cases = {
      {"00:00:00", 0},
      {"1.02:03:04.5000000", TimeSpan(1, 2, 3, 4, 500).Ticks()},
      {"-00:00:01", -kSec},
      {"10", 10 * TimeSpan::TicksPerDay},  // a whole number is days
      {"-0", 0},
      {"  -1.00:00:00\t ", -TimeSpan::TicksPerDay},
      {"1:2", TimeSpan(1, 2, 0).Ticks()},
      {"0.23:00", TimeSpan(23, 0, 0).Ticks()},
      {"1:02:03.5", TimeSpan(1, 2, 3).Ticks() + 5 * kSec / 10},
      {"0:0:0.0000001", 1},
      {"-00:00:00.5", -5 * kSec / 10},
      {"23:59:59", TimeSpan(23, 59, 59).Ticks()},
      {"10675199.02:48:05.4775807", INT64_MAX},
      {"-10675199.02:48:05.4775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    // The starting value of 42 matches no case, so even the zero cases prove that the result was
    // assigned.
    TimeSpan t(42);
    EXPECT_TRUE(TimeSpan::TryParse(c.text, t)) << c.text;
    EXPECT_EQ(t.Ticks(), c.ticks) << c.text;
  }
}

// A failed read returns false and must not touch the result. Hours stop at 23, minutes and seconds
// at 59 and the fraction at seven digits; a number followed by a point needs hours and minutes
// after it, so "1.5" fails. The texts one tick past either end fail as well, as does a day count
// too large for 64 bits.
TEST(TimeSpanTest, ReaderRejectsOtherTextAndLeavesTheResult) {
  // The elements are std::string so that the text with an explicit length of 9 keeps its final NUL
  // character; as a C string it would end early and read as one second.
  const std::vector<std::string> bad = {
      "",
      " ",
      "abc",
      "24:00:00",
      "00:60:00",
      "00:00:60",
      "1.5",
      "1.",
      "1:",
      "00:00:00.",
      "00:00:00.12345678",
      "+1",
      "- 1",
      "1 2",
      "00:00:00Z",
      "1:2:3:4",
      "10675199.02:48:05.4775808",
      "-10675199.02:48:05.4775809",
      "10675200",
      "99999999999999999999",
      std::string("00:00:01\0", 9),
      "１:00",
  };
  for (const std::string& text : bad) {
    TimeSpan t(42);
    EXPECT_FALSE(TimeSpan::TryParse(text, t)) << text;
    EXPECT_EQ(t.Ticks(), 42) << text;
  }
}

TEST(TimeSpanTest, WritingThenReadingKeepsTheTicks) {
  // The 89 extra ticks make the fraction .5670089, so zeros inside the fraction must survive, and
  // the -3 ticks on -400 days give .0000003.
  for (int64_t ticks : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{9'999}, TimeSpan(1, 2, 3, 4, 567).Ticks() + 89,
                        -TimeSpan(400, 0, 0, 0).Ticks() - 3, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1}) {
    TimeSpan back;
    // An ASSERT, since after a failed read the tick comparison below would say nothing about the
    // text.
    ASSERT_TRUE(TimeSpan::TryParse(TimeSpan(ticks).ToString(), back)) << ticks;
    EXPECT_EQ(back.Ticks(), ticks);
  }
}

}  // namespace
