// DateTime: construction errors, calendar components, arithmetic limits, comparison and hash on
// ticks only, the machine time zone, the round-trip and display forms and the reader.
#include "timevalues/DateTime.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/Errors.h"

using timevalues::ArgumentException;
using timevalues::ArgumentOutOfRangeException;
using timevalues::DateTime;
using timevalues::DateTimeKind;
using timevalues::DayOfWeek;
using timevalues::TimeSpan;
using timevalues_test::ScopedTimeZone;

namespace {

// Offsets and differences below are written as multiples of this tick count, so 2 * kHour reads as
// +02:00.
constexpr int64_t kHour = TimeSpan::TicksPerHour;
// These texts are matched whole by the message checks, so a change of wording or punctuation in
// the library must be repeated here. Only the arithmetic message ends in a parameter suffix; the
// date and time messages name no single parameter, since the combination of three is what fails.
constexpr const char* kBadDate = "Year, Month, and Day parameters describe an un-representable DateTime.";
constexpr const char* kBadTime = "Hour, Minute, and Second parameters describe an un-representable DateTime.";
constexpr const char* kBadArithmetic =
    "The added or subtracted value results in an un-representable DateTime. (Parameter 'value')";

TEST(DateTimeTest, ConstructionFromTicksAndComponents) {
  EXPECT_EQ(DateTime().Ticks(), 0);
  EXPECT_EQ(DateTime().Kind(), DateTimeKind::Unspecified);
  EXPECT_EQ(DateTime(1970, 1, 1).Ticks(), DateTime::UnixEpochTicks);
  EXPECT_EQ(DateTime::UnixEpoch().Kind(), DateTimeKind::Utc);
  // 739,067 days precede 2024-07-01; at 864,000,000,000 ticks a day, plus 45,296 seconds of
  // 10,000,000 ticks each, they give this total.
  EXPECT_EQ(DateTime(2024, 7, 1, 12, 34, 56).Ticks(), 638'554'340'960'000'000);
  // Millisecond 999 begins 9,999 ticks before the end of the calendar, because a millisecond holds
  // 10,000 ticks and the last tick belongs to it.
  EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59, 999).Ticks(), DateTime::MaxTicks - 9'999);
  EXPECT_EQ(DateTime::MaxValue().Ticks(), 3'155'378'975'999'999'999);
  EXPECT_EQ(DateTime(2000, 2, 29, DateTimeKind::Local).Kind(), DateTimeKind::Local);
}

TEST(DateTimeTest, ConstructionErrors) {
  EXPECT_THROW_MSG(DateTime(-1), ArgumentOutOfRangeException,
                   "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks. (Parameter 'ticks')");
  // MaxTicks itself is a valid value, so the first rejected count is one above it.
  EXPECT_THROW(DateTime(DateTime::MaxTicks + 1), ArgumentOutOfRangeException);
  EXPECT_THROW_MSG(DateTime(0, static_cast<DateTimeKind>(3)), ArgumentException,
                   "Invalid DateTimeKind value. (Parameter 'kind')");
  // Each triple breaks one rule. 2023 is not a leap year, 1900 divides by 100 but not by 400,
  // years 0 and 10000 lie just outside the range, and the rest miss a month or day bound by one.
  // The same message is expected whichever of the three parts is wrong.
  for (auto [y, m, d] : std::vector<std::tuple<int, int, int>>{{2023, 2, 29},
                                                               {1900, 2, 29},
                                                               {0, 1, 1},
                                                               {10000, 1, 1},
                                                               {2024, 0, 1},
                                                               {2024, 13, 1},
                                                               {2024, 4, 31},
                                                               {2024, 1, 0}})
    EXPECT_THROW_MSG(DateTime(y, m, d), ArgumentOutOfRangeException, kBadDate);
  // Upper bounds are exclusive: hour 24 is refused even as 24:00:00, and second 60 is refused, so
  // a leap second cannot be represented.
  for (auto [h, m, s] : std::vector<std::tuple<int, int, int>>{{24, 0, 0}, {0, 60, 0}, {0, 0, 60}, {-1, 0, 0}})
    EXPECT_THROW_MSG(DateTime(2024, 1, 1, h, m, s), ArgumentOutOfRangeException, kBadTime);
  // The millisecond has its own message, which names the parameter and repeats the offending
  // value, unlike the shared hour, minute and second text.
  EXPECT_THROW_MSG(DateTime(2024, 1, 1, 0, 0, 0, 1000), ArgumentOutOfRangeException,
                   "Valid values are between 0 and 999, inclusive. (Parameter 'millisecond')\nActual value was 1000.");
  EXPECT_THROW(DateTime(2024, 1, 1, 0, 0, 0, -1), ArgumentOutOfRangeException);
}

// Picks dates where turning a day count back into a date goes wrong most easily. 2000-02-29 and
// 1900-03-01 are both day 60, as 31 + 29 and 31 + 28 + 1. 1600-12-31 and 2000-12-31 each close a
// 400-year cycle of 146,097 days: with 146,096 days elapsed in the cycle, plain division by the
// 36,524 days of a century gives 4, one century too many, so the last day needs care.
TEST(DateTimeTest, CalendarComponents) {
  struct Case {
    DateTime value;
    int y, mo, d, doy;
    DayOfWeek dow;
  };
  const std::vector<Case> cases = {
      {DateTime::MinValue(), 1, 1, 1, 1, DayOfWeek::Monday},
      {DateTime(2000, 2, 29), 2000, 2, 29, 60, DayOfWeek::Tuesday},
      {DateTime(2000, 12, 31), 2000, 12, 31, 366, DayOfWeek::Sunday},
      {DateTime(1900, 3, 1), 1900, 3, 1, 60, DayOfWeek::Thursday},
      {DateTime(2024, 1, 1), 2024, 1, 1, 1, DayOfWeek::Monday},
      {DateTime(2023, 12, 31), 2023, 12, 31, 365, DayOfWeek::Sunday},
      {DateTime(1600, 12, 31), 1600, 12, 31, 366, DayOfWeek::Sunday},
      {DateTime::MaxValue(), 9999, 12, 31, 365, DayOfWeek::Friday},
  };
  // The display form is appended to each failure because the loop would otherwise not show which
  // row broke.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.Year(), c.y) << c.value.ToString();
    EXPECT_EQ(c.value.Month(), c.mo) << c.value.ToString();
    EXPECT_EQ(c.value.Day(), c.d) << c.value.ToString();
    EXPECT_EQ(c.value.DayOfYear(), c.doy) << c.value.ToString();
    EXPECT_EQ(c.value.DayOfWeek(), c.dow) << c.value.ToString();
  }
  const DateTime max = DateTime::MaxValue();
  EXPECT_EQ(max.Hour(), 23);
  EXPECT_EQ(max.Minute(), 59);
  EXPECT_EQ(max.Second(), 59);
  EXPECT_EQ(max.Millisecond(), 999);
  EXPECT_EQ(max.Date().Ticks(), DateTime(9999, 12, 31).Ticks());
  // The time of day is the remainder within the day, so on the last tick of the calendar it is one
  // short of a full day and never reaches TicksPerDay.
  EXPECT_EQ(max.TimeOfDay().Ticks(), TimeSpan::TicksPerDay - 1);
  EXPECT_STREQ(NameOf(max.DayOfWeek()), "Friday");
}

// Builds each day of nine sample years and reads its parts back. The years cover the first and
// last of the calendar, a plain leap year (4), centuries without a leap day (100, 2100), centuries
// with one (400, 2000) and the neighbours of year 400. The assertions are fatal, so a broken
// conversion stops at its first wrong day instead of reporting thousands.
TEST(DateTimeTest, EveryDayOfAFourHundredYearCycleReadsBack) {
  for (int year : {1, 4, 100, 399, 400, 401, 2000, 2100, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      // DaysInMonth sets the bound, so a month length that is too long makes the constructor
      // throw, while one that is too short would pass unnoticed in this loop.
      for (int day = 1; day <= DateTime::DaysInMonth(year, month); ++day) {
        const DateTime d(year, month, day);
        ASSERT_EQ(d.Year(), year);
        ASSERT_EQ(d.Month(), month);
        ASSERT_EQ(d.Day(), day);
      }
    }
  }
  EXPECT_TRUE(DateTime::IsLeapYear(2000));
  EXPECT_FALSE(DateTime::IsLeapYear(1900));
  EXPECT_EQ(DateTime::DaysInMonth(2024, 2), 29);
  // The month is checked before any length is looked up, and the rejected number is repeated in
  // the message.
  EXPECT_THROW_MSG(DateTime::DaysInMonth(2024, 13), ArgumentOutOfRangeException,
                   "Month must be between one and twelve. (Parameter 'month')\nActual value was 13.");
  EXPECT_THROW_MSG(DateTime::IsLeapYear(0), ArgumentOutOfRangeException,
                   "Year must be between 1 and 9999. (Parameter 'year')\nActual value was 0.");
}

TEST(DateTimeTest, ArithmeticStaysInsideTheCalendar) {
  // One hour before midnight on 28 February: adding two hours gives 29 February 01:00 in 2024 but
  // 1 March 01:00 in 2023. The UTC kind set here must survive the addition.
  const DateTime d(2024, 2, 28, 23, 0, 0, DateTimeKind::Utc);
  EXPECT_EQ((d + TimeSpan(2, 0, 0)).Day(), 29);
  EXPECT_EQ((DateTime(2023, 2, 28, 23, 0, 0) + TimeSpan(2, 0, 0)).Month(), 3);
  EXPECT_EQ((d + TimeSpan(2, 0, 0)).Kind(), DateTimeKind::Utc);
  // The operands have different kinds, Utc and Unspecified. Subtraction works on ticks alone and
  // applies no offset, so the result is exactly 23 hours.
  EXPECT_EQ((d - DateTime(2024, 2, 28)).Ticks(), 23 * kHour);
  EXPECT_EQ((DateTime::MaxValue() - DateTime::MinValue()).Ticks(), DateTime::MaxTicks);
  EXPECT_EQ(DateTime::MinValue().AddTicks(DateTime::MaxTicks).Ticks(), DateTime::MaxTicks);

  // One tick past either end must throw. Arithmetic does not clamp, in contrast to the local time
  // conversions tested further down.
  EXPECT_THROW_MSG(DateTime::MaxValue().AddTicks(1), ArgumentOutOfRangeException, kBadArithmetic);
  EXPECT_THROW_MSG(DateTime::MinValue().AddTicks(-1), ArgumentOutOfRangeException, kBadArithmetic);
  EXPECT_THROW_MSG(DateTime::MinValue() + TimeSpan::MaxValue(), ArgumentOutOfRangeException, kBadArithmetic);
  // The span is so negative that even the last tick of the calendar is carried below zero, so the
  // lower bound is the one that fails.
  EXPECT_THROW_MSG(DateTime::MaxValue() + TimeSpan::MinValue(), ArgumentOutOfRangeException, kBadArithmetic);
  // Subtracting a negative span moves forward, so this fails at the upper end. The range has to be
  // judged without relying on a wrapped 64-bit sum.
  EXPECT_THROW_MSG(DateTime::MaxValue() - TimeSpan::MinValue(), ArgumentOutOfRangeException, kBadArithmetic);
  EXPECT_THROW_MSG(DateTime::MinValue() - TimeSpan(1), ArgumentOutOfRangeException, kBadArithmetic);
}

// Equality, ordering and hash must agree on what they ignore: if the hash took in the kind, equal
// values could land in different buckets and a set would keep both.
TEST(DateTimeTest, ComparisonEqualityAndHashIgnoreTheKind) {
  const int64_t ticks = DateTime(2024, 7, 1).Ticks();
  const DateTime utc(ticks, DateTimeKind::Utc);
  const DateTime unspecified(ticks, DateTimeKind::Unspecified);
  const DateTime local(ticks, DateTimeKind::Local);
  EXPECT_TRUE(utc.Equals(unspecified));
  EXPECT_TRUE(utc == local);
  EXPECT_EQ(utc.CompareTo(unspecified), 0);
  EXPECT_EQ(utc.GetHashCode(), local.GetHashCode());
  EXPECT_EQ(DateTime(1).CompareTo(DateTime(2)), -1);
  EXPECT_EQ(DateTime(2).CompareTo(DateTime(1)), 1);

  // Low 32 bits XOR the next 30.
  EXPECT_EQ(DateTime(0x0000'0001'0000'0002).GetHashCode(), 3);
  // The XOR gives 0xDFFD178A. Its top bit is set, so read as a signed 32-bit number it is
  // negative.
  EXPECT_EQ(DateTime::MaxValue().GetHashCode(), -537'061'494);  // 0xF4373FFF ^ 0x2BCA2875
  // The UTC and unspecified values collapse into one entry and the value one tick later stays
  // apart, which leaves two.
  std::unordered_set<DateTime> set = {utc, unspecified, DateTime(ticks + 1)};
  EXPECT_EQ(set.size(), 2u);
}

// The display form puts the month first, pads with zeros and drops the fraction without rounding:
// .999 after second 05 still shows 05. The kind leaves no mark either, so this text cannot restore
// a value in full.
TEST(DateTimeTest, DisplayForm) {
  EXPECT_EQ(DateTime::UnixEpoch().ToString(), "01/01/1970 00:00:00");
  EXPECT_EQ(DateTime(2024, 7, 1, 15, 4, 5, 999).ToString(), "07/01/2024 15:04:05");
  EXPECT_EQ(DateTime::MinValue().ToString(), "01/01/0001 00:00:00");
  EXPECT_EQ(DateTime::MaxValue().ToString(), "12/31/9999 23:59:59");
}

// Seven fraction digits match the tick of 100 ns, so 1,234,567 ticks print as .1234567 and nothing
// is lost. A final Z marks UTC, and no suffix at all means unspecified.
TEST(DateTimeTest, RoundTripFormForUtcAndUnspecified) {
  EXPECT_EQ(DateTime::UnixEpoch().ToRoundTripString(), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(DateTime::MinValue().ToRoundTripString(), "0001-01-01T00:00:00.0000000");
  EXPECT_EQ(DateTime::MaxValue().ToRoundTripString(), "9999-12-31T23:59:59.9999999");
  EXPECT_EQ(DateTime(DateTime(2024, 7, 1, 9, 8, 7).Ticks() + 1'234'567, DateTimeKind::Utc).ToRoundTripString(),
            "2024-07-01T09:08:07.1234567Z");
}

// The offset is worked out for the date being written, not for today, so one zone yields two
// suffixes. The inner blocks end the life of one zone object before the next is made, so that two
// never overlap.
TEST(DateTimeTest, RoundTripFormForLocalWritesTheMachineOffset) {
  {
    ScopedTimeZone zone(timevalues_test::kCentralEurope);
    EXPECT_EQ(DateTime(2024, 7, 1, 12, 0, 0, DateTimeKind::Local).ToRoundTripString(),
              "2024-07-01T12:00:00.0000000+02:00");
    EXPECT_EQ(DateTime(2024, 1, 15, 12, 0, 0, DateTimeKind::Local).ToRoundTripString(),
              "2024-01-15T12:00:00.0000000+01:00");
  }
  {
    ScopedTimeZone zone(timevalues_test::kUsEastern);
    EXPECT_EQ(DateTime(2024, 7, 1, 12, 0, 0, DateTimeKind::Local).ToRoundTripString(),
              "2024-07-01T12:00:00.0000000-04:00");
    EXPECT_EQ(DateTime(2024, 1, 15, 12, 0, 0, DateTimeKind::Local).ToRoundTripString(),
              "2024-01-15T12:00:00.0000000-05:00");
  }
  {
    // A zone with a half-hour offset shows that the minutes of the suffix are computed and not
    // fixed at 00.
    ScopedTimeZone zone(timevalues_test::kPlus0530);
    EXPECT_EQ(DateTime(2024, 7, 1, 0, 0, 0, DateTimeKind::Local).ToRoundTripString(),
              "2024-07-01T00:00:00.0000000+05:30");
  }
}

TEST(DateTimeTest, LocalConversions) {
  ScopedTimeZone zone(timevalues_test::kCentralEurope);
  const DateTime summerUtc(2024, 7, 1, 10, 0, 0, DateTimeKind::Utc);
  EXPECT_EQ(summerUtc.ToLocalTime().Ticks(), summerUtc.Ticks() + 2 * kHour);
  EXPECT_EQ(summerUtc.ToLocalTime().Kind(), DateTimeKind::Local);
  EXPECT_EQ(summerUtc.ToLocalTime().ToUniversalTime().Ticks(), summerUtc.Ticks());
  // A value already in UTC passes through unchanged; a second conversion would shift it by two
  // hours.
  EXPECT_EQ(summerUtc.ToUniversalTime().Ticks(), summerUtc.Ticks());
  // Unspecified: taken as UTC by ToLocalTime and as local by ToUniversalTime.
  const DateTime plain(2024, 1, 15, 10, 0, 0);
  EXPECT_EQ(plain.ToLocalTime().Ticks(), plain.Ticks() + kHour);
  EXPECT_EQ(plain.ToUniversalTime().Ticks(), plain.Ticks() - kHour);
  // Clamped at the calendar's ends.
  EXPECT_EQ(DateTime(DateTime::MaxTicks, DateTimeKind::Utc).ToLocalTime().Ticks(), DateTime::MaxTicks);
  // Tick 0 lies at the start of the calendar, so taking away a positive offset would go below it.
  // The conversion stops at 0, where AddTicks would throw.
  EXPECT_EQ(DateTime(0, DateTimeKind::Local).ToUniversalTime().Ticks(), 0);
}

// A local wall time can match two instants or none when clocks change. In both cases the standard
// offset is expected, which makes the answer predictable; the neighbouring times check that the
// rule does not spill over to ordinary ones.
TEST(DateTimeTest, WallTimesAroundClockChangesTakeTheStandardOffset) {
  {
    ScopedTimeZone zone(timevalues_test::kCentralEurope);
    // 02:30 on 2024-10-27 happens twice; 02:30 on 2024-03-31 never happens.
    EXPECT_EQ(DateTime(2024, 10, 27, 2, 30, 0, DateTimeKind::Local).UtcOffset().Ticks(), kHour);
    EXPECT_EQ(DateTime(2024, 3, 31, 2, 30, 0, DateTimeKind::Local).UtcOffset().Ticks(), kHour);
    // 01:59 comes before the repeated hour and is still plain summer time. In the next check,
    // 03:00 is the first wall time after the skipped hour and already has the summer offset.
    EXPECT_EQ(DateTime(2024, 10, 27, 1, 59, 0, DateTimeKind::Local).UtcOffset().Ticks(), 2 * kHour);
    EXPECT_EQ(DateTime(2024, 3, 31, 3, 0, 0, DateTimeKind::Local).UtcOffset().Ticks(), 2 * kHour);
    // Read as an instant, a UTC value reports the offset in force then.
    EXPECT_EQ(DateTime(2024, 10, 27, 0, 30, 0, DateTimeKind::Utc).UtcOffset().Ticks(), 2 * kHour);
    // 00:30 UTC at +02:00 and 01:30 UTC at +01:00 both show 02:30 on the clock. Starting from UTC
    // there is no ambiguity, so each gets its own offset.
    EXPECT_EQ(DateTime(2024, 10, 27, 1, 30, 0, DateTimeKind::Utc).UtcOffset().Ticks(), kHour);
  }
  {
    ScopedTimeZone zone(timevalues_test::kUsEastern);
    // The same rule west of Greenwich: 01:30 occurs twice on this date, and 02:30 is skipped on
    // the March date below. Both take -05:00, the standard offset.
    EXPECT_EQ(DateTime(2024, 11, 3, 1, 30, 0, DateTimeKind::Local).UtcOffset().Ticks(), -5 * kHour);
    EXPECT_EQ(DateTime(2024, 3, 10, 2, 30, 0, DateTimeKind::Local).UtcOffset().Ticks(), -5 * kHour);
  }
}

TEST(DateTimeTest, ReaderAcceptsTheRoundTripAndDisplayForms) {
  // Texts with a numeric offset are converted to local time, so their expected ticks hold only
  // while this zone is in force.
  ScopedTimeZone zone(timevalues_test::kCentralEurope);
  const int64_t base = DateTime(2024, 7, 1, 12, 34, 56).Ticks();
  struct Case {
    const char* text;
    int64_t ticks;
    DateTimeKind kind;
  };
  // The suffix decides the kind: Z in either case gives Utc, none gives Unspecified, a numeric
  // offset gives Local. A short fraction counts from the left, so .5 is 5,000,000 ticks. For the
  // offsets, 12:34:56+05:00 is 07:34:56 UTC and 09:34:56 local, three hours below base;
  // 12:34:56-0130 is 14:04:56 UTC and 16:04:56 local, three and a half hours above it.
  const std::vector<Case> cases = {
      {"2024-07-01T12:34:56.1234567Z", base + 1'234'567, DateTimeKind::Utc},
      {"2024-07-01T12:34:56.1234567z", base + 1'234'567, DateTimeKind::Utc},
      {"2024-07-01T12:34:56.1234567", base + 1'234'567, DateTimeKind::Unspecified},
      {"2024-07-01T12:34:56", base, DateTimeKind::Unspecified},
      {"2024-07-01 12:34:56.5", base + 5'000'000, DateTimeKind::Unspecified},
      {"2024-07-01  12:34", base - 56 * TimeSpan::TicksPerSecond, DateTimeKind::Unspecified},
      {"2024-07-01", DateTime(2024, 7, 1).Ticks(), DateTimeKind::Unspecified},
      {"  2024-07-01T12:34:56Z \n", base, DateTimeKind::Utc},
      {"07/01/2024 12:34:56", base, DateTimeKind::Unspecified},
      {"7/1/2024", DateTime(2024, 7, 1).Ticks(), DateTimeKind::Unspecified},
      {"2024-7-1T1:02:03", DateTime(2024, 7, 1, 1, 2, 3).Ticks(), DateTimeKind::Unspecified},
      {"0001-01-01T00:00:00.0000000", 0, DateTimeKind::Unspecified},
      {"9999-12-31T23:59:59.9999999", DateTime::MaxTicks, DateTimeKind::Unspecified},
      // An offset is converted to the machine's local time (+02:00 in July).
      {"2024-07-01T12:34:56+05:00", base - 3 * kHour, DateTimeKind::Local},
      {"2024-07-01T12:34:56-0130", base + 3 * kHour + 30 * TimeSpan::TicksPerMinute, DateTimeKind::Local},
      {"2024-07-01T12:34:56+00", base + 2 * kHour, DateTimeKind::Local},
      {"2024-07-01T12:34:56.0000000+02:00", base, DateTimeKind::Local},
  };
  for (const Case& c : cases) {
    // Starting at 7 exposes a reader that reports success without writing a result, even for the
    // row that expects tick 0.
    DateTime d(7);
    EXPECT_TRUE(DateTime::TryParse(c.text, d)) << c.text;
    EXPECT_EQ(d.Ticks(), c.ticks) << c.text;
    EXPECT_EQ(d.Kind(), c.kind) << c.text;
  }
}

TEST(DateTimeTest, ReaderRejectsOtherTextAndLeavesTheResult) {
  ScopedTimeZone zone(timevalues_test::kCentralEurope);
  // The rows fall into groups: blank text, parts out of range, eight fraction digits, missing or
  // extra pieces, wrong year width or separator, malformed offsets, and instants beyond the
  // calendar. The string with an explicit length of 11 keeps its final null character; built from
  // a plain C string it would end early and read as a valid date.
  const std::vector<std::string> bad = {
      "",
      "   ",
      "not a date",
      "2024-13-01",
      "2023-02-29",
      "2024-07-01T24:00:00",
      "2024-07-01T12:60",
      "2024-07-01T12:00:60",
      "2024-07-01T12:00:00.12345678",
      "2024-07-01T12:00:00Zjunk",
      "2024-07-01T",
      "2024-07-01T12",
      "0000-01-01",
      "10000-01-01",
      "24-07-01",
      "2024/07/01",
      "07/01/24",
      "2024-07-01T12:00:00+15:00",
      "2024-07-01T12:00:00+05:60",
      "2024-07-01T12:00:00+5",
      "2024-07-01T12:00:00+053",
      "2024-07-01T12:00:00+05:3",
      "2024-07-01Z",
      "2024-07-01T12:00:00 Z",
      "9999-12-31T23:59:59-01:00",  // the instant lies after the calendar
      "0001-01-01T00:00:00+01:00",  // the instant lies before the calendar
      "9999-12-31T23:30:00Z+00:00",
      std::string("2024-07-01\0", 11),
      "2024-07-01T12:00:00.",
  };
  for (const std::string& text : bad) {
    DateTime d(7);
    EXPECT_FALSE(DateTime::TryParse(text, d)) << text;
    // A failed read must leave the caller's value alone, so the 7 set beforehand has to survive.
    EXPECT_EQ(d.Ticks(), 7) << text;
  }
  // A valid instant whose local time lies after the calendar's end.
  DateTime d(7);
  // 23:30 UTC on the last day would be 00:30 local in year 10000. The reader refuses it, whereas
  // ToLocalTime clamps such a value to the last tick.
  EXPECT_FALSE(DateTime::TryParse("9999-12-31T23:30:00+00:00", d));
}

// The zone west of UTC matters for the local values. Midnight of year 1 becomes a later UTC
// instant, still inside the calendar; a zone east of UTC would push it before the start, and the
// reader would reject the text.
TEST(DateTimeTest, WritingThenReadingKeepsTicksAndKind) {
  ScopedTimeZone zone(timevalues_test::kUsEastern);
  for (DateTimeKind kind : {DateTimeKind::Utc, DateTimeKind::Unspecified, DateTimeKind::Local}) {
    // MaxTicks is reduced by 20 hours because a local time behind UTC maps to a later instant,
    // which must not pass the end. The + 1 and + 9'999'999 entries try the smallest and largest
    // nonzero fractions, .0000001 and .9999999.
    for (int64_t ticks : {int64_t{0}, DateTime::MaxTicks - 20 * kHour, DateTime(2024, 7, 1).Ticks() + 1,
                          DateTime(2024, 1, 1).Ticks() + 9'999'999, DateTime(1, 1, 2).Ticks()}) {
      const DateTime value(ticks, kind);
      DateTime back;
      ASSERT_TRUE(DateTime::TryParse(value.ToRoundTripString(), back)) << value.ToRoundTripString();
      EXPECT_EQ(back.Ticks(), ticks) << value.ToRoundTripString();
      EXPECT_EQ(back.Kind(), kind) << value.ToRoundTripString();
    }
  }
}

}  // namespace
