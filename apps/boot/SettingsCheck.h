// The checks that boot makes before the start: every setting and folder the start cannot do
// without, each refused with one line that names it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace boot {

// A start refused before it began; the message names the setting, option or folder.
class StartRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refuses a run without a settings file.
void CheckSettingsFileGiven(const std::string& settingsPath);
// Checks the loaded settings (environment overrides first) and the package folder:
//   cdnUrl, backendEndpoint          set, absolute http or https addresses
//   payloadKey, payloadIv            set, Base64 of 32 and 16 bytes
//   bundlePassword, bundleSalt       set; the salt Base64 of 16 bytes
//   gameCodeVerifyKey                set, Base64 of 32 bytes
//   the package folder               exists
// Throws StartRefused. The values of secrets never appear in a message.
void CheckStartSettings(const std::string& packageDir);

// Makes the persistent data folder (with its parents) when it is missing. Throws StartRefused when
// the path names something that is not a folder, or the folder cannot be made.
void PrepareDataDir(const std::string& dataDir);

// Whether text is an absolute http or https address with a host (and an optional port and path).
bool IsHttpAddress(std::string_view text);

}  // namespace boot
