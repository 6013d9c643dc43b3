// Settings file and environment overrides.
#include "platform/engine/Settings.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/engine/JsonReader.h"

namespace engine {

namespace {
std::mutex g_mutex;
nlohmann::json& Values() {
  static nlohmann::json v = nlohmann::json::object();
  return v;
}
}  // namespace

std::string Settings::EnvironmentName(const std::string& key) {
  std::string out = "BOOTLAYER_";
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(key[i - 1]))) out += '_';
    out += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
  }
  return out;
}

void Settings::Load(const std::string& path) {
  std::string text;
  try {
    text = ReadRegularFile(path);
  } catch (const FileReadError& e) {
    throw std::runtime_error("cannot open settings file '" + path + "': " + e.reason());
  }
  const std::string label = "settings file '" + path + "'";
  nlohmann::json j;
  try {
    j = ParseJson(text, label);
  } catch (const JsonReadError& e) {
    throw std::runtime_error(e.what());
  }
  if (!j.is_object()) throw std::runtime_error(label + " is not a JSON object");
  std::lock_guard lock(g_mutex);
  Values() = std::move(j);
}

void Settings::Set(nlohmann::json values) {
  std::lock_guard lock(g_mutex);
  Values() = values.is_object() ? std::move(values) : nlohmann::json::object();
}

void Settings::SetValue(const std::string& key, const std::string& value) {
  std::lock_guard lock(g_mutex);
  Values()[key] = value;
}

void Settings::Clear() { Set(nlohmann::json::object()); }

std::optional<std::string> Settings::Get(const std::string& key) {
  if (const char* env = std::getenv(EnvironmentName(key).c_str())) return std::string(env);
  std::lock_guard lock(g_mutex);
  auto& v = Values();
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string Settings::GetOr(const std::string& key, const std::string& fallback) { return Get(key).value_or(fallback); }

std::string Settings::Require(const std::string& key) {
  auto v = Get(key);
  if (!v) throw std::runtime_error("setting '" + key + "' is not set");
  return *v;
}

bool Settings::GetBool(const std::string& key, bool fallback) {
  auto v = Get(key);
  if (!v) return fallback;
  return *v == "true" || *v == "1" || *v == "True";
}

}  // namespace engine
