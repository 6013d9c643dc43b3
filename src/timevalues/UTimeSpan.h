// UTimeSpan: a storable time span. The value lives in memory; the stored member `_TimeSpan`
// mirrors it in constant text form, refreshed before each write and parsed after each read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "timevalues/Serialization.h"
#include "timevalues/TimeSpan.h"

namespace timevalues {

class UTimeSpan : public SerializableObject {
 public:
  // The zero span.
  UTimeSpan() = default;
  // Wraps a value (implicit, like the conversion from a time span).
  UTimeSpan(timevalues::TimeSpan timeSpan);  // NOLINT(google-explicit-constructor)
  explicit UTimeSpan(int64_t ticks);
  // Span-from-components rules of TimeSpan, with their ArgumentOutOfRangeException.
  UTimeSpan(int32_t hours, int32_t minutes, int32_t seconds);
  UTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds);
  UTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);

  timevalues::TimeSpan TimeSpan() const { return timeSpan_; }
  void TimeSpan(timevalues::TimeSpan value) { timeSpan_ = value; }
  operator timevalues::TimeSpan() const { return timeSpan_; }  // NOLINT(google-explicit-constructor)
  // The value of a possibly absent object: zero for none.
  static timevalues::TimeSpan ValueOf(const UTimeSpan* value) {
    return value == nullptr ? timevalues::TimeSpan::Zero() : value->timeSpan_;
  }

  int32_t CompareTo(timevalues::TimeSpan other) const { return timeSpan_.CompareTo(other); }
  // 0 for this same object, 1 for none, else the tick comparison.
  int32_t CompareTo(const UTimeSpan* other) const;
  // False for none, else whether the tick counts are equal.
  bool Equals(const UTimeSpan* other) const;
  // False for none, true for this same object, false when the concrete types differ, else as above.
  bool Equals(const SerializableObject* obj) const;
  bool Equals(std::nullptr_t) const { return false; }
  int32_t GetHashCode() const { return timeSpan_.GetHashCode(); }

  // _TimeSpan := constant form of the value.
  void OnBeforeSerialize() override;
  // Value := _TimeSpan read back; text that does not read gives the zero span.
  void OnAfterDeserialize() override;
  void OnSerializingMethod(const StreamingContext& context);
  void OnDeserializedMethod(const StreamingContext& context);

  // Stored member (what serializers write and read).
  std::string _TimeSpan;

 private:
  timevalues::TimeSpan timeSpan_;
};

template <>
struct IsSerializable<UTimeSpan> : std::true_type {};

}  // namespace timevalues

template <>
struct std::hash<timevalues::UTimeSpan> {
  std::size_t operator()(const timevalues::UTimeSpan& value) const noexcept {
    return static_cast<std::size_t>(static_cast<uint32_t>(value.GetHashCode()));
  }
};
