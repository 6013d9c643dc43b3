// UDateTime: comparison, equality and the serializer hooks.
#include "timevalues/UDateTime.h"

#include <typeinfo>

namespace timevalues {

// Orders, compares and stores a date-time. Comparisons use the value in memory, so text assigned
// to `_DateTime` has no effect until the after-read hook parses it. In the other direction, a
// changed value reaches the text only through the before-write hook.
UDateTime::UDateTime() : dateTime_(timevalues::DateTime::UnixEpoch()) {}

UDateTime::UDateTime(timevalues::DateTime dateTime) : dateTime_(dateTime) {}

int32_t UDateTime::CompareTo(const UDateTime* other) const {
  if (other == this) return 0;
  if (other == nullptr) return 1;
  return dateTime_.CompareTo(other->dateTime_);
}

bool UDateTime::Equals(const UDateTime* other) const {
  if (other == nullptr) return false;
  return dateTime_.Equals(other->dateTime_);
}

bool UDateTime::Equals(const SerializableObject* obj) const {
  if (obj == nullptr) return false;
  if (obj == this) return true;
  if (typeid(*obj) != typeid(*this)) return false;
  return Equals(static_cast<const UDateTime*>(obj));
}

void UDateTime::OnBeforeSerialize() { _DateTime = dateTime_.ToRoundTripString(); }

// Empty text from a missing member ends at MinValue, not at the Unix epoch that a
// default-constructed object holds.
void UDateTime::OnAfterDeserialize() {
  timevalues::DateTime parsed;
  dateTime_ = timevalues::DateTime::TryParse(_DateTime, parsed) ? parsed : timevalues::DateTime::MinValue();
}

void UDateTime::OnSerializing(const StreamingContext&) { OnBeforeSerialize(); }
void UDateTime::OnDeserialized(const StreamingContext&) { OnAfterDeserialize(); }

}  // namespace timevalues
