// DateTime: a point in time counted in 100 ns ticks since 0001-01-01 00:00:00 (at most
// 9999-12-31 23:59:59.9999999) plus a kind, with calendar components, the machine time zone
// (TZ environment variable), the round-trip and display text forms and a lenient reader.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "timevalues/TimeSpan.h"

namespace timevalues {

enum class DateTimeKind : int32_t { Unspecified = 0, Utc = 1, Local = 2 };
const char* NameOf(DateTimeKind kind);

enum class DayOfWeek : int32_t {
  Sunday = 0,
  Monday = 1,
  Tuesday = 2,
  Wednesday = 3,
  Thursday = 4,
  Friday = 5,
  Saturday = 6
};
const char* NameOf(DayOfWeek day);

class DateTime {
 public:
  static constexpr int64_t MinTicks = 0;
  static constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;
  // Ticks of 1970-01-01 00:00:00.
  static constexpr int64_t UnixEpochTicks = 621'355'968'000'000'000;

  // 0001-01-01 00:00:00, unspecified.
  constexpr DateTime() = default;
  // Ticks outside MinTicks..MaxTicks: ArgumentOutOfRangeException("ticks"); a kind outside the
  // three: ArgumentException("kind").
  explicit DateTime(int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified);
  // A calendar date (and time of day); a date that does not exist or a time outside 00:00:00 to
  // 23:59:59 is an ArgumentOutOfRangeException without a parameter name; a millisecond outside
  // 0..999 is one named "millisecond".
  DateTime(int32_t year, int32_t month, int32_t day, DateTimeKind kind = DateTimeKind::Unspecified);
  DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
           DateTimeKind kind = DateTimeKind::Unspecified);
  DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, int32_t millisecond,
           DateTimeKind kind = DateTimeKind::Unspecified);

  static constexpr DateTime MinValue() { return DateTime(); }
  static DateTime MaxValue() { return DateTime(MaxTicks); }
  // 1970-01-01 00:00:00 UTC.
  static DateTime UnixEpoch() { return DateTime(UnixEpochTicks, DateTimeKind::Utc); }
  static DateTime SpecifyKind(DateTime value, DateTimeKind kind) { return DateTime(value.ticks_, kind); }

  static bool IsLeapYear(int32_t year);
  // Days in a month; ArgumentOutOfRangeException("month") / ("year") outside 1..12 / 1..9999.
  static int32_t DaysInMonth(int32_t year, int32_t month);

  constexpr int64_t Ticks() const { return ticks_; }
  constexpr DateTimeKind Kind() const { return kind_; }
  int32_t Year() const;
  int32_t Month() const;
  int32_t Day() const;
  int32_t DayOfYear() const;
  timevalues::DayOfWeek DayOfWeek() const;
  int32_t Hour() const { return static_cast<int32_t>((ticks_ / TimeSpan::TicksPerHour) % 24); }
  int32_t Minute() const { return static_cast<int32_t>((ticks_ / TimeSpan::TicksPerMinute) % 60); }
  int32_t Second() const { return static_cast<int32_t>((ticks_ / TimeSpan::TicksPerSecond) % 60); }
  int32_t Millisecond() const { return static_cast<int32_t>((ticks_ / TimeSpan::TicksPerMillisecond) % 1000); }
  // Midnight of the same day, same kind.
  DateTime Date() const { return DateTime(ticks_ - ticks_ % TimeSpan::TicksPerDay, kind_); }
  TimeSpan TimeOfDay() const { return TimeSpan(ticks_ % TimeSpan::TicksPerDay); }

  // Keeps the kind. A result outside MinTicks..MaxTicks: ArgumentOutOfRangeException("value").
  DateTime Add(TimeSpan value) const { return AddTicks(value.Ticks()); }
  DateTime AddTicks(int64_t value) const;
  DateTime Subtract(TimeSpan value) const;
  // The tick difference; ignores the kinds.
  TimeSpan Subtract(DateTime value) const { return TimeSpan(ticks_ - value.ticks_); }

  // A UTC value as local time (an unspecified value is taken as UTC); local values pass unchanged.
  // Results beyond the calendar are clamped to its ends.
  DateTime ToLocalTime() const;
  // A local value as UTC (an unspecified value is taken as local); UTC values pass unchanged.
  DateTime ToUniversalTime() const;
  // Offset of the machine time zone from UTC at this instant, read as local time for a local or
  // unspecified value and as UTC for a UTC value.
  TimeSpan UtcOffset() const;

  // Comparison, equality and hash look at the ticks only, never at the kind.
  static int32_t Compare(DateTime a, DateTime b) { return a.ticks_ < b.ticks_ ? -1 : (a.ticks_ > b.ticks_ ? 1 : 0); }
  int32_t CompareTo(DateTime other) const { return Compare(*this, other); }
  bool Equals(DateTime other) const { return ticks_ == other.ticks_; }
  // Low 32 bits of the ticks XOR the next 30.
  int32_t GetHashCode() const;

  // Display form: "MM/dd/yyyy HH:mm:ss".
  std::string ToString() const;
  // Round-trip form: "yyyy-MM-ddTHH:mm:ss.fffffff" then "Z" (UTC), "+hh:mm"/"-hh:mm" (local) or
  // nothing (unspecified).
  std::string ToRoundTripString() const;

  // Reads, with optional white space around:
  //   yyyy-M-d  or  M/d/yyyy, optionally followed by "T" or spaces and H:mm[:ss[.f{1,7}]],
  //   then for a time optionally "Z" (kind UTC, no conversion) or +hh[:mm] / -hh[:mm] / +hhmm
  //   (converted to the machine's local time, kind local); no zone gives kind unspecified.
  // Returns false and leaves `result` unchanged on any other text. Never throws.
  static bool TryParse(std::string_view text, DateTime& result);

  friend bool operator==(DateTime a, DateTime b) { return a.ticks_ == b.ticks_; }
  friend std::strong_ordering operator<=>(DateTime a, DateTime b) { return a.ticks_ <=> b.ticks_; }
  friend DateTime operator+(DateTime a, TimeSpan b) { return a.Add(b); }
  friend DateTime operator-(DateTime a, TimeSpan b) { return a.Subtract(b); }
  friend TimeSpan operator-(DateTime a, DateTime b) { return a.Subtract(b); }

 private:
  struct Civil {
    int32_t year, month, day, dayOfYear;
  };
  Civil ToCivil() const;

  int64_t ticks_ = 0;
  DateTimeKind kind_ = DateTimeKind::Unspecified;
};

}  // namespace timevalues

template <>
struct std::hash<timevalues::DateTime> {
  std::size_t operator()(timevalues::DateTime value) const noexcept {
    return static_cast<std::size_t>(static_cast<uint32_t>(value.GetHashCode()));
  }
};
