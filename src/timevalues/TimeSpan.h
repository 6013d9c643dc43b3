// TimeSpan: a signed duration counted in 64-bit ticks of 100 ns, with its components, totals,
// checked arithmetic, the constant text form and its lenient reader.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace timevalues {

class TimeSpan {
 public:
  static constexpr int64_t TicksPerMillisecond = 10'000;
  static constexpr int64_t TicksPerSecond = TicksPerMillisecond * 1'000;
  static constexpr int64_t TicksPerMinute = TicksPerSecond * 60;
  static constexpr int64_t TicksPerHour = TicksPerMinute * 60;
  static constexpr int64_t TicksPerDay = TicksPerHour * 24;
  // Largest whole number of milliseconds (and seconds) a span can hold, each sign.
  static constexpr int64_t MaxMilliSeconds = 922'337'203'685'477;
  static constexpr int64_t MinMilliSeconds = -MaxMilliSeconds;
  static constexpr int64_t MaxSeconds = 922'337'203'685;
  static constexpr int64_t MinSeconds = -MaxSeconds;

  // The zero span.
  constexpr TimeSpan() = default;
  // A span of exactly `ticks` ticks.
  constexpr explicit TimeSpan(int64_t ticks) : ticks_(ticks) {}
  // hours*3600 + minutes*60 + seconds seconds; any sign, components carry. Beyond +-MaxSeconds:
  // ArgumentOutOfRangeException without a parameter name.
  TimeSpan(int32_t hours, int32_t minutes, int32_t seconds);
  TimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds);
  // Total milliseconds computed in 64 bits; beyond +-MaxMilliSeconds: ArgumentOutOfRangeException.
  TimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);

  static constexpr TimeSpan Zero() { return TimeSpan(); }
  static constexpr TimeSpan MaxValue() { return TimeSpan(INT64_MAX); }
  static constexpr TimeSpan MinValue() { return TimeSpan(INT64_MIN); }

  static constexpr TimeSpan FromTicks(int64_t ticks) { return TimeSpan(ticks); }
  // Spans of `value` units, rounded to the nearest millisecond with halves away from zero.
  // NaN: ArgumentException("value"); beyond +-MaxMilliSeconds after rounding: OverflowException.
  static TimeSpan FromMilliseconds(double value);
  static TimeSpan FromSeconds(double value);
  static TimeSpan FromMinutes(double value);
  static TimeSpan FromHours(double value);
  static TimeSpan FromDays(double value);

  constexpr int64_t Ticks() const { return ticks_; }
  // Components; each carries the sign of the span.
  int32_t Days() const { return static_cast<int32_t>(ticks_ / TicksPerDay); }
  int32_t Hours() const { return static_cast<int32_t>((ticks_ / TicksPerHour) % 24); }
  int32_t Minutes() const { return static_cast<int32_t>((ticks_ / TicksPerMinute) % 60); }
  int32_t Seconds() const { return static_cast<int32_t>((ticks_ / TicksPerSecond) % 60); }
  int32_t Milliseconds() const { return static_cast<int32_t>((ticks_ / TicksPerMillisecond) % 1000); }
  // The whole span in one unit. TotalMilliseconds is clamped to +-MaxMilliSeconds.
  double TotalDays() const;
  double TotalHours() const;
  double TotalMinutes() const;
  double TotalSeconds() const;
  double TotalMilliseconds() const;

  // Checked tick arithmetic; leaving the 64-bit range is an OverflowException.
  TimeSpan Add(TimeSpan other) const;
  TimeSpan Subtract(TimeSpan other) const;
  TimeSpan Negate() const;
  // Absolute value; OverflowException for MinValue.
  TimeSpan Duration() const;

  static int32_t Compare(TimeSpan a, TimeSpan b) { return a.ticks_ < b.ticks_ ? -1 : (a.ticks_ > b.ticks_ ? 1 : 0); }
  int32_t CompareTo(TimeSpan other) const { return Compare(*this, other); }
  bool Equals(TimeSpan other) const { return ticks_ == other.ticks_; }
  // Low 32 bits of the tick count XOR the high 32 bits.
  int32_t GetHashCode() const;

  // Constant form: [-][d.]hh:mm:ss[.fffffff]; the day part and fraction only when not zero.
  std::string ToString() const;
  // Reads [ws][-]d[ws] or [ws][-][d.]h:m[:s[.f]][ws] (hours < 24, minutes and seconds < 60, up to
  // 7 fraction digits). Returns false and leaves `result` unchanged on any other text. Never throws.
  static bool TryParse(std::string_view text, TimeSpan& result);

  friend constexpr bool operator==(TimeSpan a, TimeSpan b) { return a.ticks_ == b.ticks_; }
  friend constexpr std::strong_ordering operator<=>(TimeSpan a, TimeSpan b) { return a.ticks_ <=> b.ticks_; }
  friend TimeSpan operator+(TimeSpan a, TimeSpan b) { return a.Add(b); }
  friend TimeSpan operator-(TimeSpan a, TimeSpan b) { return a.Subtract(b); }
  friend TimeSpan operator-(TimeSpan a) { return a.Negate(); }

 private:
  int64_t ticks_ = 0;
};

}  // namespace timevalues

template <>
struct std::hash<timevalues::TimeSpan> {
  std::size_t operator()(timevalues::TimeSpan value) const noexcept {
    return static_cast<std::size_t>(static_cast<uint32_t>(value.GetHashCode()));
  }
};
