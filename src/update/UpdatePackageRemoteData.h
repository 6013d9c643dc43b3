// UpdatePackageRemoteData: the update configuration, read from its JSON text.
//
// The configuration maps an application-version key ("1.4.2", or major.minor "1.4") to a map
// from store platform name ("AppStore", "GooglePlay", "Amazon") to an update word ("force",
// "skip", "ignore"). In JSON:
//
//   {"1.4.2": {"GooglePlay": "force", "AppStore": "skip"}, "1.3": {"GooglePlay": "skip"}}
//
// A JSON null stands for an absent map or word. Any other shape is refused, and so is a text that
// holds a NUL byte.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace update {

// Update words by store platform name; an absent word came from a JSON null.
using PlatformUpdateWords = std::map<std::string, std::optional<std::string>>;
// Platform maps by application-version key; an absent map came from a JSON null.
using UpdateDataMap = std::map<std::string, std::optional<PlatformUpdateWords>>;

// A configuration text that is not JSON of the expected shape.
class UpdateConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UpdatePackageRemoteData {
 public:
  // Absent until set.
  std::optional<UpdateDataMap> UpdateData;

  // Reads the application update configuration: a JSON object of version keys to objects of
  // platform names to words. Throws UpdateConfigError.
  static UpdateDataMap ParseUpdateData(std::string_view text);
  // Reads the resource update configuration: a JSON object whose one member "UpdateData" holds a
  // map of the shape above (missing or null: UpdateData stays absent). Throws UpdateConfigError.
  static UpdatePackageRemoteData Parse(std::string_view text);
};

}  // namespace update
