// UTimeSpanRange: copying and the change handlers.
#include "timevalues/UTimeSpanRange.h"

namespace timevalues {
namespace {

// Gives a range deep copies of its ends and restores their order after an edit. Copies share no
// end objects, so editing one range leaves the other alone. The change handlers let the end just
// edited win and move the other one to it.
std::unique_ptr<UTimeSpan> Clone(const std::unique_ptr<UTimeSpan>& value) {
  return value ? std::make_unique<UTimeSpan>(*value) : nullptr;
}

// Gives `target` the span `value`, changing the existing object or making one when absent.
void Assign(std::unique_ptr<UTimeSpan>& target, TimeSpan value) {
  if (target)
    target->TimeSpan(value);
  else
    target = std::make_unique<UTimeSpan>(value);
}

}  // namespace

UTimeSpanRange::UTimeSpanRange(TimeSpan start)
    : _Start(std::make_unique<UTimeSpan>(start)), _End(std::make_unique<UTimeSpan>(start)) {}

UTimeSpanRange::UTimeSpanRange(TimeSpan start, TimeSpan end)
    : _Start(std::make_unique<UTimeSpan>(start)), _End(std::make_unique<UTimeSpan>(end)) {}

UTimeSpanRange::UTimeSpanRange(const UTimeSpanRange& other) : _Start(Clone(other._Start)), _End(Clone(other._End)) {}

UTimeSpanRange& UTimeSpanRange::operator=(const UTimeSpanRange& other) {
  if (this != &other) {
    _Start = Clone(other._Start);
    _End = Clone(other._End);
  }
  return *this;
}

void UTimeSpanRange::OnStartChanged() {
  // With start 5 h and end 3 h this makes both 5 h; OnEndChanged would make both 3 h.
  if (Start() > End()) Assign(_End, Start());
}

void UTimeSpanRange::OnEndChanged() {
  if (End() < Start()) Assign(_Start, End());
}

}  // namespace timevalues
