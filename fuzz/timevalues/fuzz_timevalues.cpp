// Time-value readers: TimeSpan::TryParse, DateTime::TryParse and the JSON readers of UDateTime,
// UTimeSpan and UTimeSpanRange on arbitrary text. The readers never throw; accepted spans and
// non-local date-times read back the same from their own text forms. Runs in UTC (TZ is set
// before the first read) so that local wall times are unambiguous.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/FuzzSupport.h"
#include "timevalues/DateTime.h"
#include "timevalues/TimeSpan.h"
#include "timevalues/TimeValuesJson.h"

using timevalues::DateTime;
using timevalues::TimeSpan;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_support::Text(data, size);

  TimeSpan span;
  if (TimeSpan::TryParse(text, span)) {
    TimeSpan back;
    fuzz_support::Check(TimeSpan::TryParse(span.ToString(), back) && back == span, "span text reads back the same");
  }

  DateTime date;
  if (DateTime::TryParse(text, date) && date.Kind() != timevalues::DateTimeKind::Local) {
    DateTime back;
    fuzz_support::Check(DateTime::TryParse(date.ToRoundTripString(), back), "date-time text reads back");
    fuzz_support::Check(back.Ticks() == date.Ticks() && back.Kind() == date.Kind(), "date-time reads back the same");
  }

  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  timevalues::UDateTime udate;
  timevalues::ReadJson(json, udate);
  (void)timevalues::WriteJson(udate);
  timevalues::UTimeSpan uspan;
  timevalues::ReadJson(json, uspan);
  (void)timevalues::WriteJson(uspan);
  timevalues::UTimeSpanRange range;
  timevalues::ReadJson(json, range);
  (void)timevalues::WriteJson(range);
  if (json.is_object() && json.contains("_Start")) {
    timevalues::ReadJson(json["_Start"], uspan);
    (void)timevalues::WriteJson(uspan);
  }
  return 0;
}
