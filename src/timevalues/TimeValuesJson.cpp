// JSON writer and reader of the time value objects.
#include "timevalues/TimeValuesJson.h"

#include <memory>
#include <string>

namespace timevalues {
namespace {

// Converts the time value objects to JSON and back, leaving the text format itself to their
// serializer hooks. Writing runs the hook first and then copies the stored text out; reading fills
// the stored text first and then lets the hook rebuild the value from it. A range handles each end
// through the span functions.
std::string TextMember(const nlohmann::json& json, const char* name) {
  if (!json.is_object()) return {};
  const auto it = json.find(name);
  if (it == json.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

nlohmann::json WriteEnd(std::unique_ptr<UTimeSpan>& end, const StreamingContext& context) {
  return end ? WriteJson(*end, context) : nlohmann::json(nullptr);
}

std::unique_ptr<UTimeSpan> ReadEnd(const nlohmann::json& json, const char* name, const StreamingContext& context) {
  if (!json.is_object()) return nullptr;
  const auto it = json.find(name);
  // Only a JSON object makes an end. An empty object still gives a present end, holding the zero
  // span, while null or a bare string gives an absent one.
  if (it == json.end() || !it->is_object()) return nullptr;
  auto end = std::make_unique<UTimeSpan>();
  ReadJson(*it, *end, context);
  return end;
}

}  // namespace

nlohmann::json WriteJson(UDateTime& value, const StreamingContext& context) {
  value.OnSerializing(context);
  return {{"_DateTime", value._DateTime}};
}

nlohmann::json WriteJson(UTimeSpan& value, const StreamingContext& context) {
  value.OnSerializingMethod(context);
  return {{"_TimeSpan", value._TimeSpan}};
}

nlohmann::json WriteJson(UTimeSpanRange& value, const StreamingContext& context) {
  nlohmann::json json = nlohmann::json::object();
  json["_Start"] = WriteEnd(value._Start, context);
  json["_End"] = WriteEnd(value._End, context);
  return json;
}

void ReadJson(const nlohmann::json& json, UDateTime& value, const StreamingContext& context) {
  value._DateTime = TextMember(json, "_DateTime");
  value.OnDeserialized(context);
}

void ReadJson(const nlohmann::json& json, UTimeSpan& value, const StreamingContext& context) {
  value._TimeSpan = TextMember(json, "_TimeSpan");
  value.OnDeserializedMethod(context);
}

void ReadJson(const nlohmann::json& json, UTimeSpanRange& value, const StreamingContext& context) {
  // Both ends are replaced even when the JSON lacks them, so nothing from the earlier range
  // survives.
  value._Start = ReadEnd(json, "_Start", context);
  value._End = ReadEnd(json, "_End", context);
}

}  // namespace timevalues
