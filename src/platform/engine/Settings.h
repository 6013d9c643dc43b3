// Settings: the JSON settings file given to the application, with environment overrides.
//
// Every key may be overridden by the environment variable BOOTLAYER_<KEY> (the key in upper
// case, camel humps split by '_': "payloadKey" -> BOOTLAYER_PAYLOAD_KEY). Secrets (keys, IVs,
// passwords, identifiers) are read from here and never logged.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

class Settings {
 public:
  // Loads a settings file (a JSON object, nested at most kMaxJsonDepth deep); throws
  // std::runtime_error with the path on failure and keeps the settings it had.
  static void Load(const std::string& path);
  // Replaces the settings with this object (tests).
  static void Set(nlohmann::json values);
  static void SetValue(const std::string& key, const std::string& value);
  static void Clear();

  // The value as text (numbers and booleans in their JSON text), environment first.
  static std::optional<std::string> Get(const std::string& key);
  static std::string GetOr(const std::string& key, const std::string& fallback);
  // The value, or std::runtime_error("setting '<key>' is not set").
  static std::string Require(const std::string& key);
  static bool GetBool(const std::string& key, bool fallback);

  static std::string EnvironmentName(const std::string& key);
};

}  // namespace engine
