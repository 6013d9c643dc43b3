// Reading the update configuration from JSON.
#include "update/UpdatePackageRemoteData.h"

#include <nlohmann/json.hpp>

#include "platform/engine/JsonReader.h"

namespace update {

namespace {

using json = nlohmann::json;

// Turns configuration text into maps of version key, platform name and update word. Both public
// readers pass the text through ParseJson first, which turns the reader's own error into
// UpdateConfigError, so callers have one type to catch. ReadUpdateData then checks the shape level
// by level and gives up at the first misfit, so no partly read map gets out.
json ParseJson(std::string_view text) {
  // The reader would stop at a NUL and take the text before it; a text holding one is malformed.
  if (text.find('\0') != std::string_view::npos)
    throw UpdateConfigError("update configuration: not valid JSON: the text holds a NUL byte");
  try {
    return engine::ParseJson(text, "update configuration");
  } catch (const engine::JsonReadError& e) {
    throw UpdateConfigError(e.what());
  }
}

UpdateDataMap ReadUpdateData(const json& j) {
  // A null at this level is refused: null may stand for a version's map or for a word, not for the
  // whole set.
  if (!j.is_object()) throw UpdateConfigError("update configuration: expected an object of version keys");
  UpdateDataMap out;
  for (const auto& [version, platforms] : j.items()) {
    if (platforms.is_null()) {
      // The key stays in the map with an absent value, so a lookup can tell a null version from
      // one never listed.
      out[version] = std::nullopt;
      continue;
    }
    if (!platforms.is_object())
      throw UpdateConfigError("update configuration: version '" + version + "': expected an object of platform names");
    PlatformUpdateWords words;
    for (const auto& [platform, word] : platforms.items()) {
      if (word.is_null()) {
        words[platform] = std::nullopt;
      } else if (word.is_string()) {
        words[platform] = word.get<std::string>();
      } else {
        throw UpdateConfigError("update configuration: version '" + version + "', platform '" + platform +
                                "': expected a text");
      }
    }
    out[version] = std::move(words);
  }
  return out;
}

}  // namespace

UpdateDataMap UpdatePackageRemoteData::ParseUpdateData(std::string_view text) {
  return ReadUpdateData(ParseJson(text));
}

UpdatePackageRemoteData UpdatePackageRemoteData::Parse(std::string_view text) {
  json j = ParseJson(text);
  if (!j.is_object()) throw UpdateConfigError("resource update configuration: expected an object");
  UpdatePackageRemoteData data;
  for (const auto& [key, value] : j.items()) {
    // An empty object passes and leaves UpdateData absent, but one unknown key fails the whole
    // text.
    if (key != "UpdateData") throw UpdateConfigError("resource update configuration: unknown member '" + key + "'");
    if (!value.is_null()) data.UpdateData = ReadUpdateData(value);
  }
  return data;
}

}  // namespace update
