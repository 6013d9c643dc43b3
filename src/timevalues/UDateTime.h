// UDateTime: a storable date-time. The value lives in memory; the stored member `_DateTime`
// mirrors it in round-trip text form, refreshed before each write and parsed after each read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "timevalues/DateTime.h"
#include "timevalues/Serialization.h"

namespace timevalues {

class UDateTime : public SerializableObject {
 public:
  // 1970-01-01 00:00:00 UTC.
  UDateTime();
  // Wraps a value (implicit, like the conversion from a date-time).
  UDateTime(timevalues::DateTime dateTime);  // NOLINT(google-explicit-constructor)

  timevalues::DateTime DateTime() const { return dateTime_; }
  void DateTime(timevalues::DateTime value) { dateTime_ = value; }
  operator timevalues::DateTime() const { return dateTime_; }  // NOLINT(google-explicit-constructor)

  // Date-time comparison: -1, 0 or 1.
  int32_t CompareTo(timevalues::DateTime other) const { return dateTime_.CompareTo(other); }
  // 0 for this same object, 1 for none, else the date-time comparison.
  int32_t CompareTo(const UDateTime* other) const;
  // False for none, else whether the ticks are equal (the kinds are not compared).
  bool Equals(const UDateTime* other) const;
  // False for none, true for this same object, false when the concrete types differ, else as above.
  bool Equals(const SerializableObject* obj) const;
  bool Equals(std::nullptr_t) const { return false; }
  int32_t GetHashCode() const { return dateTime_.GetHashCode(); }
  // Display form "MM/dd/yyyy HH:mm:ss".
  std::string ToString() const { return dateTime_.ToString(); }

  // _DateTime := round-trip form of the value.
  void OnBeforeSerialize() override;
  // Value := _DateTime read back; text that does not read gives DateTime::MinValue().
  void OnAfterDeserialize() override;
  void OnSerializing(const StreamingContext& context);
  void OnDeserialized(const StreamingContext& context);

  // Stored member (what serializers write and read).
  std::string _DateTime;

 private:
  timevalues::DateTime dateTime_;
};

template <>
struct IsSerializable<UDateTime> : std::true_type {};

}  // namespace timevalues

template <>
struct std::hash<timevalues::UDateTime> {
  std::size_t operator()(const timevalues::UDateTime& value) const noexcept {
    return static_cast<std::size_t>(static_cast<uint32_t>(value.GetHashCode()));
  }
};
