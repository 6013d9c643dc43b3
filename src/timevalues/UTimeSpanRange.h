// UTimeSpanRange: a storable range of time spans, a start and an end UTimeSpan, each possibly
// absent (an absent end reads as the zero span). Nothing keeps start <= end except the two change
// handlers, which an editor calls after changing one end.
#pragma once

#include <memory>

#include "timevalues/Serialization.h"
#include "timevalues/TimeSpan.h"
#include "timevalues/UTimeSpan.h"

namespace timevalues {

class UTimeSpanRange {
 public:
  // Both ends absent.
  UTimeSpanRange() = default;
  // Two new ends, both holding `start`.
  explicit UTimeSpanRange(TimeSpan start);
  UTimeSpanRange(TimeSpan start, TimeSpan end);
  // Copies own copies of the ends.
  UTimeSpanRange(const UTimeSpanRange& other);
  UTimeSpanRange& operator=(const UTimeSpanRange& other);
  UTimeSpanRange(UTimeSpanRange&&) noexcept = default;
  UTimeSpanRange& operator=(UTimeSpanRange&&) noexcept = default;

  // The end's span, zero when absent; setting replaces the end with a new UTimeSpan.
  TimeSpan Start() const { return UTimeSpan::ValueOf(_Start.get()); }
  void Start(TimeSpan value) { _Start = std::make_unique<UTimeSpan>(value); }
  TimeSpan End() const { return UTimeSpan::ValueOf(_End.get()); }
  void End(TimeSpan value) { _End = std::make_unique<UTimeSpan>(value); }
  // End - Start; OverflowException when the difference leaves the 64-bit range.
  TimeSpan Duration() const { return End().Subtract(Start()); }
  // Start <= time <= End.
  bool IsInRange(TimeSpan time) const { return Start() <= time && time <= End(); }

  // After the start changed: when it lies after the end, the end takes its value (in place).
  // An absent end counts as the zero span and is created when it must take a value.
  void OnStartChanged();
  // After the end changed: when it lies before the start, the start takes its value (in place).
  // An absent start counts as the zero span and is created when it must take a value.
  void OnEndChanged();

  // Stored members (what serializers write and read); may be absent.
  std::unique_ptr<UTimeSpan> _Start;
  std::unique_ptr<UTimeSpan> _End;
};

template <>
struct IsSerializable<UTimeSpanRange> : std::true_type {};

}  // namespace timevalues
