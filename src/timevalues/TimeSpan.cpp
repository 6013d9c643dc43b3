// TimeSpan rules: building from components and units, totals, checked arithmetic, text forms.
#include "timevalues/TimeSpan.h"

#include <cmath>

#include <fmt/format.h>

#include "timevalues/Errors.h"
#include "timevalues/TextScan.h"

namespace timevalues {
namespace {

// Builds, combines, prints and reads durations held as one signed 64-bit tick count. Component
// constructors and the From functions first work out whole seconds or milliseconds, check them
// against the class limits and only then scale to ticks. Arithmetic checks the ticks themselves,
// so its results can use the full 64-bit range. ToString and TryParse handle the sign apart from
// an unsigned magnitude, which lets MinValue make the round trip through text.
constexpr const char* kTooLong = "TimeSpan overflowed because the duration is too long.";
constexpr double kMillisecondsPerTick = 1.0 / TimeSpan::TicksPerMillisecond;
constexpr double kSecondsPerTick = 1.0 / TimeSpan::TicksPerSecond;
constexpr double kMinutesPerTick = 1.0 / TimeSpan::TicksPerMinute;
constexpr double kHoursPerTick = 1.0 / TimeSpan::TicksPerHour;
constexpr double kDaysPerTick = 1.0 / TimeSpan::TicksPerDay;

// value * scale milliseconds, rounded half away from zero.
TimeSpan Interval(double value, double scale) {
  // NaN must be caught first: it compares false with both limits below and would reach the integer
  // cast.
  if (std::isnan(value))
    throw ArgumentException("TimeSpan does not accept floating point Not-a-Number values.", "value");
  // The limit applies to the rounded whole milliseconds; checking it in floating point first
  // also keeps the conversion to 64 bits defined (infinities and huge values never reach it).
  const double millis = std::trunc(value * scale + (value >= 0 ? 0.5 : -0.5));
  // FromMilliseconds(-2.5) arrives here as -3 and ends as -30,000 ticks. The limits are below
  // 2^53, so their conversion to double is exact.
  if (millis > static_cast<double>(TimeSpan::MaxMilliSeconds) ||
      millis < static_cast<double>(TimeSpan::MinMilliSeconds))
    throw OverflowException(kTooLong);
  return TimeSpan(static_cast<int64_t>(millis) * TimeSpan::TicksPerMillisecond);
}

// Widening before multiplying keeps the sum in 64 bits: int32 extremes give about 7.9e12 seconds,
// which is still beyond MaxSeconds, hence the check. Signs may mix: (1, -30, 0) is 1,800 seconds.
int64_t SecondsToTicks(int32_t hours, int32_t minutes, int32_t seconds) {
  const int64_t total = int64_t{hours} * 3600 + int64_t{minutes} * 60 + seconds;
  if (total > TimeSpan::MaxSeconds || total < TimeSpan::MinSeconds) throw ArgumentOutOfRangeException("", kTooLong);
  return total * TimeSpan::TicksPerSecond;
}

}  // namespace

TimeSpan::TimeSpan(int32_t hours, int32_t minutes, int32_t seconds) : ticks_(SecondsToTicks(hours, minutes, seconds)) {}

TimeSpan::TimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds)
    : TimeSpan(days, hours, minutes, seconds, 0) {}

TimeSpan::TimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds) {
  // At most about 1.9e17 in magnitude: cannot overflow 64 bits.
  const int64_t totalMs =
      (int64_t{days} * 86'400 + int64_t{hours} * 3'600 + int64_t{minutes} * 60 + seconds) * 1'000 + milliseconds;
  // 10,675,199 days pass with a little room left; 10,675,200 days alone are rejected. Passing this
  // check is what keeps the multiplication by TicksPerMillisecond from overflowing.
  if (totalMs > MaxMilliSeconds || totalMs < MinMilliSeconds) throw ArgumentOutOfRangeException("", kTooLong);
  ticks_ = totalMs * TicksPerMillisecond;
}

// The second argument is the number of milliseconds in one unit. Detail below a millisecond is
// rounded away, so FromSeconds(0.0004) is zero.
TimeSpan TimeSpan::FromMilliseconds(double value) { return Interval(value, 1); }
TimeSpan TimeSpan::FromSeconds(double value) { return Interval(value, 1'000); }
TimeSpan TimeSpan::FromMinutes(double value) { return Interval(value, 60'000); }
TimeSpan TimeSpan::FromHours(double value) { return Interval(value, 3'600'000); }
TimeSpan TimeSpan::FromDays(double value) { return Interval(value, 86'400'000); }

// A double holds integers exactly only up to 2^53, so the totals of very long spans are
// approximate.
double TimeSpan::TotalDays() const { return static_cast<double>(ticks_) * kDaysPerTick; }
double TimeSpan::TotalHours() const { return static_cast<double>(ticks_) * kHoursPerTick; }
double TimeSpan::TotalMinutes() const { return static_cast<double>(ticks_) * kMinutesPerTick; }
double TimeSpan::TotalSeconds() const { return static_cast<double>(ticks_) * kSecondsPerTick; }

double TimeSpan::TotalMilliseconds() const {
  const double ms = static_cast<double>(ticks_) * kMillisecondsPerTick;
  // MaxValue is 922,337,203,685,477.5807 ms. Without the clamp, FromMilliseconds would round that
  // total up past its limit and throw.
  if (ms > static_cast<double>(MaxMilliSeconds)) return static_cast<double>(MaxMilliSeconds);
  if (ms < static_cast<double>(MinMilliSeconds)) return static_cast<double>(MinMilliSeconds);
  return ms;
}

TimeSpan TimeSpan::Add(TimeSpan other) const {
  int64_t sum = 0;
  // The builtin reports overflow without the undefined behaviour of a plain signed addition.
  if (__builtin_add_overflow(ticks_, other.ticks_, &sum)) throw OverflowException(kTooLong);
  return TimeSpan(sum);
}

TimeSpan TimeSpan::Subtract(TimeSpan other) const {
  int64_t diff = 0;
  // Subtracts directly instead of adding the negation: -1 tick minus MinValue is MaxValue,
  // although Negate rejects MinValue.
  if (__builtin_sub_overflow(ticks_, other.ticks_, &diff)) throw OverflowException(kTooLong);
  return TimeSpan(diff);
}

TimeSpan TimeSpan::Negate() const {
  // INT64_MIN has no positive counterpart in 64 bits, so negating it would be undefined.
  if (ticks_ == INT64_MIN)
    throw OverflowException("Negating the minimum value of a twos complement number is invalid.");
  return TimeSpan(-ticks_);
}

TimeSpan TimeSpan::Duration() const {
  if (ticks_ == INT64_MIN)
    throw OverflowException(
        "The duration cannot be returned for TimeSpan.MinValue because the absolute value of "
        "TimeSpan.MinValue exceeds the value of TimeSpan.MaxValue.");
  return TimeSpan(ticks_ < 0 ? -ticks_ : ticks_);
}

// Equal spans hash alike, but the reverse does not hold: 0 ticks and -1 tick both give 0.
int32_t TimeSpan::GetHashCode() const {
  const auto bits = static_cast<uint64_t>(ticks_);
  return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
}

std::string TimeSpan::ToString() const {
  // Work on the magnitude so that MinValue needs no negation in 64 signed bits.
  const bool negative = ticks_ < 0;
  // Unsigned subtraction wraps by definition, so INT64_MIN yields 2^63.
  const uint64_t mag = negative ? uint64_t{0} - static_cast<uint64_t>(ticks_) : static_cast<uint64_t>(ticks_);
  const uint64_t days = mag / TicksPerDay;
  uint64_t rest = mag % TicksPerDay;
  const uint64_t hours = rest / TicksPerHour;
  rest %= TicksPerHour;
  const uint64_t minutes = rest / TicksPerMinute;
  rest %= TicksPerMinute;
  const uint64_t seconds = rest / TicksPerSecond;
  const uint64_t fraction = rest % TicksPerSecond;

  // 937,845,000,000 ticks print as "1.02:03:04.5000000". The fraction is the leftover tick count,
  // so it needs all seven digits with leading zeros: 5 ticks are ".0000005".
  std::string out;
  if (negative) out += '-';
  if (days != 0) out += fmt::format("{}.", days);
  out += fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
  if (fraction != 0) out += fmt::format(".{:07}", fraction);
  return out;
}

bool TimeSpan::TryParse(std::string_view text, TimeSpan& result) {
  TextScan scan(text);
  scan.SkipSpace();
  const bool negative = scan.Accept('-');

  uint64_t first = 0;
  // Nineteen digits are the most that fit in uint64_t whatever their values, so Number cannot
  // overflow while accumulating.
  if (!scan.Number(first, 1, 19)) return false;
  uint64_t days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
  // The character after the first number decides its meaning: "5" is five days, "5:30" is five
  // hours and thirty minutes, and "1.2:30" is one day, two hours and thirty minutes.
  if (scan.Peek() == '.' || scan.Peek() == ':') {
    if (scan.Accept('.')) {
      days = first;
      if (!scan.Number(hours, 1, 19)) return false;
    } else {
      hours = first;
    }
    if (!scan.Accept(':') || !scan.Number(minutes, 1, 19)) return false;
    // Seconds are optional, but once the colon is consumed digits must follow, so "1:2:" fails.
    if (scan.Accept(':') && !scan.Number(seconds, 1, 19)) return false;
    if (scan.Peek() == '.') {
      scan.Accept('.');
      if (!scan.Fraction(fraction, 7)) return false;
    }
  } else {
    days = first;
  }
  scan.SkipSpace();
  if (!scan.AtEnd()) return false;
  // Fields do not carry here as they do in the constructors: "24:00" is refused, not read as one
  // day.
  if (hours > 23 || minutes > 59 || seconds > 59) return false;
  // The largest span is 10675199 days and a bit; larger day counts cannot fit.
  if (days > 10'675'199) return false;

  // With the fields bounded above, the sum stays below 10,675,200 days, about 9.22e18 ticks, and
  // cannot wrap in 64 unsigned bits.
  const uint64_t mag =
      days * TicksPerDay + hours * TicksPerHour + minutes * TicksPerMinute + seconds * TicksPerSecond + fraction;
  // The negative side reaches one tick further, which admits MinValue.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (mag > limit) return false;
  // The only write to result, placed after the last check so that a failed read leaves it alone.
  result = TimeSpan(negative ? static_cast<int64_t>(uint64_t{0} - mag) : static_cast<int64_t>(mag));
  return true;
}

}  // namespace timevalues
