// SettingsCheck: what a start needs, checked before the engine starts.
#include "SettingsCheck.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "boot/ZipUtility.h"
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"
#include "resources/SeekableAesStream.h"

namespace boot {

namespace {

using engine::Settings;

struct Needed {
  const char* key;
  const char* what;
};

constexpr Needed kAddresses[] = {
    {"cdnUrl", "the content endpoint, an http or https address"},
    {"backendEndpoint", "the backend service, an http or https address"},
};

constexpr Needed kSecrets[] = {
    {"payloadKey", "the payload key, Base64"},
    {"payloadIv", "the payload IV, Base64"},
    {"bundlePassword", "the bundle password"},
    {"bundleSalt", "the bundle salt, Base64"},
    {"gameCodeVerifyKey", "the game code verify key, Base64"},
};

std::string Present(const Needed& n) {
  auto value = Settings::Get(n.key);
  if (!value || value->empty())
    throw StartRefused(
        fmt::format("setting '{}' is not set ({}; or {})", n.key, n.what, Settings::EnvironmentName(n.key)));
  return *value;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

bool IsHttpAddress(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return false;
  std::string lower(text.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t schemeEnd = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (schemeEnd == 0) return false;
  std::string_view rest = text.substr(schemeEnd);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      hasPort = true;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    hasPort = true;
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  return !hasPort || (AllDigits(port) && port.size() <= 5);
}

void CheckSettingsFileGiven(const std::string& settingsPath) {
  if (settingsPath.empty())
    throw StartRefused(
        "no settings file: give one with --settings FILE (samples/content/client-settings.json shows the keys)");
}

void CheckStartSettings(const std::string& packageDir) {
  for (const Needed& n : kAddresses) {
    std::string value = Present(n);
    if (!IsHttpAddress(value))
      throw StartRefused(fmt::format("setting '{}' is not an absolute http or https address: '{}'", n.key, value));
  }
  for (const Needed& n : kSecrets) Present(n);
  try {
    (void)PayloadKey::FromSettings();
    (void)BundleKeystream::KeyFromSettings();
    runtime::HotRuntime::ConfigureFromSettings();
  } catch (const std::exception& e) {
    throw StartRefused(e.what());
  }

  std::error_code ec;
  if (!std::filesystem::is_directory(packageDir, ec))
    throw StartRefused(
        fmt::format("package folder '{}' does not exist (--package-dir DIR, or the setting packageDir)", packageDir));
}

void PrepareDataDir(const std::string& dataDir) {
  constexpr const char* kGiven = "--data-dir DIR, or the setting dataDir";
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(dataDir, ec);
  if (std::filesystem::exists(st) && !std::filesystem::is_directory(st))
    throw StartRefused(fmt::format("data folder '{}' is not a folder ({})", dataDir, kGiven));
  ec.clear();
  std::filesystem::create_directories(dataDir, ec);
  if (ec || !std::filesystem::is_directory(dataDir, ec))
    throw StartRefused(
        fmt::format("data folder '{}' cannot be made: {} ({})", dataDir, ec ? ec.message() : "not a folder", kGiven));
}

}  // namespace boot
