// The unit-field operations on time spans.
#include "timevalues/TimeUnitExtensions.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "timevalues/Errors.h"

namespace timevalues {
namespace {

// Reads and replaces single unit fields of a time span, as needed for a row of fields running from
// a highest to a lowest unit. An inner field holds the plain component, the lowest field adds the
// smaller units as a fraction, the highest field absorbs the larger units, and a single field
// holds the whole span. Setters return a new span made from the parts the field does not cover
// plus the new value. The public functions check the unit first, so the switches see only the six
// enumerators.
void CheckUnit(TimeUnit timeUnit) {
  const auto v = static_cast<int32_t>(timeUnit);
  if (v < 0 || v > 5)
    throw ArgumentOutOfRangeException("timeUnit", ArgumentOutOfRangeException::kDefaultMessage, std::to_string(v));
}

// Being noreturn, it lets the switch functions end without a return value. After CheckUnit it is
// reached only by GetSingleUnitValue with None.
[[noreturn]] void RejectUnit(TimeUnit timeUnit) {
  throw ArgumentOutOfRangeException("timeUnit", ArgumentOutOfRangeException::kDefaultMessage,
                                    std::to_string(static_cast<int32_t>(timeUnit)));
}

// Span of `value` units.
TimeSpan SpanOf(TimeUnit timeUnit, double value) {
  switch (timeUnit) {
    case TimeUnit::Milliseconds: return TimeSpan::FromMilliseconds(value);
    case TimeUnit::Seconds: return TimeSpan::FromSeconds(value);
    case TimeUnit::Minutes: return TimeSpan::FromMinutes(value);
    case TimeUnit::Hours: return TimeSpan::FromHours(value);
    case TimeUnit::Days: return TimeSpan::FromDays(value);
    // None gives a zero span without looking at the value, even when that is NaN.
    case TimeUnit::None: break;
  }
  return TimeSpan::Zero();
}

}  // namespace

std::string TimeUnitExtensions::ToShortString(TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None: return "";
    case TimeUnit::Milliseconds: return "ms";
    case TimeUnit::Seconds: return "s";
    case TimeUnit::Minutes: return "m";
    case TimeUnit::Hours: return "h";
    case TimeUnit::Days: return "D";
  }
  RejectUnit(timeUnit);
}

// Gives the separator that follows the unit in the form d.hh:mm:ss.fffffff, so Milliseconds, at
// the end, has none.
std::string TimeUnitExtensions::ToSeparatorString(TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None:
    case TimeUnit::Milliseconds: return "";
    case TimeUnit::Seconds: return ".";
    case TimeUnit::Minutes:
    case TimeUnit::Hours: return ":";
    case TimeUnit::Days: return ".";
  }
  RejectUnit(timeUnit);
}

// Components carry the sign of the span: for minus 90 minutes, Hours is -1 and Minutes is -30.
double TimeUnitExtensions::GetUnitValue(TimeSpan t, TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None: return 0;
    case TimeUnit::Milliseconds: return t.Milliseconds();
    case TimeUnit::Seconds: return t.Seconds();
    case TimeUnit::Minutes: return t.Minutes();
    case TimeUnit::Hours: return t.Hours();
    case TimeUnit::Days: return t.Days();
  }
  RejectUnit(timeUnit);
}

TimeSpan TimeUnitExtensions::WithUnitValue(TimeSpan t, TimeUnit timeUnit, double value) {
  CheckUnit(timeUnit);
  if (timeUnit == TimeUnit::None) return t;
  // Adding only the difference leaves the rest of the span alone, ticks below a millisecond
  // included. Setting Minutes of 01:30:00 to 45 adds 15 minutes; setting it to 75 adds 45 and
  // carries to 02:15:00.
  return t.Add(SpanOf(timeUnit, value - GetUnitValue(t, timeUnit)));
}

double TimeUnitExtensions::GetLowestUnitValue(TimeSpan t, TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None: return 0;
    case TimeUnit::Milliseconds: return t.Milliseconds();
    // Rebuilding from this unit and the smaller ones drops the larger units before the total is
    // taken: 1.02:30:00 gives 2.5 for Hours and 30 for Minutes. Ticks below a millisecond are
    // dropped too, except in the Days case, which uses the whole span.
    case TimeUnit::Seconds: return TimeSpan(0, 0, 0, t.Seconds(), t.Milliseconds()).TotalSeconds();
    case TimeUnit::Minutes: return TimeSpan(0, 0, t.Minutes(), t.Seconds(), t.Milliseconds()).TotalMinutes();
    case TimeUnit::Hours: return TimeSpan(0, t.Hours(), t.Minutes(), t.Seconds(), t.Milliseconds()).TotalHours();
    case TimeUnit::Days: return t.TotalDays();
  }
  RejectUnit(timeUnit);
}

TimeSpan TimeUnitExtensions::WithLowestUnitValue(TimeSpan t, TimeUnit timeUnit, double value) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None: return t;
    case TimeUnit::Milliseconds: {
      if (std::isnan(value))
        throw ArgumentException("TimeSpan does not accept floating point Not-a-Number values.", "value");
      // Truncates where FromMilliseconds would round: 2.9 becomes 2.
      const double truncated = std::trunc(value);
      // The constructor below takes int32_t, and converting a double outside that range is
      // undefined, so the check must come before the cast. Infinities are rejected here as well.
      if (!(truncated >= static_cast<double>(INT32_MIN) && truncated <= static_cast<double>(INT32_MAX)))
        throw ArgumentOutOfRangeException("value", ArgumentOutOfRangeException::kDefaultMessage,
                                          fmt::format("{}", value));
      // A value of 1,000 or more carries: 1,500 adds one and a half seconds to the whole seconds
      // of t.
      return TimeSpan(t.Days(), t.Hours(), t.Minutes(), t.Seconds(), static_cast<int32_t>(truncated));
    }
    // From here on, this unit and all smaller ones are cleared before the value is added, because
    // its fraction stands for them. Setting Minutes of 01:30:20 to 45.5 gives 01:00:00 plus 45.5
    // minutes, which is 01:45:30.
    case TimeUnit::Seconds: return TimeSpan(t.Days(), t.Hours(), t.Minutes(), 0).Add(TimeSpan::FromSeconds(value));
    case TimeUnit::Minutes: return TimeSpan(t.Days(), t.Hours(), 0, 0).Add(TimeSpan::FromMinutes(value));
    case TimeUnit::Hours: return TimeSpan(t.Days(), 0, 0, 0).Add(TimeSpan::FromHours(value));
    case TimeUnit::Days: return TimeSpan::FromDays(value);
  }
  RejectUnit(timeUnit);
}

double TimeUnitExtensions::GetHighestUnitValue(TimeSpan t, TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None: return 0;
    case TimeUnit::Milliseconds: return t.TotalMilliseconds();
    // Larger units are folded in and smaller ones cut off: 1.02:30:00 gives 26 for Hours.
    // Milliseconds, by contrast, keeps its fraction.
    case TimeUnit::Seconds: return TimeSpan(t.Days(), t.Hours(), t.Minutes(), t.Seconds()).TotalSeconds();
    case TimeUnit::Minutes: return TimeSpan(t.Days(), t.Hours(), t.Minutes(), 0).TotalMinutes();
    case TimeUnit::Hours: return TimeSpan(t.Days(), t.Hours(), 0, 0).TotalHours();
    case TimeUnit::Days: return t.Days();
  }
  RejectUnit(timeUnit);
}

TimeSpan TimeUnitExtensions::WithHighestUnitValue(TimeSpan t, TimeUnit timeUnit, double value) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None: return t;
    case TimeUnit::Milliseconds: return TimeSpan::FromMilliseconds(value);
    // Only units smaller than this one survive, since the value already counts the larger ones:
    // setting Hours of 1.02:30:00 to 5 gives 05:30:00, with no day left. A fraction adds to the
    // kept part, so 5.5 gives 06:00:00.
    case TimeUnit::Seconds: return TimeSpan(0, 0, 0, 0, t.Milliseconds()).Add(TimeSpan::FromSeconds(value));
    case TimeUnit::Minutes: return TimeSpan(0, 0, 0, t.Seconds(), t.Milliseconds()).Add(TimeSpan::FromMinutes(value));
    case TimeUnit::Hours:
      return TimeSpan(0, 0, t.Minutes(), t.Seconds(), t.Milliseconds()).Add(TimeSpan::FromHours(value));
    case TimeUnit::Days:
      return TimeSpan(0, t.Hours(), t.Minutes(), t.Seconds(), t.Milliseconds()).Add(TimeSpan::FromDays(value));
  }
  RejectUnit(timeUnit);
}

double TimeUnitExtensions::GetSingleUnitValue(TimeSpan t, TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    // None has no total to return, so it leaves the switch and is rejected, unlike in the other
    // getters, which return 0.
    case TimeUnit::None: break;
    case TimeUnit::Milliseconds: return t.TotalMilliseconds();
    case TimeUnit::Seconds: return t.TotalSeconds();
    case TimeUnit::Minutes: return t.TotalMinutes();
    case TimeUnit::Hours: return t.TotalHours();
    case TimeUnit::Days: return t.TotalDays();
  }
  RejectUnit(timeUnit);
}

// The span parameter is unnamed because the value alone determines the result; nothing of the old
// span is kept.
TimeSpan TimeUnitExtensions::FromSingleUnitValue(TimeSpan, TimeUnit timeUnit, double value) {
  CheckUnit(timeUnit);
  return SpanOf(timeUnit, value);
}

TimeSpan TimeUnitExtensions::SnapToUnit(TimeSpan t, TimeUnit timeUnit) {
  CheckUnit(timeUnit);
  switch (timeUnit) {
    case TimeUnit::None:
    case TimeUnit::Milliseconds: return t;
    // Components carry the sign, so snapping cuts toward zero: -01:30:00 snapped to Hours is
    // -01:00:00, not -02:00:00.
    case TimeUnit::Seconds: return TimeSpan(t.Days(), t.Hours(), t.Minutes(), t.Seconds());
    case TimeUnit::Minutes: return TimeSpan(t.Days(), t.Hours(), t.Minutes(), 0);
    case TimeUnit::Hours: return TimeSpan(t.Days(), t.Hours(), 0, 0);
    case TimeUnit::Days: return TimeSpan(t.Days(), 0, 0, 0);
  }
  RejectUnit(timeUnit);
}

}  // namespace timevalues
