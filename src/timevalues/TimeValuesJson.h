// JSON form of the time value objects, written and read through their serializer hooks:
//   {"_DateTime": "1970-01-01T00:00:00.0000000Z"}, {"_TimeSpan": "1.02:03:04.5000000"},
//   {"_Start": {"_TimeSpan": ...} | null, "_End": ... | null}.
// Readers never throw: a missing or mistyped member reads as empty text (or an absent end), which
// the after-read hooks turn into their fallbacks.
#pragma once

#include <nlohmann/json.hpp>

#include "timevalues/Serialization.h"
#include "timevalues/UDateTime.h"
#include "timevalues/UTimeSpan.h"
#include "timevalues/UTimeSpanRange.h"

namespace timevalues {

// Calls the before-write hook (which refreshes the stored text), then writes the stored members.
nlohmann::json WriteJson(UDateTime& value, const StreamingContext& context = {});
nlohmann::json WriteJson(UTimeSpan& value, const StreamingContext& context = {});
nlohmann::json WriteJson(UTimeSpanRange& value, const StreamingContext& context = {});

// Reads the stored members, then calls the after-read hook (which rebuilds the value).
void ReadJson(const nlohmann::json& json, UDateTime& value, const StreamingContext& context = {});
void ReadJson(const nlohmann::json& json, UTimeSpan& value, const StreamingContext& context = {});
void ReadJson(const nlohmann::json& json, UTimeSpanRange& value, const StreamingContext& context = {});

}  // namespace timevalues
