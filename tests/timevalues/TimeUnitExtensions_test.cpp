// TimeUnitExtensions: every unit operation over a table of units, the edge cases the header names,
// rejected units and the errors that pass through from span building.
#include "timevalues/TimeUnitExtensions.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/Errors.h"

using timevalues::ArgumentException;
using timevalues::ArgumentOutOfRangeException;
using timevalues::OverflowException;
using timevalues::TimeSpan;
using timevalues::TimeUnit;
using timevalues::TimeUnitExtensions;

namespace {

// Exercises the per-unit getters and setters over a span: a single component, the unit with
// everything below it, the unit with everything above it, and the whole span in one unit. The
// units stand here in enum order, so index i is also the enum value and selects the expected
// result in each test's table; a reordered enum would break every table. The shared span has a
// different number in each component plus 890 ticks below the millisecond, which shows which
// operations keep those ticks and which drop them. Later tests cover unknown units, errors raised
// while a span is built, and passing the functions as a get/with pair.
constexpr TimeUnit kUnits[] = {TimeUnit::None,    TimeUnit::Milliseconds, TimeUnit::Seconds,
                               TimeUnit::Minutes, TimeUnit::Hours,        TimeUnit::Days};

// 1 day 2 h 3 min 4 s 567 ms and 890 ticks below the millisecond.
const TimeSpan kT(TimeSpan(1, 2, 3, 4, 567).Ticks() + 890);

// Shorthand for the five-component constructor. The result is a whole number of milliseconds, so
// equality with it also proves that the 890 extra ticks are gone.
TimeSpan Ms(int32_t d, int32_t h, int32_t m, int32_t s, int32_t ms) { return TimeSpan(d, h, m, s, ms); }

// The separator is the character that follows the unit in the constant text form d.hh:mm:ss.fff,
// which is why days and seconds have a point and hours and minutes a colon.
TEST(TimeUnitExtensionsTest, NamesAndLabels) {
  const char* names[] = {"None", "Milliseconds", "Seconds", "Minutes", "Hours", "Days"};
  const char* shorts[] = {"", "ms", "s", "m", "h", "D"};
  const char* separators[] = {"", "", ".", ":", ":", "."};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<int>(kUnits[i]), i);
    EXPECT_STREQ(NameOf(kUnits[i]), names[i]);
    EXPECT_EQ(TimeUnitExtensions::ToShortString(kUnits[i]), shorts[i]);
    EXPECT_EQ(TimeUnitExtensions::ToSeparatorString(kUnits[i]), separators[i]);
  }
  // NameOf answers an unknown value with a text, while the label functions throw for it.
  EXPECT_STREQ(NameOf(static_cast<TimeUnit>(9)), "Unknown");
}

// Yields the bare component, so milliseconds give 567 without the 890 ticks, which would add
// 0.089. None gives 0, and a negative span gives negative components.
TEST(TimeUnitExtensionsTest, GetUnitValue) {
  const double expected[] = {0, 567, 4, 3, 2, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::GetUnitValue(kT, kUnits[i]), expected[i]) << i;
  const TimeSpan negative = -kT;
  const double negExpected[] = {0, -567, -4, -3, -2, -1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::GetUnitValue(negative, kUnits[i]), negExpected[i]) << i;
}

// The result is T + (value - component) units. Setting milliseconds to 10 adds 10 - 567 = -557 ms;
// setting minutes to 75 in 1:59:00 adds 16 minutes and gives 2:15:00. None returns the span
// unchanged.
TEST(TimeUnitExtensionsTest, WithUnitValueAddsTheDifference) {
  // The difference is added to T, so the ticks below the millisecond stay.
  const int64_t sub = 890;
  const int64_t expected[] = {kT.Ticks(),
                              Ms(1, 2, 3, 4, 10).Ticks() + sub,
                              Ms(1, 2, 3, 10, 567).Ticks() + sub,
                              Ms(1, 2, 10, 4, 567).Ticks() + sub,
                              Ms(1, 10, 3, 4, 567).Ticks() + sub,
                              Ms(10, 2, 3, 4, 567).Ticks() + sub};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::WithUnitValue(kT, kUnits[i], 10).Ticks(), expected[i]) << i;
  // A value beyond the component's range carries into the next unit.
  EXPECT_EQ(TimeUnitExtensions::WithUnitValue(TimeSpan(1, 59, 0), TimeUnit::Minutes, 75), TimeSpan(2, 15, 0));
  // The difference is -10 - 30 = -40 s, which takes 30 s to -10 s, so the new component may change
  // the sign of the span.
  EXPECT_EQ(TimeUnitExtensions::WithUnitValue(TimeSpan(0, 0, 30), TimeUnit::Seconds, -10), TimeSpan(0, 0, -10));
}

TEST(TimeUnitExtensionsTest, GetLowestUnitValue) {
  const double expected[] = {0,
                             567,
                             4.567,
                             (3 * 60 + 4.567) / 60,
                             (2 * 3600 + 3 * 60 + 4.567) / 3600,
                             static_cast<double>(kT.Ticks()) / TimeSpan::TicksPerDay};
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(TimeUnitExtensions::GetLowestUnitValue(kT, kUnits[i]), expected[i], 1e-12) << i;
  EXPECT_DOUBLE_EQ(TimeUnitExtensions::GetLowestUnitValue(TimeSpan(1, 2, 30, 0), TimeUnit::Hours), 2.5);
}

// Units above the chosen one stay, while that unit and everything below it are replaced by the new
// value with its fraction spread downward. So 7.25 minutes becomes 7 min 15 s and the old 4.567 s
// vanish, along with the 890 ticks. None returns the span untouched, ticks included.
TEST(TimeUnitExtensionsTest, WithLowestUnitValue) {
  const TimeSpan expected[] = {kT,
                               Ms(1, 2, 3, 4, 7),  // truncated, not rounded
                               Ms(1, 2, 3, 7, 250),
                               Ms(1, 2, 7, 15, 0),
                               Ms(1, 7, 15, 0, 0),
                               Ms(7, 6, 0, 0, 0)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::WithLowestUnitValue(kT, kUnits[i], 7.25), expected[i]) << i;
  EXPECT_EQ(TimeUnitExtensions::WithLowestUnitValue(Ms(0, 0, 0, 5, 250), TimeUnit::Milliseconds, 999.9),
            Ms(0, 0, 0, 5, 999));
  // Truncation goes toward zero, so -1.9 becomes -1 ms, and 5 s - 1 ms is 4.999 s.
  EXPECT_EQ(TimeUnitExtensions::WithLowestUnitValue(Ms(0, 0, 0, 5, 250), TimeUnit::Milliseconds, -1.9),
            Ms(0, 0, 0, 5, -1));
  // Nothing limits the count to 999: 1,500 ms carries into the seconds and gives 6.5 s.
  EXPECT_EQ(TimeUnitExtensions::WithLowestUnitValue(Ms(0, 0, 0, 5, 250), TimeUnit::Milliseconds, 1500),
            Ms(0, 0, 0, 6, 500));
}

// For milliseconds the value is cut to a 32-bit component, and converting a double outside that
// range to an integer is undefined in C++, so it must be rejected first. NaN has its own exception
// type, because it belongs to no range.
TEST(TimeUnitExtensionsTest, WithLowestMillisecondsRejectsValuesThatAreNoMillisecondCount) {
  EXPECT_THROW_MSG(TimeUnitExtensions::WithLowestUnitValue(kT, TimeUnit::Milliseconds, std::nan("")), ArgumentException,
                   "TimeSpan does not accept floating point Not-a-Number values. (Parameter 'value')");
  EXPECT_THROW_MSG(
      TimeUnitExtensions::WithLowestUnitValue(kT, TimeUnit::Milliseconds, 3e9), ArgumentOutOfRangeException,
      "Specified argument was out of the range of valid values. (Parameter 'value')\nActual value was 3000000000.");
  // Infinity is a range error on this path, whereas TimeSpan::FromMilliseconds reports it as an
  // overflow.
  EXPECT_THROW(
      TimeUnitExtensions::WithLowestUnitValue(kT, TimeUnit::Milliseconds, -std::numeric_limits<double>::infinity()),
      ArgumentOutOfRangeException);
  // The 32-bit limits themselves are accepted.
  EXPECT_EQ(TimeUnitExtensions::WithLowestUnitValue(TimeSpan(), TimeUnit::Milliseconds, 2147483647.9).Ticks(),
            int64_t{INT32_MAX} * TimeSpan::TicksPerMillisecond);
  // The fraction is dropped before the limit applies at the upper end, where 2147483647.9 passes
  // as INT32_MAX; here the lower limit is hit exactly.
  EXPECT_EQ(TimeUnitExtensions::WithLowestUnitValue(TimeSpan(), TimeUnit::Milliseconds, -2147483648.0).Ticks(),
            int64_t{INT32_MIN} * TimeSpan::TicksPerMillisecond);
}

// The count covers the unit and everything above it, cut to whole units: 1 day 2 h gives 26 hours
// and 1,563 minutes. Milliseconds are the exception and keep the fraction, so the 890 ticks show
// as .089.
TEST(TimeUnitExtensionsTest, GetHighestUnitValue) {
  const double expected[] = {0, 93'784'567.089, 93'784, 1'563, 26, 1};
  for (int i = 0; i < 6; ++i)
    EXPECT_NEAR(TimeUnitExtensions::GetHighestUnitValue(kT, kUnits[i]), expected[i], 1e-6) << i;
  EXPECT_DOUBLE_EQ(TimeUnitExtensions::GetHighestUnitValue(TimeSpan(1, 2, 30, 0), TimeUnit::Hours), 26);
}

// The count from GetHighestUnitValue is replaced and the smaller components are added back. For
// 7.25 hours that is 7:15:00 + 0:03:04.567 = 7:18:04.567, so a fractional value adds to the kept
// units instead of overwriting them. The 890 ticks are lost for every unit except None.
TEST(TimeUnitExtensionsTest, WithHighestUnitValue) {
  const TimeSpan expected[] = {
      kT, Ms(0, 0, 0, 0, 7), Ms(0, 0, 0, 7, 817), Ms(0, 0, 7, 19, 567), Ms(0, 7, 18, 4, 567), Ms(7, 8, 3, 4, 567)};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(TimeUnitExtensions::WithHighestUnitValue(kT, kUnits[i], 7.25), expected[i]) << i;
}

TEST(TimeUnitExtensionsTest, SingleUnitValue) {
  const double expected[] = {
      0, 93'784'567.089, 93'784.567089, 93'784.567089 / 60, 93'784.567089 / 3600, 93'784.567089 / 86'400};
  // Starts at 1 because None has no total and throws, unlike the other getters, which return 0 for
  // it.
  for (int i = 1; i < 6; ++i)
    EXPECT_NEAR(TimeUnitExtensions::GetSingleUnitValue(kT, kUnits[i]), expected[i], 1e-6) << i;
  EXPECT_THROW_MSG(
      TimeUnitExtensions::GetSingleUnitValue(kT, TimeUnit::None), ArgumentOutOfRangeException,
      "Specified argument was out of the range of valid values. (Parameter 'timeUnit')\nActual value was 0.");

  // The span passed as the first argument leaves no trace in the result, and None gives zero
  // instead of throwing.
  const TimeSpan from[] = {TimeSpan(),         Ms(0, 0, 0, 0, 7),  Ms(0, 0, 0, 7, 250),
                           Ms(0, 0, 7, 15, 0), Ms(0, 7, 15, 0, 0), Ms(7, 6, 0, 0, 0)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::FromSingleUnitValue(kT, kUnits[i], 7.25), from[i]) << i;
  // Rounds like TimeSpan::FromSeconds: half a millisecond goes away from zero, so 0.0005 s becomes
  // 1 ms.
  EXPECT_EQ(TimeUnitExtensions::FromSingleUnitValue(kT, TimeUnit::Seconds, 0.0005), Ms(0, 0, 0, 0, 1));
  EXPECT_EQ(TimeUnitExtensions::FromSingleUnitValue(kT, TimeUnit::Seconds, -0.0005), Ms(0, 0, 0, 0, -1));
  EXPECT_EQ(TimeUnitExtensions::FromSingleUnitValue(kT, TimeUnit::Seconds, 0.0004), TimeSpan());
}

// Units below the chosen one become zero. None and Milliseconds return the span as it is, so for
// milliseconds the finer ticks stay: 12,345 ticks is 1.2345 ms and is not cut to 1 ms.
TEST(TimeUnitExtensionsTest, SnapToUnitDropsEverythingBelowTowardZero) {
  const TimeSpan expected[] = {kT, kT, Ms(1, 2, 3, 4, 0), Ms(1, 2, 3, 0, 0), Ms(1, 2, 0, 0, 0), Ms(1, 0, 0, 0, 0)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::SnapToUnit(kT, kUnits[i]), expected[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TimeUnitExtensions::SnapToUnit(-kT, kUnits[i]), -expected[i]) << i;
  // -1.5 s snaps to -1 s; rounding down would give -2 s.
  EXPECT_EQ(TimeUnitExtensions::SnapToUnit(Ms(0, 0, 0, -1, -500), TimeUnit::Seconds), Ms(0, 0, 0, -1, 0));
  EXPECT_EQ(TimeUnitExtensions::SnapToUnit(TimeSpan(12'345), TimeUnit::Milliseconds).Ticks(), 12'345);
}

// The values tried are the first one past Days, a negative one and a distant one. The check must
// come before the unit is used, so that the error names timeUnit and carries the raw number and
// not a later span error.
TEST(TimeUnitExtensionsTest, EveryOperationRejectsAnUnknownUnit) {
  for (int raw : {6, -1, 100}) {
    const auto unit = static_cast<TimeUnit>(raw);
    const std::string text =
        "Specified argument was out of the range of valid values. (Parameter 'timeUnit')\n"
        "Actual value was " +
        std::to_string(raw) + ".";
    EXPECT_THROW_MSG(TimeUnitExtensions::ToShortString(unit), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::ToSeparatorString(unit), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::GetUnitValue(kT, unit), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::WithUnitValue(kT, unit, 1), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::GetLowestUnitValue(kT, unit), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::WithLowestUnitValue(kT, unit, 1), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::GetHighestUnitValue(kT, unit), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::WithHighestUnitValue(kT, unit, 1), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::GetSingleUnitValue(kT, unit), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::FromSingleUnitValue(kT, unit, 1), ArgumentOutOfRangeException, text);
    EXPECT_THROW_MSG(TimeUnitExtensions::SnapToUnit(kT, unit), ArgumentOutOfRangeException, text);
  }
  // The loop has already shown that 6 throws; here the accessors behind the message are read. The
  // actual value is kept as text.
  try {
    TimeUnitExtensions::SnapToUnit(kT, static_cast<TimeUnit>(6));
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "timeUnit");
    EXPECT_EQ(e.ActualValue(), "6");
  }
}

// Errors from building or adding spans reach the caller with their own type and text. In the first
// case the millisecond component of MaxValue is 477, so asking for 1,000 adds 523 ms to a span
// that has no room left.
TEST(TimeUnitExtensionsTest, SpanErrorsPassThrough) {
  constexpr const char* kTooLong = "TimeSpan overflowed because the duration is too long.";
  // The added difference overflows the sum.
  EXPECT_THROW_MSG(TimeUnitExtensions::WithUnitValue(TimeSpan::MaxValue(), TimeUnit::Milliseconds, 1'000),
                   OverflowException, kTooLong);
  // The span of v units is too long.
  EXPECT_THROW_MSG(TimeUnitExtensions::WithUnitValue(kT, TimeUnit::Days, 1e9), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeUnitExtensions::FromSingleUnitValue(kT, TimeUnit::Hours, 1e12), OverflowException, kTooLong);
  EXPECT_THROW_MSG(TimeUnitExtensions::WithHighestUnitValue(kT, TimeUnit::Days, 1e9), OverflowException, kTooLong);
  // Each part fits on its own, 10,675,199 days and about 41,667 days from 1e6 hours; it is their
  // sum that overflows.
  EXPECT_THROW_MSG(TimeUnitExtensions::WithLowestUnitValue(TimeSpan(10'675'199, 0, 0, 0), TimeUnit::Hours, 1e6),
                   OverflowException, kTooLong);
  EXPECT_THROW(TimeUnitExtensions::FromSingleUnitValue(kT, TimeUnit::Seconds, std::nan("")), ArgumentException);
  // The components of MaxValue rebuilt into a span stay in range.
  EXPECT_EQ(TimeUnitExtensions::SnapToUnit(TimeSpan::MaxValue(), TimeUnit::Seconds), TimeSpan(10'675'199, 2, 48, 5));
}

// The two delegate types let a caller store a matching getter and setter. The getter counts 26
// hours and the setter writes 27, which adds one hour, but the setter also drops the ticks below
// the millisecond, hence the subtraction of 890.
TEST(TimeUnitExtensionsTest, DelegatesHoldAGetAndWithPair) {
  const timevalues::GetUnitValueDelegate get = TimeUnitExtensions::GetHighestUnitValue;
  const timevalues::WithUnitValueDelegate with = TimeUnitExtensions::WithHighestUnitValue;
  const TimeSpan changed = with(kT, TimeUnit::Hours, get(kT, TimeUnit::Hours) + 1);
  EXPECT_EQ(changed, kT.Add(TimeSpan(1, 0, 0)).Subtract(TimeSpan(890)));
}

}  // namespace
