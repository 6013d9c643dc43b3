// UTimeSpan: comparison, equality and the serializer hooks.
#include "timevalues/UTimeSpan.h"

#include <typeinfo>

namespace timevalues {

// Builds, orders, compares and stores a time span. The constructors leave the arithmetic and range
// checks to TimeSpan and do not fill `_TimeSpan`, which stays empty until the before-write hook
// runs. Comparisons likewise use only the span in memory, so two objects with different stored
// text can be equal.
UTimeSpan::UTimeSpan(timevalues::TimeSpan timeSpan) : timeSpan_(timeSpan) {}
UTimeSpan::UTimeSpan(int64_t ticks) : timeSpan_(ticks) {}
UTimeSpan::UTimeSpan(int32_t hours, int32_t minutes, int32_t seconds) : timeSpan_(hours, minutes, seconds) {}
UTimeSpan::UTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds)
    : timeSpan_(days, hours, minutes, seconds) {}
UTimeSpan::UTimeSpan(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds)
    : timeSpan_(days, hours, minutes, seconds, milliseconds) {}

int32_t UTimeSpan::CompareTo(const UTimeSpan* other) const {
  if (other == this) return 0;
  if (other == nullptr) return 1;
  return timeSpan_.CompareTo(other->timeSpan_);
}

bool UTimeSpan::Equals(const UTimeSpan* other) const {
  if (other == nullptr) return false;
  return timeSpan_.Equals(other->timeSpan_);
}

bool UTimeSpan::Equals(const SerializableObject* obj) const {
  if (obj == nullptr) return false;
  if (obj == this) return true;
  // The exact type match makes the static_cast below valid and keeps a derived object from
  // equalling a plain UTimeSpan.
  if (typeid(*obj) != typeid(*this)) return false;
  return Equals(static_cast<const UTimeSpan*>(obj));
}

void UTimeSpan::OnBeforeSerialize() { _TimeSpan = timeSpan_.ToString(); }

// The previous span is overwritten either way: unreadable text resets it to zero instead of
// keeping it.
void UTimeSpan::OnAfterDeserialize() {
  timevalues::TimeSpan parsed;
  timeSpan_ = timevalues::TimeSpan::TryParse(_TimeSpan, parsed) ? parsed : timevalues::TimeSpan::Zero();
}

void UTimeSpan::OnSerializingMethod(const StreamingContext&) { OnBeforeSerialize(); }
void UTimeSpan::OnDeserializedMethod(const StreamingContext&) { OnAfterDeserialize(); }

}  // namespace timevalues
