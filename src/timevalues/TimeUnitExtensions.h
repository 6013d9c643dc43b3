// TimeUnitExtensions: a duration seen as a row of unit fields from a highest to a lowest unit
// (days "." hours ":" minutes ":" seconds "." milliseconds): read or replace one field, snap to a
// unit, and the short label and separator of each unit.
//
// Every operation throws ArgumentOutOfRangeException("timeUnit") for a unit outside None..Days;
// errors of building, converting and adding spans pass through unchanged. Results built from
// components drop the ticks below one millisecond.
#pragma once

#include <functional>
#include <string>

#include "timevalues/TimeSpan.h"
#include "timevalues/TimeUnit.h"

namespace timevalues {

// Shapes of the Get and With operations, so that a caller can hold one pair.
using GetUnitValueDelegate = std::function<double(TimeSpan timeSpan, TimeUnit timeUnit)>;
using WithUnitValueDelegate = std::function<TimeSpan(TimeSpan timeSpan, TimeUnit timeUnit, double value)>;

class TimeUnitExtensions {
 public:
  // "", "ms", "s", "m", "h", "D".
  static std::string ToShortString(TimeUnit timeUnit);
  // Text written after the unit's field: "", "", ".", ":", ":", ".".
  static std::string ToSeparatorString(TimeUnit timeUnit);

  // The unit's component (0 for None).
  static double GetUnitValue(TimeSpan timeSpan, TimeUnit timeUnit);
  // Replaces the component by adding the difference, so a value beyond its range carries.
  static TimeSpan WithUnitValue(TimeSpan timeSpan, TimeUnit timeUnit, double value);

  // The unit as the lowest field: the smaller units as a fraction, larger units left out (Days:
  // the whole span in days).
  static double GetLowestUnitValue(TimeSpan timeSpan, TimeUnit timeUnit);
  // Keeps the larger units, replaces the unit and everything below. Milliseconds sets the
  // millisecond component to `value` truncated toward zero: NaN is ArgumentException("value"), a
  // value outside 32 bits ArgumentOutOfRangeException("value").
  static TimeSpan WithLowestUnitValue(TimeSpan timeSpan, TimeUnit timeUnit, double value);

  // The unit as the highest field: larger units absorbed as whole numbers, smaller ones left out
  // (Milliseconds: the whole span in milliseconds).
  static double GetHighestUnitValue(TimeSpan timeSpan, TimeUnit timeUnit);
  // Keeps the smaller units, replaces the unit and everything above.
  static TimeSpan WithHighestUnitValue(TimeSpan timeSpan, TimeUnit timeUnit, double value);

  // The whole span in one unit; None is out of range.
  static double GetSingleUnitValue(TimeSpan timeSpan, TimeUnit timeUnit);
  // A span of `value` units (zero for None); ignores `timeSpan`.
  static TimeSpan FromSingleUnitValue(TimeSpan timeSpan, TimeUnit timeUnit, double value);

  // Drops everything below the unit, toward zero for negative spans.
  static TimeSpan SnapToUnit(TimeSpan timeSpan, TimeUnit timeUnit);
};

}  // namespace timevalues
